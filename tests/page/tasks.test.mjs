// The task screen: its markup, rendering a run in every state, the status
// refresh, the poll with its local steps, reset, and every button.
import assert from 'node:assert/strict';
import {test as nodeTest} from 'node:test';

import {
  defer,
  FakeNative,
  signedIn,
  text,
  until,
  usePage,
  visible,
  waitScreen
} from './harness.mjs';

const env = usePage();
const opened = [];
// Every page a test opened must end it without a script error; the fixture
// takes its pages back.
function test(name, fn) {
  nodeTest(name, async (t) => {
    try {
      await fn(t);
      for (const o of opened) assert.deepEqual(o.problems, [], 'page errors');
    } finally {
      opened.length = 0;
    }
  });
}

const ID = '0f8fad5b-d9cb-469f-a165-70867728950e';
const ID2 = '7c9e6679-7425-40de-944b-e07fc1f90ae7';
const DOT = ' \u00b7 ';

const STATUS = (over = {}) => ({
  workspaces: [],
  zapier: {connected: false, tools: []},
  cloud: true,
  runs: [],
  ...over,
});

// The scripted native side: harness operations answered from `ops`, the
// folder and step commands from `extra`; signed in, fake clock unless asked.
async function taskScreen(ops = {}, extra = {}, opts = {
  clock: true
}) {
  const native = new FakeNative({info: signedIn, sign_out: () => null, ...extra});
  native.ops = {status: () => STATUS(), ...ops};
  native.on('harness_request', ({operation, payload}) => {
    const h = native.ops[operation];
    if (!h) throw new Error(`no stand-in for ${operation}`);
    return h(payload);
  });
  const o = await env.open(native, opts);
  opened.push(o);
  await waitScreen(o.page, 'main');
  await o.page.click('[data-tab=tasks]');
  return o;
}

const calls = (native, op) =>
    native.of('harness_request').filter((c) => c.args.operation === op).map((c) => c.args.payload);

function waitOp(native, op, count = 1) {
  return native.waitUntil(
      () => calls(native, op).length >= count,
      () => `${op} asked ${calls(native, op).length} times, wanted ${count}`);
}

// Lets every answer already on its way reach the page before counting calls:
// the bridge answers in order, so one more round trip through it comes back
// after them.
async function settle(page) {
  await page.evaluate(() => MarrowvaleShell.invoke('platform').catch(() => {}));
}

const screen = (page) => page.evaluate(() => {
  const $ = (id) => document.getElementById(id);
  return {
    state: $('h-state').textContent,
    stop: !$('h-stop').hidden,
    start: !$('h-start').disabled,
    review: !$('h-review').hidden,
    details: $('h-details').textContent,
    output: $('h-output').innerHTML,
    error: $('h-error').textContent,
    receipts: $('h-receipts-wrap').hidden ? null : $('h-receipts').textContent,
  };
});

// Advances the fake clock one poll period at a time until `cond` holds: a tick
// that finds the previous poll still running does nothing, so one may be lost.
// The round trip at the end lets the answer that met `cond` reach the page.
async function tickUntil(page, cond, what) {
  for (let i = 0; i < 30; i++) {
    await page.clock.runFor(2000);
    const deadline = Date.now() + 2000;
    while (Date.now() < deadline) {
      if (await cond()) {
        await page.evaluate(() => 0);
        return;
      }
      await new Promise((r) => setTimeout(r, 10));
    }
  }
  throw new Error(`never happened: ${what}`);
}

async function startWith(page, native, run) {
  native.ops.start = () => run;
  native.ops.get = () => run;
  const before = calls(native, 'start').length;
  await page.fill('#h-task', 'task');
  await page.click('#h-start');
  await waitOp(native, 'start', before + 1);
  await until(
      page, (s) => document.getElementById('h-state').textContent === s,
      String(run.state).replaceAll('_', ' '));
}

