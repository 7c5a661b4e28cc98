'use strict';
// What every screen of the page shares: element and text helpers, web
// storage that may be missing, and the account generation that drops
// answers meant for an account that has since signed out.

// Bumped by every account change; an answer that comes back under another
// generation is dropped.
let accountGeneration = 0;

function $(id) {
  return document.getElementById(id);
}

function esc(value) {
  return String(value).replace(
      /[&<>"]/g, (c) => ({'&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;'})[c]);
}

function errText(e) {
  if (e && typeof e === 'object' && 'message' in e) return String(e.message);
  return String(e);
}

function field(v) {
  return v === undefined || v === null ? '' : String(v);
}

function element(tag, className, textContent) {
  const e = document.createElement(tag);
  if (className) e.className = className;
  if (textContent !== undefined) e.textContent = textContent;
  return e;
}

// Web storage can be unavailable (disabled profile, quota): the page must still work.
function storeGet(key) {
  try {
    return localStorage.getItem(key);
  } catch (_) {
    return null;
  }
}
function storeSet(key, value) {
  try {
    localStorage.setItem(key, value);
  } catch (_) {
  }
}
function storeDel(key) {
  try {
    localStorage.removeItem(key);
  } catch (_) {
  }
}

function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}
