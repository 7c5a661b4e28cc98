'use strict';
// The page shell: native calls, the two screens and four tabs, the account
// lifecycle, sign-in, chat, approvals and usage events.

// ---- Page-wide state ----
let history = [];
let lastPending = -1;
let approvalPoll = null;
let accountGeneration = 0;

const AUTH_MARK = 'AUTH_REQUIRED:';
const PANES = ['chat', 'approvals', 'settings', 'tasks'];

// ---- Helpers ----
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

function setMsg(text) {
  const line = $('signin-msg');
  line.textContent = text;
  // In a short window the line may sit below the fold, under the buttons.
  if (text) line.scrollIntoView({block: 'nearest'});
}

// ---- Usage events ----
function newInstallId() {
  if (crypto.randomUUID) return crypto.randomUUID();
  const b = crypto.getRandomValues(new Uint8Array(16));
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  const h = Array.from(b, (x) => x.toString(16).padStart(2, '0')).join('');
  return `${h.slice(0, 8)}-${h.slice(8, 12)}-${h.slice(12, 16)}-${h.slice(16, 20)}-${h.slice(20)}`;
}

function installId() {
  let id = storeGet('maInstall');
  if (!id) {
    id = newInstallId();
    storeSet('maInstall', id);
  }
  return id;
}

const MS = {
  id: installId(),
  q: [],
  t0: Date.now(),
  lastError: null,
  cfg: null,
  plat: 'linux',
  ver: '0'
};

function off() {
  return storeGet('maTelemetryOff') === '1';
}

function track(feature, fields) {
  if (off()) return;
  if (MS.cfg && MS.cfg.flags && MS.cfg.flags.telemetry === false) return;
  MS.q.push(Object.assign({feature, ts: Date.now()}, fields));
}

// ---- The native bridge ----
async function call(cmd, args) {
  try {
    const shell = window.MarrowvaleShell;
    if (!shell || typeof shell.invoke !== 'function') throw new Error('Native bridge unavailable');
    return await shell.invoke(cmd, args === undefined ? {} : args);
  } catch (e) {
    if (errText(e).startsWith(AUTH_MARK)) {
      resetAccountUI();
      show('signin');
      setMsg('Your session expired. Sign in again.');
    }
    throw e;
  }
}

// ---- Screens and tabs ----
// The task screen and model picker load after this script and may be absent;
// typeof also sees a global declared with const or let, which window does not.
function hasHarness() {
  return typeof Harness !== 'undefined' && Harness !== null;
}
function hasModels() {
  return typeof NativeModels !== 'undefined' && NativeModels !== null;
}

function show(id) {
  $('signin').hidden = id !== 'signin';
  $('main').hidden = id !== 'main';
}

function tab(name) {
  for (const b of document.querySelectorAll('.tab'))
    b.classList.toggle('active', b.dataset.tab === name);
  for (const p of PANES) $(p).hidden = p !== name;
  if (name === 'approvals') loadApprovals();
}

function resetAccountUI() {
  if (hasHarness() && typeof Harness.reset === 'function') Harness.reset();
  if (hasModels() && typeof NativeModels.reset === 'function') NativeModels.reset();
  accountGeneration += 1;
  history = [];
  clearInterval(approvalPoll);
  approvalPoll = null;
  lastPending = -1;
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
  clearInterval(approvalPoll);
  pollApprovals();
  approvalPoll = setInterval(pollApprovals, 30000);
}

async function boot() {
  storeDel('onboarded');
  try {
    const info = await call('info');
    if (info.signedIn === true) {
      await call('me');
      enter();
    } else {
      show('signin');
    }
  } catch (e) {
    show('signin');
    setMsg(errText(e).replace(/^AUTH_REQUIRED:\s*/, ''));
  }
}

async function fetchAuthCfg() {
  try {
    const cfg = await call('auth_config');
    $('gwrap').hidden = !(cfg && cfg.google);
  } catch (_) {
  }
}

// ---- Sign-in ----
async function sendLink() {
  setMsg('');
  try {
    const r = await call('magic_link', {email: $('email').value.trim()});
    if (r.signedIn === true) {
      track('sign_in');
      enter();
    } else {
      $('paste').hidden = false;
      setMsg('Check your email for a sign-in link, then paste it here.');
    }
  } catch (e) {
    setMsg(errText(e));
  }
}