test('the screen is built as one fixed markup, disclosures closed', async () => {
  const {page, native} = await taskScreen();
  const got = await page.evaluate(() => {
    const q = (s) => document.querySelector(s);
    const root = q('#harness-root');
    const attrs = (s, names) => Object.fromEntries(names.map((n) => [n, q(s).getAttribute(n)]));
    return {
      ids: [...root.querySelectorAll('[id]')].map((e) => e.id),
      heading:
          [...q('.harness-heading').children].map((e) => [e.tagName, e.className, e.textContent]),
      hints: [...root.querySelectorAll(':scope > p.hint')].map((e) => e.textContent),
      workspace: [
        q('#h-workspace').closest('label').firstChild.textContent,
        [...q('#h-workspace').options].map((o) => [o.value, o.textContent])
      ],
      buttons: [...root.querySelectorAll('button')].map(
          (b) => [b.id, b.type, b.className, b.textContent, b.hidden]),
      name: attrs('#h-name', ['maxlength', 'placeholder', 'required']),
      task: attrs('#h-task', ['rows', 'maxlength', 'placeholder', 'required']),
      taskLabel: q('label[for=h-task]').textContent,
      token: attrs('#h-token', ['type', 'autocomplete', 'spellcheck', 'placeholder', 'required']),
      tokenLabel: q('#h-token').closest('label').firstChild.textContent,
      nameLabel: q('#h-name').closest('label').firstChild.textContent,
      live: [
        attrs('#h-state', ['role', 'aria-live']), attrs('#h-output', ['class', 'aria-live']),
        attrs('#h-error', ['class', 'role']), attrs('#h-zapier-status', ['role'])
      ],
      hidden: ['h-cloud-form', 'h-review', 'h-receipts-wrap', 'h-stop', 'h-zapier-disconnect'].map(
          (id) => document.getElementById(id).hidden),
      details: [...root.querySelectorAll('details')].map(
          (d) => [d.id, d.className, d.open, d.querySelector('summary').textContent]),
      link: attrs('.harness-zapier a', ['href', 'target', 'rel']),
      linkText: q('.harness-zapier a').textContent,
      zapierText: q('.harness-zapier > p').textContent,
      review: [q('#h-review h3').textContent, q('#h-details').tagName, q('#h-receipts').tagName],
      cloudFormShown: q('#h-cloud-form').getClientRects().length > 0,
      zapierFormClass: q('#h-zapier-form').className,
    };
  });
  assert.deepEqual(got.ids, [
    'h-refresh',     'h-workspace', 'h-local',         'h-cloud',
    'h-cloud-form',  'h-name',      'h-scope',         'h-task-form',
    'h-task',        'h-start',     'h-stop',          'h-state',
    'h-error',       'h-review',    'h-details',       'h-approve',
    'h-reject',      'h-output',    'h-receipts-wrap', 'h-receipts',
    'h-zapier-form', 'h-token',     'h-zapier-status', 'h-zapier-disconnect',
    'h-history',
  ]);
  assert.deepEqual(got.heading, [
    ['P', 'eyebrow', 'Work with QUORL'],
    ['H2', '', 'Agent workspace'],
    ['BUTTON', 'ghost', 'Refresh'],
  ]);
  assert.deepEqual(got.hints, [
    'Choose a workspace, describe the task, and review proposed changes before they run.',
    'Linux folders are available in the Linux app. Cloud commands use an isolated scratch copy with no network; lasting file changes require approval.',
  ]);
  assert.deepEqual(got.workspace, ['Workspace', [['', 'Connected tools only']]]);
  assert.deepEqual(got.buttons, [
    ['h-refresh', 'button', 'ghost', 'Refresh', false],
    ['h-local', 'button', 'ghost', 'Choose Linux folder', false],
    ['h-cloud', 'button', 'ghost', 'New cloud workspace', false],
    ['', 'submit', '', 'Create workspace', false],
    ['h-start', 'submit', '', 'Start task', false],
    ['h-stop', 'button', 'ghost', 'Stop task', true],
    ['h-approve', 'button', '', 'Approve once', false],
    ['h-reject', 'button', 'ghost', 'Reject', false],
    ['', 'submit', '', 'Connect Zapier', false],
    ['h-zapier-disconnect', 'button', 'ghost', 'Disconnect Zapier', true],
  ]);
  assert.deepEqual(got.name, {maxlength: '80', placeholder: 'My project', required: ''});
  assert.deepEqual(got.task, {
    rows: '3',
    maxlength: '8000',
    placeholder: 'Read the project context and propose the next change.',
    required: '',
  });
  assert.deepEqual(
      [got.taskLabel, got.tokenLabel, got.nameLabel],
      ['What should QUORL do?', 'Connection token', 'Workspace name']);
  assert.deepEqual(got.token, {
    type: 'password',
    autocomplete: 'off',
    spellcheck: 'false',
    placeholder: 'Paste your connection token',
    required: '',
  });
  assert.deepEqual(got.live, [
    {role: 'status', 'aria-live': 'polite'},
    {class: 'markdown', 'aria-live': 'polite'},
    {class: 'err', role: 'alert'},
    {role: 'status'},
  ]);
  assert.deepEqual(got.hidden, [true, true, true, true, true]);
  assert.deepEqual(got.details, [
    ['h-receipts-wrap', '', false, 'Tool receipts'],
    ['', 'harness-zapier', false, 'Zapier MCP'],
    ['', '', false, 'Recent tasks'],
  ]);
  assert.deepEqual(
      got.link, {href: 'https://mcp.zapier.com', target: '_blank', rel: 'noopener noreferrer'});
  assert.equal(got.linkText, 'Create a Zapier MCP connection');
  assert.equal(
      got.zapierText, 'Connect your own Zapier MCP server. Every tool call needs your approval.');
  assert.deepEqual(got.review, ['Review this action', 'PRE', 'PRE']);
  assert.equal(got.cloudFormShown, false);
  assert.equal(got.zapierFormClass, 'harness-controls');

  // The empty required fields keep their forms from being sent.
  await page.click('#h-start');
  await page.click('summary >> text=Zapier MCP');
  await page.click('#h-zapier-form button');
  await settle(page);
  assert.deepEqual([calls(native, 'start'), calls(native, 'zapier_connect')], [[], []]);

  // The link asks the native side and never navigates the page, by either button.
  const url = page.url();
  let popups = 0;
  page.context().on('page', () => popups++);
  await page.click('.harness-zapier a');
  await page.click('.harness-zapier a', {button: 'middle'});
  await waitOp(native, 'zapier_open', 2);
  await settle(page);
  assert.equal(page.url(), url);
  assert.equal(popups, 0);
  assert.deepEqual(calls(native, 'zapier_open'), [null, null]);

  // The input limits are the fields' own, counted in UTF-16 code units.
  await page.click('#h-cloud');
  await page.fill('#h-name', '\u{1F600}'.repeat(50));
  assert.equal(await page.evaluate(() => document.getElementById('h-name').value.length), 80);
});

