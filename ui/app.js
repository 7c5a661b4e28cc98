'use strict';
// The page shell: native calls, the two screens and four tabs, the account
// lifecycle, sign-in, chat, approvals, connected apps, usage events, the
// settings tab, the remote configuration and update prompts.

// ---- Page-wide state ----
let history = [];
let lastPending = -1;
let approvalPoll = null;
let accountGeneration = 0;
// When the approvals list last got new cards, the latest pointer press on the
// page ({target, at}, on the same performance.now() clock), and the press whose
// click is being dispatched now: an engine sends a pointer's click in the task
// of its pointerup.
let approvalsShownAt = -Infinity;
let lastPress = null;
let pointerClick = null;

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

// The sign-in screen's one message line. It moves under the control it is
// about: `near` (the block it follows, the e-mail form unless told) and
// `field` (the input it describes, marked invalid when the message is an error).
function setMsg(text, {near = $('send-link').form, field = null, error = !!text} = {}) {
  const line = $('signin-msg');
  if (line.previousElementSibling !== near) near.after(line);
  line.textContent = text;
  line.className = error ? 'err' : '';
  for (const input of [$('email'), $('link')]) {
    if (input === field && text) {
      input.setAttribute('aria-describedby', 'signin-msg');
      if (error)
        input.setAttribute('aria-invalid', 'true');
      else
        input.removeAttribute('aria-invalid');
    } else {
      input.removeAttribute('aria-describedby');
      input.removeAttribute('aria-invalid');
    }
  }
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
  const opening = id === 'signin' && $('signin').hidden;
  $('signin').hidden = id !== 'signin';
  $('main').hidden = id !== 'main';
  if (opening) $('email').focus();
}

function tab(name) {
  for (const b of document.querySelectorAll('.tab'))
    b.classList.toggle('active', b.dataset.tab === name);
  for (const p of PANES) $(p).hidden = p !== name;
  if (name === 'approvals') loadApprovals();
  if (name === 'settings') loadSettings();
}

function resetAccountUI() {
  if (hasHarness() && typeof Harness.reset === 'function') Harness.reset();
  if (hasModels() && typeof NativeModels.reset === 'function') NativeModels.reset();
  accountGeneration += 1;
  history = [];
  clearConnect();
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
  $('input').focus();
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
      setMsg(
          'Check your email for a sign-in link, then paste it here.',
          {near: $('paste'), field: $('link'), error: false});
    }
  } catch (e) {
    setMsg(errText(e), {field: $('email')});
  }
}

async function verifyLink() {
  try {
    await call('verify', {link: $('link').value});
    track('sign_in');
    enter();
  } catch (e) {
    setMsg(errText(e), {near: $('paste'), field: $('link')});
  }
}

