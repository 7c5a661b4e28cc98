'use strict';
// The page shell: the two screens and four tabs, the account lifecycle and
// start-up. Each screen's own work is in its script, loaded before this one.

const PANES = ['chat', 'approvals', 'settings', 'tasks'];

// The task screen and model picker load after this script and may be absent;
// typeof also sees a global declared with const or let, which window does not.
function hasHarness() {
  return typeof Harness !== 'undefined' && Harness !== null;
}
function hasModels() {
  return typeof NativeModels !== 'undefined' && NativeModels !== null;
}

function show(id) {
  const opening = id === 'signin' && $('signin').hidden;
  $('signin').hidden = id !== 'signin';
  $('main').hidden = id !== 'main';
  if (opening) $('email').focus();
}

function tab(name) {
  for (const b of document.querySelectorAll('.tab'))
    b.classList.toggle('active', b.dataset.tab === name);
  for (const p of PANES) $(p).hidden = p !== name;
  if (name === 'approvals') Approvals.load();
  if (name === 'settings') Settings.load();
}

function resetAccountUI() {
  if (hasHarness() && typeof Harness.reset === 'function') Harness.reset();
  if (hasModels() && typeof NativeModels.reset === 'function') NativeModels.reset();
  accountGeneration += 1;
  Chat.reset();
  Apps.clear();
  Approvals.reset();
  for (const id of ['msgs', 'apps', 'alist', 'acct', 'badge', 'input', 'link', 'email'])
    $(id).textContent = '';
  for (const id of ['input', 'link', 'email']) $(id).value = '';
  $('paste').hidden = true;
  tab('chat');
}

function enter() {
  if (hasModels() && typeof NativeModels.refresh === 'function') NativeModels.refresh();
  show('main');
  tab('chat');
  $('input').focus();
  Approvals.startPolling();
}

async function boot() {
  storeDel('onboarded');
  try {
    const info = await Bridge.call('info');
    if (info.signedIn === true) {
      await Bridge.call('me');
      enter();
    } else {
      show('signin');
    }
  } catch (e) {
    show('signin');
    SignIn.setMsg(errText(e).replace(/^AUTH_REQUIRED:\s*/, ''));
  }
}

function wire() {
  Bridge.onExpiry(() => {
    resetAccountUI();
    show('signin');
    SignIn.setMsg('Your session expired. Sign in again.');
  });
  Approvals.wire();
  for (const b of document.querySelectorAll('.tab'))
    b.addEventListener('click', () => tab(b.dataset.tab));
  SignIn.wire();
  Apps.wire();
  Chat.wire();
  Usage.wire();
  window.addEventListener('focus', () => {
    if (!$('main').hidden && hasModels() && typeof NativeModels.refresh === 'function') {
      NativeModels.refresh();
    }
  });
}

wire();
Settings.wire();
SignIn.fetchAuthCfg();
Settings.start();
boot();
