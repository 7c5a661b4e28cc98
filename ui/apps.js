'use strict';
// The connected-apps section of the settings tab: the app packages, the
// queue of connect links and the watch for a connection made in the browser.

const Apps = (() => {
  const QTTL = 840000;
  let queue = [];
  let connectPoll = null;
  let appsBusy = false;

  const CATEGORIES =
      {gmail: 'email', outlook: 'email', googlecalendar: 'calendar', slack: 'messaging'};

  function catOf(toolkit) {
    return Object.prototype.hasOwnProperty.call(CATEGORIES, toolkit) ? CATEGORIES[toolkit] :
                                                                       'other';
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

  async function connectedSet() {
    const status = await Bridge.call('connect_status');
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
        setAppMsg(
            'Could not check the connection: ' + errText(e).replace(/^AUTH_REQUIRED:\s*/, ''));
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
      await Bridge.call('open_link', {url: entry.redirectUrl});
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
        await Bridge.call('disconnect', {toolkit: app.toolkit});
        loadApps(account);
      } else {
        setAppMsg('Starting…');
        track('connect_account', {category});
        await Bridge.call('connect_start', {toolkit: app.toolkit});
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
      const answer = await Bridge.call('connect_batch', {group: group.id});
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
      queue =
          queue.filter((q) => !fresh.has(q.toolkit))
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
          account = await Bridge.call('me');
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
        data = await Bridge.call('connect_groups');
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

  return Object.freeze({load: loadApps, clear: clearConnect, wire: wireApps});
})();