test('a run renders in every state', async (t) => {
  const RECEIPTS = [
    {tool: 'read_file', status: 'ok', result: 'hello'},
    {tool: 'write_file', status: 'error', error: 'Denied', result: 'ignored'},
    {tool: 'list_files', status: 'ok', result: {files: ['a']}},
    {tool: 'count', status: 'ok', result: 0},
    {tool: 'noop', status: 'skipped'},
  ];
  const RECEIPTS_TEXT = `read_file${DOT}ok\nhello\n\nwrite_file${DOT}error\nDenied\n\n` +
      `list_files${DOT}ok\n{\n  "files": [\n    "a"\n  ]\n}\n\ncount${DOT}ok\n0\n\nnoop${
                            DOT}skipped\n`;
  const base = {stop: true, start: false, review: false, output: '', error: '', receipts: null};
  const cases = [
    {
      name: 'completed with output and receipts',
      run: {id: ID, state: 'completed', output: '**Done** <b>x</b>', receipts: RECEIPTS},
      want: {
        state: 'completed',
        stop: false,
        start: true,
        output: '<p><strong>Done</strong> &lt;b&gt;x&lt;/b&gt;</p>',
        receipts: RECEIPTS_TEXT,
      },
    },
    {
      name: 'failed with its error',
      run: {id: ID, state: 'failed', error: 'Model unavailable <i>'},
      want: {state: 'failed', stop: false, start: true, error: 'Model unavailable <i>'},
    },
    {
      name: 'cancelled',
      run: {id: ID, state: 'cancelled', receipts: []},
      want: {state: 'cancelled', stop: false, start: true},
    },
    {
      name: 'waiting for approval without an action shows no review',
      run: {id: ID, state: 'waiting_approval'},
      want: {state: 'waiting approval'},
    },
    {name: 'running', run: {id: ID, state: 'running'}, want: {state: 'running'}},
    {
      name: 'another state with blanks for every underscore',
      run: {id: ID, state: 'queued_for_the_worker'},
      want: {state: 'queued for the worker'},
    },
  ];
  const {page, native} = await taskScreen({}, {workspace_step: () => ({})});
  for (const c of cases) {
    await t.test(c.name, async () => {
      await page.evaluate(() => Harness.reset());
      await startWith(page, native, c.run);
      const want = {details: '', ...base, ...c.want};
      assert.deepEqual(await screen(page), want);
    });
  }
});

test(
    'the review box shows tool, workspace, args without connectionVersion, BEFORE and PROPOSED',
    async (t) => {
      const cases = [
        {
          name: 'a write with a review in a named workspace',
          run: {
            id: ID,
            state: 'waiting_approval',
            workspace: {id: 'w1', name: 'notes <dir>'},
            action: {
              id: 'act-1',
              tool: 'write_file',
              args: {
                path: 'a.md',
                connectionVersion: 3,
                nested: {connectionVersion: 'x', keep: [1, {connectionVersion: 2, b: true}]},
              },
              review: {before: 'old\n', after: 'new <b>\n'},
            },
          },
          want: 'write_file\nWorkspace: notes <dir>\n{\n  "path": "a.md",\n  "nested": {\n' +
              '    "keep": [\n      1,\n      {\n        "b": true\n      }\n    ]\n  }\n}' +
              '\n\nBEFORE\nold\n\n\nPROPOSED\nnew <b>\n',
        },
        {
          name: 'no workspace and no review',
          run: {
            id: ID,
            state: 'waiting_approval',
            action: {id: 'act-2', tool: 'zapier.send', args: ['x']},
          },
          want: 'zapier.send\nWorkspace: Connected tools\n[\n  "x"\n]',
        },
        {
          name: 'no args',
          run: {id: ID, state: 'waiting_approval', action: {id: 'act-3', tool: 't'}},
          want: 't\nWorkspace: Connected tools\nnull',
        },
      ];
      const {page, native} = await taskScreen();
      for (const c of cases) {
        await t.test(c.name, async () => {
          await page.evaluate(() => Harness.reset());
          await startWith(page, native, c.run);
          const s = await screen(page);
          assert.equal(s.review, true);
          assert.equal(s.details, c.want);
          assert.equal(
              await page.evaluate(() => document.getElementById('h-details').children.length), 0);
        });
      }
    });

test('approve once and reject send the reviewed action and render the answer', async () => {
  const review = {
    id: ID,
    state: 'waiting_approval',
    action: {id: 'act-9', tool: 'write_file', args: {path: 'a'}},
  };
  const {page, native} = await taskScreen();
  await startWith(page, native, review);
  const answer = defer();
  native.ops.decide = () => answer.promise;
  await page.click('#h-approve');
  await waitOp(native, 'decide');
  assert.deepEqual(
      await page.evaluate(
          () => ['h-approve', 'h-reject'].map((i) => document.getElementById(i).disabled)),
      [true, true]);
  const running = {id: ID, state: 'running'};
  native.ops.get = () => running;
  answer.resolve(running);
  await until(page, () => document.getElementById('h-review').hidden);
  assert.deepEqual(
      await page.evaluate(
          () => ['h-approve', 'h-reject'].map((i) => document.getElementById(i).disabled)),
      [false, false]);

  // A refused decision shows its text and gives the buttons back.
  native.ops.get = () => review;
  await tickUntil(
      page, () => page.evaluate(() => !document.getElementById('h-review').hidden), 'the review');
  native.ops.decide = () => {
    throw new Error('Action already decided');
  };
  await page.click('#h-reject');
  await until(
      page, () => document.getElementById('h-error').textContent === 'Action already decided');
  assert.deepEqual(calls(native, 'decide'), [
    {id: ID, actionId: 'act-9', approve: true},
    {id: ID, actionId: 'act-9', approve: false},
  ]);
  assert.equal(await page.evaluate(() => document.getElementById('h-reject').disabled), false);
});