async function verifyLink() {
  try {
    await call('verify', {link: $('link').value});
    track('sign_in');
    enter();
  } catch (e) {
    setMsg(errText(e));
  }
}

async function googleSignIn() {
  const button = $('google');
  button.disabled = true;
  setMsg(
      'Finish signing in with Google in your browser, then choose Continue on the confirmation page…');
  try {
    const poll = (await call('google_start')).poll;
    const deadline = Date.now() + 540000;
    while (Date.now() < deadline) {
      await sleep(2000);
      const r = await call('google_poll', {poll});
      if (r.signedIn === true) {
        setMsg('');
        track('sign_in', {category: 'google'});
        enter();
        return;
      }
    }
    setMsg('Google sign-in timed out or was cancelled, try again.');
  } catch (e) {
    setMsg(errText(e));
  } finally {
    button.disabled = false;
  }
}

async function signOut() {
  try {
    await call('sign_out');
  } catch (_) {
    return;
  }
  resetAccountUI();
  storeDel('onboarded');
  show('signin');
}

// ---- Chat ----
function bubble(role, text) {
  const msgs = $('msgs');
  const hint = msgs.querySelector(':scope > .hint');
  if (hint) hint.remove();
  const block = document.createElement('div');
  block.className = 'm ' + role;
  if (role === 'assistant')
    renderMessage(block, text);
  else
    block.textContent = text;
  msgs.appendChild(block);
  block.scrollIntoView({block: 'end'});
  return block;
}

// Changes a bubble; a list that showed its end before still shows it after,
// unless the reader had scrolled up. bubble() leaves the bottom padding out.
function changeBubble(block, change) {
  const msgs = $('msgs');
  const slack = parseFloat(getComputedStyle(msgs).paddingBottom) + 2;
  const atEnd = msgs.scrollHeight - msgs.scrollTop - msgs.clientHeight <= slack;
  change(block);
  if (atEnd) msgs.scrollTop = msgs.scrollHeight;
}

async function sendTurn() {
  const input = $('input');
  const text = input.value.trim();
  if (!text) return;
  input.value = '';
  history.push({role: 'user', content: text});
  bubble('user', text);
  const waiting = bubble('assistant', 'Thinking…');
  const started = Date.now();
  const generation = accountGeneration;
  let answer;
  try {
    answer = await call('chat', {messages: history.slice()});
  } catch (e) {
    track('chat', {ok: false, error: 'chat_error'});
    changeBubble(waiting, (b) => (b.textContent = 'Error: ' + errText(e)));
    return;
  }
  if (generation !== accountGeneration) return;
  const rec = answer && typeof answer === 'object' && !Array.isArray(answer) ? answer : {};
  const error = typeof rec.error === 'string' ? rec.error : '';
  track('chat', {latencyMs: Date.now() - started, ok: !error});
  let reply;
  if (typeof rec.text === 'string' && rec.text)
    reply = rec.text;
  else if (error)
    reply = error;
  else
    reply = JSON.stringify(answer === undefined ? null : answer);
  changeBubble(waiting, (b) => renderMessage(b, reply));
  history.push({role: 'assistant', content: reply});
}

// ---- Approvals ----
async function notifyPending(n, generation) {
  try {
    if (!('Notification' in window)) return;
    if (Notification.permission === 'default') await Notification.requestPermission();
    if (generation !== accountGeneration || Notification.permission !== 'granted') return;
    new Notification('Marrowvale AI', {body: n + ' action(s) waiting for your approval'});
  } catch (_) {
  }
}

async function pollApprovals() {
  const generation = accountGeneration;
  let list;
  try {
    list = await call('approvals', {status: 'pending'});
  } catch (_) {
    return;
  }
  if (generation !== accountGeneration || !Array.isArray(list)) return;
  const n = list.length;
  $('badge').textContent = n ? String(n) : '';
  const previous = lastPending;
  // Taken before the permission prompt, so a poll finishing meanwhile compares with this count.
  lastPending = n;
  if (previous >= 0 && n > previous) await notifyPending(n, generation);
}

