'use strict';
// The approvals tab: the list of actions waiting for the user, the badge and
// its notification, and the guard against a click meant for another card.

// GTK's default gtk-double-click-time: the page has no way to read the desktop's own.
const DOUBLE_CLICK_MS = 400;

// The pending count last seen (-1 before the account's first), when the list
// last got new cards, the latest pointer press on the page ({target, at}, on
// the same performance.now() clock), and the press whose click is being
// dispatched now: an engine sends a pointer's click in the task of its pointerup.
let lastPending = -1;
let approvalsShownAt = -Infinity;
let lastPress = null;
let pointerClick = null;

const Approvals = (() => {
  const APPROVED = new Set(['approved', 'executed']);
  let timer = null;

  async function notifyPending(n, generation) {
    try {
      if (!('Notification' in window)) return;
      if (Notification.permission === 'default') await Notification.requestPermission();
      if (generation !== accountGeneration || Notification.permission !== 'granted') return;
      new Notification('Marrowvale AI', {body: n + ' action(s) waiting for your approval'});
    } catch (_) {
    }
  }

  async function poll() {
    const generation = accountGeneration;
    let list;
    try {
      list = await Bridge.call('approvals', {status: 'pending'});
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

  async function load() {
    const generation = accountGeneration;
    const alist = $('alist');
    alist.textContent = 'Loading…';
    let cards;
    try {
      const answer = await Bridge.call('approvals', {status: $('all').checked ? null : 'pending'});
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
      await Bridge.call('decide', {id, approve});
    } catch (e) {
      alert(errText(e));
    }
    load();
    poll();
  }

  // The badge follows the pending count every 30 s while signed in.
  function startPolling() {
    clearInterval(timer);
    poll();
    timer = setInterval(poll, 30000);
  }

  function stopPolling() {
    clearInterval(timer);
    timer = null;
  }

  function reset() {
    stopPolling();
    lastPending = -1;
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
    $('all').addEventListener('change', load);
    $('refresh').addEventListener('click', load);
  }

  return Object.freeze({poll, load, startPolling, stopPolling, reset, wire});
})();

// The page-wide name the shell and outside callers poll with.
const pollApprovals = Approvals.poll;