test(
    'start sends the task untrimmed with the workspace; stop cancels the current run', async () => {
      const {page, native} = await taskScreen({
        status: () => STATUS({workspaces: [{id: 'w-1', name: 'Notes', kind: 'cloud'}]}),
      });
      await page.click('#h-refresh');
      await until(page, () => document.getElementById('h-workspace').options.length === 2);
      const cases = [['', null], ['w-1', 'w-1']];
      for (const [value, workspaceId] of cases) {
        await page.evaluate(() => Harness.reset());
        await page.click('#h-refresh');
        await until(page, () => document.getElementById('h-workspace').options.length === 2);
        await page.selectOption('#h-workspace', value);
        native.ops.start = () => {
          throw new Error('Task limit reached');
        };
        await page.fill('#h-task', '  two\nlines  ');
        await page.click('#h-start');
        await until(
            page, () => document.getElementById('h-error').textContent === 'Task limit reached');
        assert.equal(await page.evaluate(() => document.getElementById('h-start').disabled), false);
        assert.deepEqual(calls(native, 'start').at(-1), {workspaceId, input: '  two\nlines  '});
      }

      const running = {id: ID, state: 'running', output: 'old'};
      await startWith(page, native, running);
      assert.equal(await text(page, 'h-error'), '', 'a new start empties the error line');
      await waitOp(native, 'get');
      assert.deepEqual(calls(native, 'get').at(-1), {id: ID});
      native.ops.cancel = () => ({id: ID, state: 'cancelled'});
      await page.click('#h-stop');
      await until(page, () => document.getElementById('h-stop').hidden);
      assert.deepEqual(calls(native, 'cancel'), [{id: ID}]);
      const s = await screen(page);
      assert.deepEqual([s.state, s.start, s.output], ['cancelled', true, '<p>old</p>']);
    });

test('the status refresh fills workspaces, Zapier, the cloud button and recent tasks', async () => {
  const runs =
      Array.from({length: 12}, (_, i) => ({
                                 id: `${String(i).padStart(8, '0')}-0000-0000-0000-000000000000`,
                                 input: i === 0 ? 'x'.repeat(100) :
                                     i === 1    ? '\u{1F600}'.repeat(70) :
                                                  `task <${i}>`,
                                 state: i < 3 ? 'completed' : 'waiting_local_review',
                               }));
  const statuses = [
    STATUS({
      workspaces: [
        {id: 'w-a', name: 'Alpha <a>', kind: 'cloud'},
        {id: 'w-b', name: 'Beta', kind: 'windows'},
      ],
      zapier: {connected: true, tools: ['a', 'b', 'c']},
      cloud: false,
      runs,
    }),
    STATUS({workspaces: [{id: 'w-a', name: 'Alpha <a>', kind: 'cloud'}], cloud: 1}),
  ];
  const {page, native} = await taskScreen({status: () => statuses[0]});
  await page.click('#h-refresh');
  await until(page, () => document.getElementById('h-history').children.length === 10);
  const look = () => page.evaluate(() => {
    const $ = (id) => document.getElementById(id);
    return {
      options: [...$('h-workspace').options].map((o) => [o.value, o.textContent]),
      selected: $('h-workspace').value,
      zapier: $('h-zapier-status').textContent,
      disconnect: !$('h-zapier-disconnect').hidden,
      form: !$('h-zapier-form').hidden,
      cloud: [$('h-cloud').disabled, $('h-cloud').getAttribute('title')],
      history:
          [...$('h-history').children].map((b) => [b.tagName, b.type, b.className, b.textContent]),
    };
  });
  const first = await look();
  assert.deepEqual(first.options, [
    ['', 'Connected tools only'],
    ['w-a', `Alpha <a>${DOT}cloud`],
    // The service's kind for a folder of this computer reads as the running system.
    ['w-b', `Beta${DOT}linux`],
  ]);
  assert.deepEqual(
      [first.zapier, first.disconnect, first.form],
      [`Connected${DOT}3 enabled tools`, true, false]);
  assert.deepEqual(first.cloud, [true, 'Cloud worker is unavailable']);
  assert.equal(first.history.length, 10);
  assert.deepEqual(
      first.history[0], ['BUTTON', 'button', 'ghost', `${'x'.repeat(65)}${DOT}completed`]);
  assert.equal(first.history[1][3], `${'\u{1F600}'.repeat(65)}${DOT}completed`);
  assert.equal(first.history[9][3], `task <9>${DOT}waiting local review`);
  // The first active run became current; the poll that follows fetched it.
  await waitOp(native, 'get');
  assert.deepEqual(calls(native, 'get')[0], {id: runs[3].id});
  // That poll has ended once its failure is on the error line.
  await until(page, () => document.getElementById('h-error').textContent === 'no stand-in for get');

  // Pressing a recent task makes it current and fetches it at once.
  await page.click('summary >> text=Recent tasks');
  native.ops.get = (p) => ({id: p.id, state: 'completed', output: `run ${p.id.slice(0, 8)}`});
  await page.click('#h-history button >> nth=1');
  await until(page, () => document.getElementById('h-output').textContent === 'run 00000001');

  // The selected workspace vanishes: back to Connected tools only.
  await page.selectOption('#h-workspace', 'w-b');
  native.ops.status = () => statuses[1];
  await page.click('#h-refresh');
  await until(page, () => document.getElementById('h-workspace').options.length === 2);
  const second = await look();
  assert.equal(second.selected, '');
  assert.deepEqual([second.zapier, second.disconnect, second.form], ['Not connected', false, true]);
  assert.deepEqual(second.cloud, [false, null]);
  assert.deepEqual(second.history, []);
  // A workspace still listed stays selected.
  await page.selectOption('#h-workspace', 'w-a');
  const asked = calls(native, 'status').length;
  await page.click('#h-refresh');
  await waitOp(native, 'status', asked + 1);
  await settle(page);
  assert.equal((await look()).selected, 'w-a');
});