async function googleSignIn() {
  const button = $('google');
  button.disabled = true;
  const near = $('gwrap');
  setMsg(
      'Finish signing in with Google in your browser, then choose Continue on the confirmation page…',
      {near, error: false});
  try {
    const poll = (await call('google_start')).poll;
    const deadline = Date.now() + 540000;
    while (Date.now() < deadline) {
      await sleep(2000);
      const r = await call('google_poll', {poll});
      if (r.signedIn === true) {
        setMsg('', {near});
        track('sign_in', {category: 'google'});
        enter();
        return;
      }
    }
    setMsg('Google sign-in timed out or was cancelled, try again.', {near});
  } catch (e) {
    setMsg(errText(e), {near});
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
  // The turn used one of today's free messages: the picker's count follows.
  if (hasModels() && typeof NativeModels.refresh === 'function') NativeModels.refresh();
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
  if (lastPending >= 0 && n > lastPending) await notifyPending(n, generation);
  // A sign-out during the permission prompt left the new account's first count to come.
  if (generation === accountGeneration) lastPending = n;
}

function field(v) {
  return v === undefined || v === null ? '' : String(v);
}

const APPROVED = new Set(['approved', 'executed']);
// GTK's default gtk-double-click-time: the page has no way to read the desktop's own.
const DOUBLE_CLICK_MS = 400;

// A rebuilt list moves the next card under a pointer still busy with the last
// one: a pointer's click counts only when its press came down on this very
// button, at least a double-click time after the cards were placed. Keys and
// assistive tools press what the focus was moved onto, which a rebuild drops.
function deliberate(button) {
  const press = pointerClick;
  if (!press) return true;
  return button.contains(press.target) && press.at - approvalsShownAt >= DOUBLE_CLICK_MS;
}

function approvalCard(a) {
  const card = document.createElement('div');
  card.className = 'card';
  const pending = a.status === 'pending';
  const args = JSON.stringify(a.args === undefined ? null : a.args, null, 2);
  const title = `${field(a.kind).toUpperCase()} · ${field(a.tool)}`;
  // Only an approval that went ahead reads as a success.
  const look = APPROVED.has(a.status) ? 'ok' : 'hint';
  card.innerHTML = `<b>${esc(title)}</b>` +
      `<div class="hint">${esc(field(a.createdAt))}</div>` +
      `<pre>${esc(args)}</pre>` +
      (pending ? '<button>Approve</button> <button class="ghost">Deny</button>' :
                 `<span class="${look}">${esc(field(a.status))}</span>`);
  if (pending) {
    const [approve, deny] = card.querySelectorAll('button');
    approve.setAttribute('aria-label', 'Approve ' + title);
    deny.setAttribute('aria-label', 'Deny ' + title);
    approve.addEventListener('click', () => {
      if (deliberate(approve)) decide(a.id, true);
    });
    deny.addEventListener('click', () => {
      if (deliberate(deny)) decide(a.id, false);
    });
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
    if (!answer.every((a) => a && typeof a === 'object' && !Array.isArray(a)))
      throw new Error('The service sent an approval that is not a record');
    const items = answer.slice();
    items.sort((x, y) => field(y.createdAt).localeCompare(field(x.createdAt)));
    cards = items.map(approvalCard);
  } catch (e) {
    if (generation !== accountGeneration) return;
    alist.innerHTML = `<p class="err">${esc(errText(e))}</p>`;
    return;
  }
  if (cards.length) {
    alist.replaceChildren(...cards);
    approvalsShownAt = performance.now();
  } else {
    alist.innerHTML = '<p class="hint">Nothing waiting for approval.</p>';
  }
}

async function decide(id, approve) {
  track(approve ? 'approval_approve' : 'approval_deny');
  try {
    await call('decide', {id, approve});
  } catch (e) {
    alert(errText(e));
  }
  loadApprovals();
  pollApprovals();
}

// ---- Connected apps ----
const QTTL = 840000;
let queue = [];
let connectPoll = null;
let appsBusy = false;

const CATEGORIES = {
  gmail: 'email',
  outlook: 'email',
  googlecalendar: 'calendar',
  slack: 'messaging'
};

function catOf(toolkit) {
  return Object.prototype.hasOwnProperty.call(CATEGORIES, toolkit) ? CATEGORIES[toolkit] : 'other';
}

// The section's own message line; the sign-in screen's is setMsg.
function setAppMsg(text) {
  const line = $('appmsg');
  if (!line) return;
  line.textContent = text || '';
  // The line closes the section, below the fold of the settings pane.
  if (text) line.scrollIntoView({block: 'nearest'});
}

function stopWatch() {
  clearInterval(connectPoll);
  connectPoll = null;
}

function clearConnect() {
  queue = [];
  stopWatch();
}

function element(tag, className, textContent) {
  const e = document.createElement(tag);
  if (className) e.className = className;
  if (textContent !== undefined) e.textContent = textContent;
  return e;
}

async function connectedSet() {
  const status = await call('connect_status');
  if (status.statusError) throw new Error('Error: ' + status.statusError);
  return new Set(
      Object.keys(status.apps).filter((k) => status.apps[k] && status.apps[k].connected));
}

function watchConnect(toolkit) {
  stopWatch();
  const started = Date.now();
  const generation = accountGeneration;
  const timer = setInterval(async () => {
    let connected;
    try {
      connected = await connectedSet();
    } catch (e) {
      // A tick of a watch that was stopped or replaced meanwhile has nothing to report.
      if (connectPoll !== timer) return;
      setAppMsg('Could not check the connection: ' + errText(e).replace(/^AUTH_REQUIRED:\s*/, ''));
      if (Date.now() - started > 300000) stopWatch();
      return;
    }
    if (generation !== accountGeneration || connectPoll !== timer) return;
    if (connected.has(toolkit)) {
      stopWatch();
      queue = queue.filter((q) => q.toolkit !== toolkit);
      setAppMsg('');
      loadApps();
    } else if (Date.now() - started > 300000) {
      stopWatch();
      // Offered again: its page was opened but the connection never came.
      for (const q of queue)
        if (q.toolkit === toolkit) q.opened = false;
      showQueue();
      setAppMsg('Timed out waiting for the connection. Try again.');
    }
  }, 3000);
  connectPoll = timer;
}

async function openLink(entry) {
  track('connect_account', {category: catOf(entry.toolkit)});
  try {
    await call('open_link', {url: entry.redirectUrl});
    // Being finished in the browser now: the queue offers the one after it.
    entry.opened = true;
    showQueue();
    setAppMsg('Finish connecting ' + entry.label + ' in your browser, then come back here.');
    watchConnect(entry.toolkit);
  } catch (e) {
    setAppMsg(errText(e));
  }
}

// The account the section was last rendered for; the queue box re-renders with it.
let queueAccount = null;

// Puts the queue box of the rendered section in step with the queue.
function showQueue() {
  const section = $('apps');
  if (!section) return;
  const old = section.querySelector(':scope > .queue');
  const box = queue.some((q) => !q.opened) ? queueBox(queueAccount) : null;
  if (old && box)
    old.replaceWith(box);
  else if (old)
    old.remove();
  else if (box)
    section.insertBefore(box, section.querySelector(':scope > .card'));
}

// The entry offered next: the first whose page has not been opened yet.
function queueBox(account) {
  const waiting = queue.filter((q) => !q.opened);
  const first = waiting[0];
  const box = element('div', 'queue');
  box.innerHTML = `<b>Next up: ${esc(first.label)}</b>` +
      (waiting.length > 1 ? ` <span class="hint">(${waiting.length - 1} more after that)</span>` :
                            '') +
      ' ';
  const connect = element('button', '', 'Connect ' + first.label);
  connect.addEventListener('click', async () => {
    connect.disabled = true;
    try {
      await openLink(first);
    } finally {
      connect.disabled = false;
    }
  });
  const skip = element('button', 'ghost', 'Skip');
  skip.addEventListener('click', () => {
    queue = queue.filter((q) => q !== first);
    // A page opened earlier is still being watched; only skipping that one ends the watch.
    if (!queue.some((q) => q.opened)) stopWatch();
    loadApps(account);
  });
  const stop = element('button', 'ghost', 'Stop');
  stop.addEventListener('click', () => {
    clearConnect();
    loadApps(account);
  });
  box.append(connect, ' ', skip, ' ', stop);
  return box;
}

async function appButton(button, app, account) {
  button.disabled = true;
  try {
    const category = catOf(app.toolkit);
    if (app.connected) {
      if (!confirm('Disconnect ' + app.label + '? I will no longer be able to use it.')) return;
      track('disconnect_account', {category});
      await call('disconnect', {toolkit: app.toolkit});
      loadApps(account);
    } else {
      setAppMsg('Starting…');
      track('connect_account', {category});
      await call('connect_start', {toolkit: app.toolkit});
      setAppMsg('Finish connecting ' + app.label + ' in your browser, then come back here.');
      watchConnect(app.toolkit);
    }
  } catch (e) {
    setAppMsg(errText(e));
  } finally {
    button.disabled = false;
  }
}

async function packageButton(button, group, account) {
  const generation = accountGeneration;
  button.disabled = true;
  setAppMsg('Preparing your connect links…');
  try {
    const answer = await call('connect_batch', {group: group.id});
    if (generation !== accountGeneration) return;
    const failed = Array.isArray(answer.failed) ? answer.failed : [];
    const links = Array.isArray(answer.links) ? answer.links : [];
    const notes = [];
    if (failed.length) {
      notes.push(
          'Could not prepare: ' + failed.map((f) => (f.label ? f.label : f.toolkit)).join(', ') +
          '. You can try those one at a time.');
    }
    // Links the program took out of the answer: it will not open them.
    const refused = Number.isInteger(answer.refused) ? answer.refused : 0;
    if (refused === 1) notes.push('1 app could not be opened: its link is not allowed.');
    if (refused > 1)
      notes.push(refused + ' apps could not be opened: their links are not allowed.');
    const note = notes.join(' ');
    if (!links.length) {
      await loadApps(account);
      setAppMsg(note || 'Everything in this package is already connected.');
      button.disabled = false;
      return;
    }
    const at = Date.now();
    const fresh = new Set(links.map((l) => l.toolkit));
    queue = queue.filter((q) => !fresh.has(q.toolkit))
                .concat(links.map(
                    (l) => ({toolkit: l.toolkit, label: l.label, redirectUrl: l.redirectUrl, at})));
    await loadApps(account);
    const next = queue.find((q) => !q.opened) || queue[0];
    if (next) await openLink(next);
    if (note) setAppMsg(note);
  } catch (e) {
    setAppMsg(errText(e));
    button.disabled = false;
  }
}

function groupCard(group, configured, account) {
  const card = element('div', 'card pkg');
  card.innerHTML = `<div class="row"><b>${esc(group.name)}</b> <span class="hint">` +
      `${esc(group.connected)} of ${esc(group.total)} connected</span></div>` +
      `<div class="hint">${esc(group.description)}</div>`;
  const apps = Array.isArray(group.apps) ? group.apps : [];
  for (const app of apps) {
    const row = element('div', 'row conn');
    row.innerHTML = `<span>${esc(app.label)}` +
        (app.note ? ` <small>${esc(app.note)}</small>` : '') + '</span> ' +
        (app.connected ? '<span class="ok">Connected</span>' :
                         '<span class="hint">Not connected</span>') +
        ' ';
    const button = element('button', 'ghost', app.connected ? 'Disconnect' : 'Connect');
    button.setAttribute('aria-label', (app.connected ? 'Disconnect ' : 'Connect ') + app.label);
    button.disabled = configured === false;
    button.addEventListener('click', () => appButton(button, app, account));
    row.append(button);
    card.append(row);
  }
  const open = apps.filter((a) => !a.connected).length;
  const pkg = element('button');
  if (open === 0) {
    pkg.textContent = 'All connected ✓';
    pkg.className = 'ghost';
    pkg.disabled = true;
  } else {
    pkg.textContent =
        open === group.total ? 'Connect all ' + group.total : 'Connect the other ' + open;
  }
  if (configured === false) pkg.disabled = true;
  pkg.addEventListener('click', () => packageButton(pkg, group, account));
  card.append(pkg);
  return card;
}

async function loadApps(account) {
  const box = $('apps');
  if (!box || appsBusy) return;
  appsBusy = true;
  const generation = accountGeneration;
  try {
    if (account === undefined) {
      try {
        account = await call('me');
      } catch (_) {
        account = null;
      }
    }
    if (account === undefined || account === null) {
      box.innerHTML = '<p class="hint">Sign in to connect your apps.</p>';
      return;
    }
    let data;
    try {
      data = await call('connect_groups');
      if (!data || typeof data !== 'object' || Array.isArray(data))
        throw new Error('The service sent no list of apps');
    } catch (e) {
      box.innerHTML = `<p class="err">${esc(errText(e))}</p>`;
      return;
    }
    if (generation !== accountGeneration) return;
    const groups = Array.isArray(data.groups) ? data.groups : [];
    const connected = new Set();
    for (const g of groups)
      for (const a of Array.isArray(g.apps) ? g.apps : [])
        if (a.connected) connected.add(a.toolkit);
    const now = Date.now();
    queue = queue.filter((q) => !connected.has(q.toolkit) && now - q.at < QTTL);

    const line = element('p', 'hint');
    line.id = 'appmsg';
    line.setAttribute('role', 'status');
    line.setAttribute('aria-live', 'polite');
    const parts = [];
    if (data.configured === false)
      parts.push(element('p', 'hint', 'Connecting apps is not available right now.'));
    if (data.statusError) {
      const p = element('p', 'hint');
      p.innerHTML = 'I couldn\'t check which apps are connected: ' + esc(data.statusError);
      parts.push(p);
    }
    queueAccount = account;
    if (queue.some((q) => !q.opened)) parts.push(queueBox(account));
    for (const g of groups) parts.push(groupCard(g, data.configured, account));
    parts.push(element(
        'p', 'hint',
        'Gmail, Google Calendar and Slack can be used in chat. Other apps can be connected, but their chat tools are not available yet.'));
    parts.push(line);
    box.replaceChildren(...parts);
  } finally {
    appsBusy = false;
  }
}

function wireApps() {
  $('refresh-apps').addEventListener('click', () => loadApps());
  window.addEventListener('focus', () => {
    if (!$('main').hidden && !$('settings').hidden) loadApps();
  });
}

// ---- Settings, remote configuration and updates ----
const SYNC_EVERY_MS = 900000;
const UPDATE_EVERY_MS = 21600000;

function record(v) {
  return v && typeof v === 'object' && !Array.isArray(v) ? v : {};
}

function accountLine(account) {
  const a = record(account);
  if (!account || typeof account !== 'object') return 'Not signed in';
  const user = record(a.user);
  const ws = record(a.workspace);
  return `${field(user.email)} · ${field(ws.name)} · ${field(record(ws.settings).timezone)}`;
}

async function loadSettings() {
  const generation = accountGeneration;
  let info;
  try {
    info = record(await call('info'));
  } catch (_) {
    return;
  }
  let account = null;
  try {
    account = await call('me');
  } catch (_) {
    account = null;
  }
  if (generation !== accountGeneration) return;
  $('acct').textContent = accountLine(account);
  // The connected-apps section may not be part of this page.
  if (typeof loadApps === 'function') loadApps(account || null);
  let health;
  try {
    const h = record(await call('health'));
    health = `Online · ${field(h.provider)} ${field(h.model)}`;
  } catch (e) {
    health = 'Offline: ' + errText(e);
  }
  $('srv').textContent = `${field(info.base)} · ${health} · app v${field(info.version)} (native)`;
}

function versionPiece(p) {
  const n = parseInt(p, 10);
  return Number.isFinite(n) ? n : 0;
}

function cmpV(a, b) {
  const pa = String(a).split('.');
  const pb = String(b).split('.');
  for (let i = 0; i < 3; i++) {
    const d = versionPiece(pa[i]) - versionPiece(pb[i]);
    if (d !== 0) return d;
  }
  return 0;
}

// Whether the banner line holds the update offer, which Escape puts away.
let offerShown = false;

function banner(text, cls, button) {
  const el = $('banner');
  if (!el) return;
  offerShown = false;
  el.hidden = !text;
  if (cls)
    el.className = cls;
  else
    el.removeAttribute('class');
  el.textContent = text || '';
  if (button) {
    const b = document.createElement('button');
    b.textContent = button.caption;
    b.addEventListener('click', button.action);
    el.appendChild(b);
  }
}

function killPage(message) {
  const line = document.createElement('div');
  line.id = 'banner';
  line.className = 'kill';
  line.textContent = typeof message === 'string' && message ? message : 'Temporarily unavailable';
  document.body.replaceChildren(line);
  // The screens are gone: answers still in flight for them are dropped, and
  // the approvals poll has nothing left to update.
  accountGeneration += 1;
  clearInterval(approvalPoll);
  approvalPoll = null;
}

function hasUpdate(u) {
  return !!u && typeof u === 'object' && !Array.isArray(u);
}

async function msSync() {
  let answer;
  try {
    answer = await call('mothership', {path: '/api/config'});
  } catch (_) {
    return;
  }
  MS.cfg = answer;
  const cfg = record(answer);
  const kill = record(cfg.killSwitch);
  if (kill.enabled) {
    killPage(kill.message);
    return;
  }
  const desktop = record(cfg.minSupportedVersion).desktop;
  const min = desktop === undefined || desktop === null || desktop === '' ? '0' : String(desktop);
  if (cmpV(MS.ver, min) < 0) {
    banner(
        'This version is no longer supported. Please update.', 'warn',
        {caption: 'Update now', action: installUpdate});
  } else if (!hasUpdate(MS.update)) {
    const a = record(cfg.announcement);
    banner(field(a.text), typeof a.level === 'string' ? a.level : '');
  }
  if (off() || record(cfg.flags).telemetry === false) return;
  try {
    await call('mothership', {
      path: '/api/telemetry/heartbeat',
      body: {
        installId: MS.id,
        appId: 'com.marrowvaleai.app',
        platform: MS.plat,
        version: MS.ver,
        uptime: Math.round((Date.now() - MS.t0) / 1000),
        lastError: MS.lastError
      }
    });
  } catch (_) {
    return;
  }
  if (!MS.q.length) return;
  const events = MS.q;
  // Taken out before sending: a failed send loses them, a new event waits for the next sync.
  MS.q = [];
  try {
    await call('mothership', {
      path: '/api/telemetry/events',
      body: {installId: MS.id, platform: MS.plat, version: MS.ver, events}
    });
  } catch (_) {
  }
}

async function checkUpdate(manual) {
  const button = manual === true ? $('chkupd') : null;
  if (button) {
    button.disabled = true;
    if ($('upd')) $('upd').textContent = 'Checking for updates…';
  }
  let answer;
  try {
    answer = await call('check_update');
  } catch (e) {
    if (manual === true && $('upd')) $('upd').textContent = 'Update check failed: ' + errText(e);
    return;
  } finally {
    if (button) button.disabled = false;
  }
  MS.update = answer;
  const found = hasUpdate(answer);
  if (found) {
    track('update_prompt');
    banner(
        'Update available: v' + field(answer.version), '',
        {caption: 'Install & restart', action: installUpdate});
    offerShown = true;
  }
  const line = $('upd');
  if (line)
    line.textContent = found ? `v${field(answer.version)} available` : `Up to date (v${MS.ver})`;
}

async function installUpdate() {
  track('update_install');
  banner('Downloading update…');
  try {
    // On success the program hands over to the new version and ends: no answer comes.
    await call('install_update');
  } catch (e) {
    banner('Update failed: ' + errText(e), 'warn');
    MS.lastError = 'update_failed';
  }
}

function wireSettings() {
  $('chkupd').addEventListener('click', () => checkUpdate(true));
  document.addEventListener('keydown', (ev) => {
    if (ev.key !== 'Escape' || ev.defaultPrevented || !offerShown) return;
    banner('');
  });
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
  await msSync();
  checkUpdate(false);
  setInterval(msSync, SYNC_EVERY_MS);
  setInterval(() => checkUpdate(false), UPDATE_EVERY_MS);
}

function wire() {
  // Capture: the press is noted before any handler can move what is under it.
  document.addEventListener('pointerdown', (ev) => {
    lastPress = {target: ev.target, at: performance.now()};
  }, true);
  document.addEventListener('pointerup', () => {
    pointerClick = lastPress;
    setTimeout(() => (pointerClick = null), 0);
  }, true);
  for (const b of document.querySelectorAll('.tab'))
    b.addEventListener('click', () => tab(b.dataset.tab));
  // Enter in the address field sends the link, as the button does.
  $('send-link').form.addEventListener('submit', (ev) => {
    ev.preventDefault();
    sendLink();
  });
  // Enter in the pasted-link field signs in, as the button does.
  $('paste').addEventListener('submit', (ev) => {
    ev.preventDefault();
    verifyLink();
  });
  $('skip').addEventListener(
      'click',
      () => setMsg('Sign-in is required: chat and approvals need an account.', {near: $('skip')}));
  $('google').addEventListener('click', googleSignIn);
  $('signout').addEventListener('click', signOut);
  wireApps();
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
wireSettings();
fetchAuthCfg();
startUsage();
boot();
