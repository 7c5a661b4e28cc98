'use strict';
// The task screen: workspaces, starting and stopping agent runs, reviewing
// their actions, local steps in the chosen folder, output, receipts, Zapier
// and recent tasks. Talks to the native side through Bridge.invoke.

// One closure, so the screen's names never collide with the shell's globals.
const Harness = (() => {
  const FINAL = new Set(['completed', 'failed', 'cancelled']);
  const LOCAL = new Set(['waiting_local', 'waiting_local_review']);
  const POLL_MS = 2000;
  const REFRESH_MS = 15000;
  const DOT = ' \u00b7 ';

  let current = null;
  let polling = false;
  let localBusy = false;
  let generation = 0;
  let lastState = '';
  let refreshAt = 0;
  let reviewedAction = null;
  // The output text last rendered, so an unchanged output keeps its DOM (and the
  // user's selection in it) across polls; null when the block was emptied.
  let shownOutput = null;
  // The running system as the platform command names it: the user's own
  // folders are called after it. The workspace kind the service keeps for
  // them stays "windows".
  let system = 'linux';
  // What the scope line says: 'hint' (the screen's own note), 'account' (after
  // an account change), or {id} while it names that workspace's chosen folder.
  let scope = 'hint';

  // Static text only. The link's address is the one the native side opens for zapier_open.
  const MARKUP = `
<div class="harness-heading">
  <p class="eyebrow">Work with QUORL</p>
  <h2>Agent workspace</h2>
  <button id="h-refresh" class="ghost" type="button">Refresh</button>
</div>
<p class="hint">Choose a workspace, describe the task, and review proposed changes before they run.</p>
<div class="harness-controls">
  <label>Workspace<select id="h-workspace"><option value="">Connected tools only</option></select></label>
  <button id="h-local" class="ghost" type="button"></button>
  <button id="h-cloud" class="ghost" type="button">New cloud workspace</button>
</div>
<form id="h-cloud-form" class="harness-controls" hidden>
  <label>Workspace name<input id="h-name" maxlength="80" placeholder="My project" required></label>
  <button type="submit">Create workspace</button>
</form>
<p id="h-scope" class="hint"></p>
<form id="h-task-form">
  <label for="h-task">What should QUORL do?</label>
  <textarea id="h-task" rows="3" maxlength="8000" placeholder="Read the project context and propose the next change." required></textarea>
  <div class="harness-controls">
    <button id="h-start" type="submit">Start task</button>
    <button id="h-stop" class="ghost" type="button" hidden>Stop task</button>
    <span id="h-state" role="status" aria-live="polite"></span>
  </div>
</form>
<p id="h-error" class="err" role="alert"></p>
<div id="h-review" class="harness-review" hidden>
  <h3>Review this action</h3>
  <pre id="h-details"></pre>
  <div class="harness-controls">
    <button id="h-approve" type="button">Approve once</button>
    <button id="h-reject" class="ghost" type="button">Reject</button>
  </div>
</div>
<div id="h-output" class="markdown" aria-live="polite"></div>
<details id="h-receipts-wrap" hidden>
  <summary>Tool receipts</summary>
  <pre id="h-receipts"></pre>
</details>
<details class="harness-zapier">
  <summary>Zapier MCP</summary>
  <p>Connect your own Zapier MCP server. Every tool call needs your approval.</p>
  <p><a href="https://mcp.zapier.com" target="_blank" rel="noopener noreferrer">Create a Zapier MCP connection</a></p>
  <form id="h-zapier-form" class="harness-controls">
    <label>Connection token<input id="h-token" type="password" autocomplete="off" spellcheck="false" placeholder="Paste your connection token" required></label>
    <button type="submit">Connect Zapier</button>
  </form>
  <p id="h-zapier-status" role="status"></p>
  <button id="h-zapier-disconnect" class="ghost" type="button" hidden>Disconnect Zapier</button>
</details>
<details>
  <summary>Recent tasks</summary>
  <div id="h-history"></div>
</details>`;

  const el = (id) => document.getElementById(id);
  const NAMES = {linux: 'Linux', windows: 'Windows', macos: 'macOS', darwin: 'macOS'};
  const systemName = () => NAMES[system] || system.charAt(0).toUpperCase() + system.slice(1);
  const scopeHint = () => `${systemName()} folders are available in the ${
      systemName()} app. Cloud commands use an isolated scratch copy with no network; lasting file changes require approval.`;
  // A folder of this computer is registered with the kind "windows".
  const optionText = ({name, kind}) => `${name}${DOT}${kind === 'windows' ? system : kind}`;
  const words = (state) => String(state).replaceAll('_', ' ');
  const text = (v) => (v === undefined || v === null ? '' : String(v));
  const list = (v) => (Array.isArray(v) ? v : []);
  // Assigning an equal text still rebuilds the node and drops the user's selection.
  const setText = (node, t) => {
    if (node.textContent !== t) node.textContent = t;
  };

  // Straight to the bridge: this screen shows a session expiry like any other failure.
  const invoke = Bridge.invoke;

  function request(operation, payload) {
    return invoke('harness_request', {operation, payload: payload === undefined ? null : payload});
  }

  function fail(e) {
    const message = e && typeof e === 'object' && 'message' in e ? String(e.message) : String(e);
    el('h-error').textContent = message.toLowerCase().includes('not signed in') ? '' : message;
  }

  // The answer as a record, or the error that the service sent none.
  function expectRecord(v, what) {
    if (!v || typeof v !== 'object' || Array.isArray(v))
      throw new Error(`The service sent no ${what}`);
    return v;
  }

  function details(run) {
    const action = run.action;
    const ws = run.workspace;
    const name = ws && typeof ws === 'object' && ws.name !== undefined && ws.name !== null ?
        String(ws.name) :
        'Connected tools';
    const args = JSON.stringify(
        action.args === undefined ? null : action.args,
        (key, value) => (key === 'connectionVersion' ? undefined : value), 2);
    let out = `${text(action.tool)}\nWorkspace: ${name}\n${args}`;
    const review = action.review;
    if (review && typeof review === 'object')
      out += `\n\nBEFORE\n${text(review.before)}\n\nPROPOSED\n${text(review.after)}`;
    return out;
  }

  function receiptText(r) {
    if (!r || typeof r !== 'object') return text(r);
    let body = '';
    if (r.error !== undefined && r.error !== null && r.error !== '')
      body = text(r.error);
    else if (r.result !== undefined && r.result !== null)
      // Structured results read better as JSON than as the engine's object placeholder.
      body = typeof r.result === 'object' ? JSON.stringify(r.result, null, 2) : String(r.result);
    return `${text(r.tool)}${DOT}${text(r.status)}\n${body}`;
  }

  function render(answer) {
    const run = expectRecord(answer, 'task run');
    const final = FINAL.has(run.state);
    setText(el('h-state'), words(run.state));
    el('h-stop').hidden = final;
    el('h-start').disabled = !final;

    const action = run.action && typeof run.action === 'object' ? run.action : null;
    const reviewing = run.state === 'waiting_approval' && action !== null;
    reviewedAction = reviewing ? {id: run.id, actionId: action.id} : null;
    if (reviewing) {
      setText(el('h-details'), details(run));
      const tool = text(action.tool);
      el('h-approve').setAttribute('aria-label', `Approve once ${tool}`);
      el('h-reject').setAttribute('aria-label', `Reject ${tool}`);
    }
    el('h-review').hidden = !reviewing;

    const output = text(run.output);
    if (output !== '' && output !== shownOutput) {
      renderMessage(el('h-output'), output);
      shownOutput = output;
    }
    const error = text(run.error);
    if (error !== '') el('h-error').textContent = error;

    const receipts = list(run.receipts);
    el('h-receipts-wrap').hidden = receipts.length === 0;
    setText(el('h-receipts'), receipts.map(receiptText).join('\n\n'));

    if (final) current = run.id;
  }

  // The scope line names a chosen folder only while that folder is the one selected.
  function matchScope() {
    if (typeof scope === 'object' && el('h-workspace').value !== scope.id) {
      scope = 'hint';
      el('h-scope').textContent = scopeHint();
    }
  }

  function selectWorkspace(id) {
    const select = el('h-workspace');
    const wanted = text(id);
    select.value = [...select.options].some((o) => o.value === wanted) ? wanted : '';
  }

  function emptyOptions() {
    const option = document.createElement('option');
    option.value = '';
    option.textContent = 'Connected tools only';
    return option;
  }

  async function refresh() {
    const g = generation;
    const status = expectRecord(await request('status'), 'harness status');
    if (g !== generation) return;

    const select = el('h-workspace');
    const selected = select.value;
    const options = [emptyOptions()];
    for (const ws of list(status.workspaces)) {
      if (!ws || typeof ws !== 'object') continue;
      const option = document.createElement('option');
      option.value = text(ws.id);
      option.dataset.name = text(ws.name);
      option.dataset.kind = text(ws.kind);
      option.textContent = optionText(option.dataset);
      options.push(option);
    }
    select.replaceChildren(...options);
    selectWorkspace(selected);
    matchScope();

    const zapier = status.zapier && typeof status.zapier === 'object' ? status.zapier : {};
    const connected = zapier.connected === true;
    el('h-zapier-status').textContent =
        connected ? `Connected${DOT}${list(zapier.tools).length} enabled tools` : 'Not connected';
    el('h-zapier-disconnect').hidden = !connected;
    el('h-zapier-form').hidden = connected;

    const cloud = el('h-cloud');
    cloud.disabled = !status.cloud;
    if (status.cloud)
      cloud.removeAttribute('title');
    else
      cloud.title = 'Cloud worker is unavailable';

    const runs = list(status.runs).filter((r) => r && typeof r === 'object');
    const buttons = runs.slice(0, 10).map((r) => {
      const b = document.createElement('button');
      b.type = 'button';
      b.className = 'ghost';
      // By code points, so a cut never splits a character in two.
      b.textContent = `${Array.from(text(r.input)).slice(0, 65).join('')}${DOT}${words(r.state)}`;
      b.addEventListener('click', () => {
        current = r.id;
        lastState = '';
        poll();
      });
      return b;
    });
    el('h-history').replaceChildren(...buttons);

    if (current === null) {
      const active = runs.find((r) => !FINAL.has(r.state));
      if (active) current = active.id;
    }
    refreshAt = Date.now();
  }

  // An answer about one run is shown only while that run is still the one on
  // screen: a late answer about an earlier run would make it current again and
  // strand the task the user started meanwhile. It refreshes Recent tasks instead.
  function showAnswer(asked, g, run) {
    if (g !== generation) return false;
    if (current !== asked) {
      refresh().catch(fail);
      return false;
    }
    render(run);
    return true;
  }

  async function poll() {
    if (polling || el('main').hidden) return;
    polling = true;
    const g = generation;
    try {
      if (Date.now() - refreshAt > REFRESH_MS) await refresh();
      if (g !== generation || current === null) return;
      const asked = current;
      const run = await request('get', {id: asked});
      if (g !== generation || current !== asked) return;
      render(run);
      if (LOCAL.has(run.state) && !localBusy) {
        localBusy = true;
        try {
          await invoke('workspace_step', {id: run.id});
        } finally {
          localBusy = false;
        }
        if (g !== generation) return;
      }
      if (run.state !== lastState) {
        lastState = run.state;
        if (FINAL.has(run.state)) await refresh();
      }
    } catch (e) {
      if (g === generation) fail(e);
    } finally {
      polling = false;
    }
  }

  function emptyOutput() {
    el('h-output').replaceChildren();
    shownOutput = null;
  }

  function reset() {
    generation += 1;
    current = null;
    reviewedAction = null;
    refreshAt = 0;
    lastState = '';
    el('h-task').value = '';
    el('h-token').value = '';
    emptyOutput();
    el('h-history').replaceChildren();
    for (const id of ['h-details', 'h-receipts', 'h-error']) el(id).textContent = '';
    scope = 'account';
    el('h-scope').textContent = 'Select a workspace for this account.';
    el('h-review').hidden = true;
    el('h-stop').hidden = true;
    el('h-start').disabled = false;
    el('h-workspace').replaceChildren(emptyOptions());
  }

  async function startTask(ev) {
    ev.preventDefault();
    el('h-error').textContent = '';
    emptyOutput();
    const start = el('h-start');
    // A disabled button drops the keyboard focus: keep it in the task field.
    if (document.activeElement === start) el('h-task').focus();
    start.disabled = true;
    const g = generation;
    try {
      const run = await request(
          'start', {workspaceId: el('h-workspace').value || null, input: el('h-task').value});
      if (g !== generation) return;
      current = expectRecord(run, 'task run').id;
      lastState = '';
      render(run);
      poll();
    } catch (e) {
      fail(e);
      el('h-start').disabled = false;
    }
  }

  async function stopTask() {
    if (current === null) return;
    const asked = current;
    const g = generation;
    el('h-error').textContent = '';
    try {
      showAnswer(asked, g, await request('cancel', {id: asked}));
    } catch (e) {
      fail(e);
    }
  }

  async function decide(approve) {
    if (reviewedAction === null) return;
    const {id, actionId} = reviewedAction;
    const buttons = [el('h-approve'), el('h-reject')];
    for (const b of buttons) b.disabled = true;
    const g = generation;
    try {
      if (showAnswer(id, g, await request('decide', {id, actionId, approve}))) poll();
    } catch (e) {
      fail(e);
    } finally {
      for (const b of buttons) b.disabled = false;
    }
  }

  async function refreshButton() {
    try {
      await refresh();
      poll();
    } catch (e) {
      fail(e);
    }
  }

  function toggleCloudForm() {
    const form = el('h-cloud-form');
    form.hidden = !form.hidden;
    if (!form.hidden) el('h-name').focus();
  }

  async function createWorkspace(ev) {
    ev.preventDefault();
    try {
      const ws = expectRecord(
          await request('cloud_create', {kind: 'cloud', name: el('h-name').value}), 'workspace');
      await refresh();
      selectWorkspace(ws.id);
      el('h-cloud-form').hidden = true;
    } catch (e) {
      fail(e);
    }
  }

  async function chooseFolder() {
    const button = el('h-local');
    button.disabled = true;
    try {
      const answer = expectRecord(await invoke('workspace_select', {}), 'folder selection');
      if (!answer.cancelled) {
        // A refusal of an earlier choice no longer holds.
        el('h-error').textContent = '';
        await refresh();
        const id = text(expectRecord(answer.workspace, 'workspace').id);
        selectWorkspace(id);
        scope = {id};
        el('h-scope').textContent = `Selected ${systemName()} folder: ${text(answer.path)}`;
        matchScope();
      }
    } catch (e) {
      fail(e);
    } finally {
      button.disabled = false;
    }
  }

  async function connectZapier(ev) {
    ev.preventDefault();
    const field = el('h-token');
    const token = field.value;
    field.value = '';
    const status = el('h-zapier-status');
    status.textContent = 'Checking your connection\u2026';
    try {
      await request('zapier_connect', {token});
      await refresh();
    } catch (e) {
      fail(e);
      status.textContent = 'Connection not completed';
    }
  }

  async function disconnectZapier() {
    try {
      await request('zapier_disconnect');
      await refresh();
    } catch (e) {
      fail(e);
    }
  }

  function openZapier(ev) {
    // Middle clicks too: the page itself never leaves for the outside service.
    ev.preventDefault();
    if (ev.type === 'auxclick' && ev.button !== 1) return;
    request('zapier_open').catch(fail);
  }

  function nameSystem() {
    el('h-local').textContent = `Choose ${systemName()} folder`;
    if (scope === 'hint') el('h-scope').textContent = scopeHint();
    for (const option of el('h-workspace').options)
      if (option.value !== '') option.textContent = optionText(option.dataset);
  }

  async function askSystem() {
    try {
      const name = await invoke('platform', {});
      if (typeof name !== 'string' || !name) return;
      system = name;
    } catch (_) {
      return;  // the default name stays
    }
    nameSystem();
  }

  const root = el('harness-root');
  root.innerHTML = MARKUP;
  nameSystem();
  el('h-refresh').addEventListener('click', refreshButton);
  el('h-workspace').addEventListener('change', matchScope);
  el('h-local').addEventListener('click', chooseFolder);
  el('h-cloud').addEventListener('click', toggleCloudForm);
  el('h-cloud-form').addEventListener('submit', createWorkspace);
  el('h-task-form').addEventListener('submit', startTask);
  el('h-stop').addEventListener('click', stopTask);
  el('h-approve').addEventListener('click', () => decide(true));
  el('h-reject').addEventListener('click', () => decide(false));
  el('h-zapier-form').addEventListener('submit', connectZapier);
  el('h-zapier-disconnect').addEventListener('click', disconnectZapier);
  const link = root.querySelector('.harness-zapier a');
  link.addEventListener('click', openZapier);
  link.addEventListener('auxclick', openZapier);

  askSystem();
  setInterval(poll, POLL_MS);
  poll();

  return Object.freeze({reset, refresh});
})();