test('the poll never overlaps itself and runs one local step at a time', async () => {
  const get = [];
  const steps = [];
  const {page, native} = await taskScreen(
      {
        status: () => STATUS({runs: [{id: ID, input: 'go', state: 'waiting_local'}]}),
        get: () => {
          const d = defer();
          get.push(d);
          return d.promise;
        },
      },
      {
        workspace_step: () => {
          const d = defer();
          steps.push(d);
          return d.promise;
        },
      });
  await page.clock.runFor(2000);
  await waitOp(native, 'get');
  // Ten more ticks while the fetch hangs: none starts a second poll.
  await page.clock.runFor(20000);
  await settle(page);
  assert.equal(calls(native, 'get').length, 1);
  get[0].resolve({id: ID, state: 'waiting_local'});
  await native.waitFor('workspace_step');
  assert.deepEqual(native.of('workspace_step')[0].args, {id: ID});

  // A step that takes a minute holds every poll of that minute.
  await page.clock.runFor(60000);
  await settle(page);
  assert.deepEqual([calls(native, 'get').length, native.of('workspace_step').length], [1, 1]);
  steps[0].resolve({ok: true});
  await tickUntil(page, () => calls(native, 'get').length >= 2, 'the next fetch');
  // The refresh is overdue after that minute, so it ran first.
  assert.equal(calls(native, 'status').length, 2);
  get[1].resolve({id: ID, state: 'waiting_local_review'});
  await native.waitFor('workspace_step', 2);

  // A failing step shows its text; the next poll asks again.
  steps[1].reject(new Error('Choose a Windows workspace folder again'));
  await until(
      page,
      () => document.getElementById('h-error').textContent ===
          'Choose a Windows workspace folder again');
  await page.clock.runFor(2000);
  await waitOp(native, 'get', 3);
  get[2].resolve({id: ID, state: 'running'});
  await tickUntil(page, () => calls(native, 'get').length >= 4, 'a fetch after the running run');
  get[3].resolve({id: ID, state: 'running'});
  assert.equal(native.of('workspace_step').length, 2);
});

test(
    'an ended run stays current, is fetched every 2 s, and refreshes the status once', async () => {
      const {page, native} = await taskScreen({
        status: () => STATUS({runs: [{id: ID, input: 'go', state: 'running'}]}),
        get: () => ({id: ID, state: 'running'}),
      });
      await page.clock.runFor(2000);
      await waitOp(native, 'get');
      assert.equal(calls(native, 'status').length, 1);
      native.ops.get = () => ({id: ID, state: 'completed', output: 'done'});
      for (let i = 2; i <= 5; i++)
        await tickUntil(page, () => calls(native, 'get').length >= i, `fetch ${i}`);
      await settle(page);
      // One refresh when the poll first saw the run completed, none since.
      assert.equal(calls(native, 'status').length, 2);
      assert.ok(calls(native, 'get').every((p) => p.id === ID));
      assert.equal(await text(page, 'h-output'), 'done');
      // A refresh is due again after 15 s.
      await page.clock.runFor(14000);
      await tickUntil(page, () => calls(native, 'status').length >= 3, 'the next refresh');
      // Polls do nothing while the main screen is hidden.
      await page.evaluate(() => show('signin'));
      await settle(page);
      const asked = native.of('harness_request').length;
      await page.clock.runFor(20000);
      await settle(page);
      assert.equal(native.of('harness_request').length, asked);
    });

test('a task started while a poll fetches the ended one stays current', async () => {
  const late = defer();
  let first = true;
  const {page, native} = await taskScreen(
      {
        status: () => STATUS({runs: [{id: ID, input: 'a', state: 'running'}]}),
        get: ({id}) => {
          if (id === ID && first) {
            first = false;
            return late.promise;
          }
          return {id, state: id === ID ? 'completed' : 'waiting_local'};
        },
        start: () => ({id: ID2, state: 'running'}),
      },
      {workspace_step: () => ({})});
  await page.clock.runFor(2000);
  await waitOp(native, 'get');
  await page.fill('#h-task', 'next');
  await page.click('#h-start');
  await waitOp(native, 'start');
  late.resolve({id: ID, state: 'completed', output: 'old'});
  await settle(page);
  assert.equal(await text(page, 'h-state'), 'running');
  await tickUntil(page, () => native.of('workspace_step').length >= 1, 'the new run\'s step');
  assert.deepEqual(native.of('workspace_step')[0].args, {id: ID2});
  assert.deepEqual(calls(native, 'get').map((p) => p.id), [ID, ID2]);
});