function field(v) {
  return v === undefined || v === null ? '' : String(v);
}

function approvalCard(a) {
  const card = document.createElement('div');
  card.className = 'card';
  const pending = a.status === 'pending';
  const args = JSON.stringify(a.args === undefined ? null : a.args, null, 2);
  card.innerHTML = `<b>${esc(field(a.kind).toUpperCase())} · ${esc(field(a.tool))}</b>` +
      `<div class="hint">${esc(field(a.createdAt))}</div>` +
      `<pre>${esc(args)}</pre>` +
      (pending ? '<button>Approve</button> <button class="ghost">Deny</button>' :
                 `<span class="ok">${esc(field(a.status))}</span>`);
  if (pending) {
    const [approve, deny] = card.querySelectorAll('button');
    approve.addEventListener('click', () => decide(a.id, true));
    deny.addEventListener('click', () => decide(a.id, false));
  }
  return card;
}

async function loadApprovals() {
  const generation = accountGeneration;
  const alist = $('alist');
  alist.textContent = 'Loading…';
  let cards;
  try {
    const answer = await call('approvals', {status: $('all').checked ? null : 'pending'});
    if (generation !== accountGeneration) return;
    if (!Array.isArray(answer)) throw new Error('The service sent no list of approvals');
    // Records that are not objects cannot be shown or decided: skip them.
    const items = answer.filter((a) => a && typeof a === 'object' && !Array.isArray(a));
    items.sort((x, y) => field(y.createdAt).localeCompare(field(x.createdAt)));
    cards = items.map(approvalCard);
  } catch (e) {
    if (generation !== accountGeneration) return;
    alist.innerHTML = `<p class="err">${esc(errText(e))}</p>`;
    return;
  }
  if (cards.length)
    alist.replaceChildren(...cards);
  else
    alist.innerHTML = '<p class="hint">Nothing waiting for approval.</p>';
}

async function decide(id, approve) {
  track(approve ? 'approval_approve' : 'approval_deny');
  const generation = accountGeneration;
  try {
    await call('decide', {id, approve});
  } catch (e) {
    alert(errText(e));
  }
  // After a sign-out or expiry meanwhile there is no list of this account to reload.
  if (generation !== accountGeneration) return;
  loadApprovals();
  pollApprovals();
}

// ---- Start-up ----
async function startUsage() {
  try {
    const plat = await call('platform');
    if (typeof plat === 'string') MS.plat = plat;
    const info = await call('info');
    if (info && typeof info.version === 'string') MS.ver = info.version;
  } catch (_) {
  }
  track('app_open');
}

function wire() {
  for (const b of document.querySelectorAll('.tab'))
    b.addEventListener('click', () => tab(b.dataset.tab));
  $('send-link').addEventListener('click', sendLink);
  $('verify').addEventListener('click', verifyLink);
  $('skip').addEventListener(
      'click', () => setMsg('Sign-in is required: chat and approvals need an account.'));
  $('google').addEventListener('click', googleSignIn);
  $('signout').addEventListener('click', signOut);
  $('composer').addEventListener('submit', (ev) => {
    ev.preventDefault();
    sendTurn();
  });
  $('input').addEventListener('keydown', (ev) => {
    // Enter that confirms an input-method composition is not a send.
    if (ev.key === 'Enter' && !ev.shiftKey && !ev.isComposing) {
      ev.preventDefault();
      $('composer').requestSubmit();
    }
  });
  $('all').addEventListener('change', loadApprovals);
  $('refresh').addEventListener('click', loadApprovals);
  const tele = $('tele');
  tele.checked = !off();
  tele.addEventListener('change', () => {
    storeSet('maTelemetryOff', tele.checked ? '0' : '1');
    if (!tele.checked) MS.q = [];
  });
  window.addEventListener('error', () => {
    MS.lastError = 'js_error';
    track('error', {ok: false, error: 'js_error'});
  });
  window.addEventListener('focus', () => {
    if (!$('main').hidden && hasModels() && typeof NativeModels.refresh === 'function') {
      NativeModels.refresh();
    }
  });
}

wire();
fetchAuthCfg();
startUsage();
boot();