test('answers of the previous account are dropped after reset', async () => {
  const get = defer();
  const status = defer();
  let statusCalls = 0;
  const {page, native} = await taskScreen(
      {
        status: () =>
            (++statusCalls === 1 ? STATUS({runs: [{id: ID, input: 'a', state: 'running'}]}) :
                                   status.promise),
        get: () => get.promise,
      },
      {workspace_step: () => ({})});
  await page.clock.runFor(2000);
  await waitOp(native, 'get');
  await page.fill('#h-task', 'typed');
  await page.evaluate(() => Harness.reset());
  get.resolve({
    id: ID,
    state: 'waiting_approval',
    output: 'secret',
    action: {id: 'a', tool: 't', args: {}},
  });
  await settle(page);
  let s = await screen(page);
  assert.deepEqual([s.state, s.review, s.output], ['', false, '']);
  assert.equal(await text(page, 'h-scope'), 'Select a workspace for this account.');
  assert.equal(await page.evaluate(() => document.getElementById('h-task').value), '');

  // After reset the first poll refreshes at once; its late failure is dropped too.
  native.ops.get = () => ({id: ID2, state: 'running'});
  await tickUntil(page, () => calls(native, 'status').length >= 2, 'the refresh after reset');
  await page.evaluate(() => Harness.reset());
  status.reject(new Error('Network error: gone'));
  await settle(page);
  s = await screen(page);
  assert.equal(s.error, '');
  assert.equal(calls(native, 'get').length, 1);
  assert.equal(native.of('workspace_step').length, 0);
});

test('sign-out resets the task screen through the shell', async () => {
  const {page, native} = await taskScreen({
    status: () => STATUS({
      workspaces: [{id: 'w', name: 'W', kind: 'cloud'}],
      runs: [{id: ID, input: 'a', state: 'completed'}],
    }),
  });
  await startWith(page, native, {id: ID, state: 'failed', error: 'boom', output: 'out'});
  await page.click('#h-refresh');
  await until(page, () => document.getElementById('h-history').children.length === 1);
  await page.click('[data-tab=settings]');
  await page.click('#signout');
  await waitScreen(page, 'signin');
  assert.deepEqual(
      await page.evaluate(() => {
        const $ = (id) => document.getElementById(id);
        return [
          $('h-output').innerHTML, $('h-history').children.length, $('h-error').textContent,
          $('h-workspace').options.length, $('h-scope').textContent
        ];
      }),
      ['', 0, '', 1, 'Select a workspace for this account.']);
});

test('failures land on the error line; "not signed in" empties it', async (t) => {
  const cases = [
    ['Network error: connection refused', 'Network error: connection refused'],
    [
      'AUTH_REQUIRED: Your session expired. Sign in again.',
      'AUTH_REQUIRED: Your session expired. Sign in again.'
    ],
    ['HTTP 401: Not signed in', ''],
    ['you are not signed in yet', ''],
  ];
  const {page, native} = await taskScreen();
  for (const [error, want] of cases) {
    await t.test(error, async () => {
      await page.evaluate(() => {
        document.getElementById('h-error').textContent = 'earlier';
      });
      native.ops.status = () => {
        throw new Error(error);
      };
      const before = calls(native, 'status').length;
      await page.click('#h-refresh');
      await waitOp(native, 'status', before + 1);
      await until(page, (w) => document.getElementById('h-error').textContent === w, want);
    });
  }
  // A malformed answer fails like a command.
  native.ops.status = () => null;
  await page.click('#h-refresh');
  await until(
      page,
      () =>
          document.getElementById('h-error').textContent === 'The service sent no harness status');
  // The screen did not go back to sign-in.
  assert.equal(await visible(page, 'tasks'), true);
});

test('Zapier: the token leaves the field before the answer; failure and disconnect', async () => {
  const answer = defer();
  let connected = false;
  const {page, native} = await taskScreen({
    status: () => STATUS({zapier: {connected, tools: connected ? ['x'] : []}}),
    zapier_connect: () => answer.promise,
  });
  await page.click('summary >> text=Zapier MCP');
  await page.fill('#h-token', ' tok-123 ');
  await page.click('#h-zapier-form button');
  await waitOp(native, 'zapier_connect');
  assert.deepEqual(calls(native, 'zapier_connect'), [{token: ' tok-123 '}]);
  assert.equal(await page.evaluate(() => document.getElementById('h-token').value), '');
  assert.equal(await text(page, 'h-zapier-status'), 'Checking your connection\u2026');
  answer.reject(new Error('Token rejected'));
  await until(
      page,
      () => document.getElementById('h-zapier-status').textContent === 'Connection not completed');
  assert.equal(await text(page, 'h-error'), 'Token rejected');

  native.ops.zapier_connect = () => {
    connected = true;
    return {ok: true};
  };
  await page.fill('#h-token', 'tok');
  await page.click('#h-zapier-form button');
  await until(
      page, (w) => document.getElementById('h-zapier-status').textContent === w,
      `Connected${DOT}1 enabled tools`);
  assert.equal(await visible(page, 'h-zapier-form'), false);
  native.ops.zapier_disconnect = () => {
    connected = false;
    return {ok: true};
  };
  await page.click('#h-zapier-disconnect');
  await until(
      page, () => document.getElementById('h-zapier-status').textContent === 'Not connected');
  assert.deepEqual(calls(native, 'zapier_disconnect'), [null]);
  assert.equal(await visible(page, 'h-zapier-form'), true);
});

test('workspaces: a cloud one is created and selected, a folder is chosen natively', async () => {
  const workspaces = [];
  const {page, native} = await taskScreen(
      {
        status: () => STATUS({workspaces: workspaces.slice()}),
        cloud_create: (p) => {
          if (p.name === 'bad') throw new Error('Name taken');
          workspaces.push({id: 'w-c', name: p.name, kind: 'cloud'});
          return {id: 'w-c'};
        },
      },
      {workspace_select: () => ({cancelled: true})});
  await page.click('#h-cloud');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'h-name');
  await page.fill('#h-name', 'bad');
  await page.click('#h-cloud-form button');
  await until(page, () => document.getElementById('h-error').textContent === 'Name taken');
  assert.equal(await visible(page, 'h-cloud-form'), true);
  assert.equal(await page.evaluate(() => document.getElementById('h-name').value), 'bad');
  await page.fill('#h-name', ' Scratch ');
  await page.click('#h-cloud-form button');
  await until(page, () => document.getElementById('h-workspace').value === 'w-c');
  assert.equal(await visible(page, 'h-cloud-form'), false);
  assert.deepEqual(calls(native, 'cloud_create').at(-1), {kind: 'cloud', name: ' Scratch '});
  await page.click('#h-cloud');
  assert.equal(await visible(page, 'h-cloud-form'), true);
  await page.click('#h-cloud');
  assert.equal(await visible(page, 'h-cloud-form'), false);

  // Cancelled picker: nothing changes.
  const scope = await text(page, 'h-scope');
  await page.click('#h-local');
  await native.waitFor('workspace_select');
  await settle(page);
  assert.equal(await text(page, 'h-scope'), scope);
  assert.equal(await page.evaluate(() => document.getElementById('h-local').disabled), false);

  // A chosen folder: the button waits for the picker, then the folder is selected.
  const picked = defer();
  native.on('workspace_select', () => picked.promise);
  await page.click('#h-local');
  await native.waitFor('workspace_select', 2);
  assert.equal(await page.evaluate(() => document.getElementById('h-local').disabled), true);
  workspaces.push({id: 'w-f', name: 'project', kind: 'windows'});
  picked.resolve({path: '/home/ada/project <x>', workspace: {id: 'w-f', name: 'project'}});
  await until(page, () => document.getElementById('h-workspace').value === 'w-f');
  assert.equal(await text(page, 'h-scope'), 'Selected Linux folder: /home/ada/project <x>');
  assert.equal(await page.evaluate(() => document.getElementById('h-local').disabled), false);
  assert.deepEqual(native.of('workspace_select').map((c) => c.args), [{}, {}]);

  native.on('workspace_select', () => {
    throw new Error('Folder picker failed');
  });
  await page.click('#h-local');
  await until(
      page, () => document.getElementById('h-error').textContent === 'Folder picker failed');
});

test('a refused folder\'s text goes once a folder is chosen', async () => {
  const REFUSED = 'Choose a project folder, not a file system root, mount point, home or ' +
      'private application folder';
  const answers = [
    () => {
      throw new Error(REFUSED);
    },
    () => ({cancelled: true}),
    () => ({path: '/home/ada/project', workspace: {id: 'w-f'}}),
  ];
  const {page, native} = await taskScreen(
      {status: () => STATUS({workspaces: [{id: 'w-f', name: 'project', kind: 'windows'}]})},
      {workspace_select: () => answers.shift()()});
  await page.click('#h-local');
  await until(page, (t) => document.getElementById('h-error').textContent === t, REFUSED);
  // Closing the picker without a folder leaves the refusal standing.
  await page.click('#h-local');
  await native.waitFor('workspace_select', 2);
  await settle(page);
  assert.equal(await text(page, 'h-error'), REFUSED);
  await page.click('#h-local');
  await until(page, () => document.getElementById('h-workspace').value === 'w-f');
  assert.equal(await text(page, 'h-error'), '');
});

test('the user\'s own folders are named after the system the platform command names', async () => {
  const cases = [
    ['linux', 'Linux', 'linux'],
    ['windows', 'Windows', 'windows'],
    ['macos', 'macOS', 'macos'],
  ];
  for (const [platform, name, kind] of cases) {
    const {page, native} = await taskScreen(
        {status: () => STATUS({workspaces: [{id: 'w-f', name: 'project', kind: 'windows'}]})},
        {platform: () => platform, workspace_select: () => ({path: '/p', workspace: {id: 'w-f'}})});
    await until(
        page, (n) => document.getElementById('h-local').textContent === `Choose ${n} folder`, name);
    assert.equal(
        await text(page, 'h-scope'),
        `${name} folders are available in the ${name} app. Cloud commands use an isolated ` +
            'scratch copy with no network; lasting file changes require approval.');
    await page.click('#h-local');
    await until(page, () => document.getElementById('h-workspace').value === 'w-f');
    assert.equal(await text(page, 'h-scope'), `Selected ${name} folder: /p`);
    assert.equal(
        await page.evaluate(() => document.getElementById('h-workspace').selectedOptions[0].text),
        `project${DOT}${kind}`);
    // What the service receives is untouched: the picker and registration are native.
    assert.deepEqual(native.of('workspace_select').map((c) => c.args), [{}]);
  }
});

test('the scope line and the select agree; Stop clears the error line', async () => {
  let workspaces =
      [{id: 'w-f', name: 'project', kind: 'windows'}, {id: 'w-c', name: 'c', kind: 'cloud'}];
  const {page, native} = await taskScreen(
      {status: () => STATUS({workspaces})},
      {workspace_select: () => ({path: '/home/ada/project', workspace: {id: 'w-f'}})});
  const hint = await text(page, 'h-scope');
  await page.click('#h-local');
  await until(page, () => document.getElementById('h-scope').textContent.startsWith('Selected'));
  // The status no longer lists the folder: the select falls back, and so does the line.
  workspaces = workspaces.slice(1);
  await page.click('#h-refresh');
  await until(page, () => document.getElementById('h-workspace').options.length === 2);
  assert.deepEqual(
      [
        await page.evaluate(() => document.getElementById('h-workspace').value),
        await text(page, 'h-scope')
      ],
      ['', hint]);
  // Choosing another workspace by hand does the same.
  workspaces =
      [{id: 'w-f', name: 'project', kind: 'windows'}, {id: 'w-c', name: 'c', kind: 'cloud'}];
  await page.click('#h-local');
  await until(page, () => document.getElementById('h-scope').textContent.startsWith('Selected'));
  await page.selectOption('#h-workspace', 'w-c');
  assert.equal(await text(page, 'h-scope'), hint);

  // Stop: the error line of before goes, the answer's own error shows.
  await startWith(page, native, {id: ID, state: 'running', error: 'Tool timed out'});
  assert.equal(await text(page, 'h-error'), 'Tool timed out');
  const cancel = defer();
  native.ops.cancel = () => cancel.promise;
  await page.click('#h-stop');
  await waitOp(native, 'cancel');
  assert.equal(await text(page, 'h-error'), '');
  cancel.resolve({id: ID, state: 'cancelled'});
  await until(page, () => document.getElementById('h-state').textContent === 'cancelled');
  assert.equal(await text(page, 'h-error'), '');
});

test(
    'keyboard: Start moves the focus off its disabled button; review buttons name their tool',
    async () => {
      const {page, native} = await taskScreen();
      const started = defer();
      native.ops.start = () => started.promise;
      await page.fill('#h-task', 'go');
      await page.focus('#h-start');
      await page.keyboard.press('Enter');
      await waitOp(native, 'start');
      assert.deepEqual(
          await page.evaluate(
              () => [document.activeElement.id, document.getElementById('h-start').disabled]),
          ['h-task', true]);
      const run = {
        id: ID,
        state: 'waiting_approval',
        action: {id: 'a1', tool: 'workspace_write', args: {path: 'NOTES.md'}},
      };
      native.ops.get = () => run;
      started.resolve(run);
      await until(page, () => !document.getElementById('h-review').hidden);
      assert.deepEqual(
          await page.evaluate(
              () => ['h-approve', 'h-reject'].map(
                  (i) =>
                      [document.getElementById(i).textContent,
                       document.getElementById(i).getAttribute('aria-label')])),
          [['Approve once', 'Approve once workspace_write'], ['Reject', 'Reject workspace_write']]);
    });

test('a late answer about another run is not shown over the task started meanwhile', async (t) => {
  const ID3 = '9b2e1c4a-5d6f-4a8b-9c0d-1e2f3a4b5c6d';
  const runsOf = () =>
      [{id: ID, input: 'A', state: 'waiting_approval'}, {id: ID2, input: 'B', state: 'completed'}];
  const cases = [
    {
      name: 'decide on A, pick B, start C',
      act: (page) => page.click('#h-approve'),
      op: 'decide',
      late: {id: ID, state: 'completed', output: 'A report'},
    },
    {
      name: 'stop A, pick B, start C',
      act: (page) => page.click('#h-stop'),
      op: 'cancel',
      late: {id: ID, state: 'cancelled', output: 'A report'},
    },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const answer = defer();
      let cReviews = false;
      const waitingA = {
        id: ID,
        state: 'waiting_approval',
        action: {id: 'act-a', tool: 'workspace_write', args: {}},
      };
      const {page, native} = await taskScreen({
        status: () => STATUS({runs: runsOf()}),
        get: ({id}) =>
            (id === ID      ? waitingA :
                 id === ID2 ? {id: ID2, state: 'completed', output: 'B report'} :
                 !cReviews  ? {id: ID3, state: 'queued'} :
                              {
                                id: ID3,
                                state: 'waiting_approval',
                                action: {id: 'act-c', tool: 'workspace_command', args: {}}
                             }),
        decide: () => answer.promise,
        cancel: () => answer.promise,
        start: () => ({id: ID3, state: 'queued'}),
      });
      await page.click('#h-refresh');
      await until(page, () => !document.getElementById('h-review').hidden);
      await c.act(page);
      await waitOp(native, c.op);
      // Meanwhile: an earlier task from the list, then a new one.
      await page.click('summary >> text=Recent tasks');
      await page.click('#h-history button >> nth=1');
      await until(page, () => document.getElementById('h-output').textContent === 'B report');
      await page.fill('#h-task', 'C');
      await page.click('#h-start');
      await waitOp(native, 'start');
      await until(page, () => document.getElementById('h-state').textContent === 'queued');
      const refreshes = calls(native, 'status').length;
      answer.resolve(c.late);
      // The late answer refreshes Recent tasks and nothing else.
      await waitOp(native, 'status', refreshes + 1);
      await settle(page);
      let s = await screen(page);
      assert.deepEqual([s.state, s.start, s.output], ['queued', false, '']);
      // The poll goes on with C, which shows its own review.
      cReviews = true;
      await tickUntil(
          page,
          () => page.evaluate(
              () =>
                  document.getElementById('h-details').textContent.startsWith('workspace_command')),
          'C\'s review');
      s = await screen(page);
      assert.deepEqual([s.state, s.review, s.start], ['waiting approval', true, false]);
      const since = calls(native, 'get').findIndex((p) => p.id === ID3);
      assert.ok(calls(native, 'get').slice(since).every((p) => p.id === ID3));
    });
  }
});
