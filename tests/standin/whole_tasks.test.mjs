// The stand-in plays whole tasks: this test takes the desktop's part (review,
// claim and result reports) over HTTP and checks what the task screen would see.
import assert from 'node:assert/strict';
import {spawn} from 'node:child_process';
import {dirname, join} from 'node:path';
import {createInterface} from 'node:readline';
import {after, before, test} from 'node:test';
import {fileURLToPath} from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
let child;
let base;

before(async () => {
  child = spawn(
      process.execPath,
      [join(here, 'server.mjs'), '--port', '0', '--https-port', '0', '--exit-with-stdin'], {
        stdio: ['pipe', 'pipe', 'inherit'],
      });
  const line = await new Promise((resolve, reject) => {
    createInterface({input: child.stdout}).once('line', resolve);
    child.once('exit', () => reject(new Error('stand-in ended before listening')));
  });
  base = `http://127.0.0.1:${JSON.parse(line).http}`;
});

after(() => {
  child.stdin.end();
});

async function signIn(email) {
  const magic = await fetch(`${base}/api/auth/magic-link`, {
    method: 'POST',
    headers: {'content-type': 'application/json'},
    body: JSON.stringify({email}),
  });
  assert.equal(magic.status, 200);
  const {link} =
      await (await fetch(`${base}/__dev/outbox?email=${encodeURIComponent(email)}`)).json();
  const token = new URL(link).searchParams.get('token');
  const verify = await fetch(
      `${base}/api/auth/verify?token=${encodeURIComponent(token)}`, {redirect: 'manual'});
  const sid = /sid=([^;]+)/.exec(verify.headers.get('set-cookie') ?? '')?.[1];
  assert.ok(sid, 'a session cookie');
  return async (method, path, body) => {
    const r = await fetch(base + path, {
      method,
      headers: {cookie: `sid=${sid}`, 'content-type': 'application/json'},
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    return {status: r.status, json: await r.json()};
  };
}

const RESULTS = {
  workspace_write: {backedUp: true, hash: 'b'.repeat(64), path: 'NOTES.md'},
  workspace_command: {cancelled: false, exitCode: 0, limited: false, output: '.\n..\nNOTES.md\n'},
  workspace_list: {entries: [{directory: false, name: 'NOTES.md'}]},
  workspace_search: {matches: [{line: 3, path: 'NOTES.md', text: '- Reviewed with QUORL'}]},
};

// Plays the desktop and the user until the run ends; answers the states seen.
async function play(api, run, {
  approve = () => true,
  review =
  {
    content: 'old\n', hash: 'a'.repeat(64), path: 'NOTES.md'
  }
} = {}) {
  const seen = [];
  for (let i = 0; i < 20 && !['completed', 'failed', 'cancelled'].includes(run.state); i++) {
    seen.push(run.state);
    const route = `/api/harness/runs/${run.id}`;
    const actionId = run.action.id;
    if (run.state === 'waiting_local_review') {
      run = (await api('POST', `${route}/review-local`, {actionId, review})).json;
    } else if (run.state === 'waiting_approval') {
      run = (await api(
                 'POST', `${route}/decide`, {id: run.id, actionId, approve: approve(run.action)}))
                .json;
    } else {
      assert.equal(run.state, 'waiting_local');
      if (['workspace_write', 'workspace_command'].includes(run.action.tool))
        assert.equal(run.action.approved, true);
      assert.equal((await api('POST', `${route}/claim-local`, {actionId})).status, 200);
      const again = await api('POST', `${route}/claim-local`, {actionId});
      assert.deepEqual(again, {status: 409, json: {error: 'The action was claimed already'}});
      const result = RESULTS[run.action.tool];
      const report = result ? {actionId, result} : {actionId, error: 'File not found'};
      run = (await api('POST', `${route}/local-result`, report)).json;
    }
  }
  return {run, seen};
}

test(
    'a folder task: review, approval, write, command, list, search, output and receipts',
    async () => {
      const api = await signIn('ada@example.com');
      const ws =
          (await api('POST', '/api/harness/workspaces', {kind: 'windows', name: 'project'})).json;
      const started =
          (await api('POST', '/api/harness/runs', {workspaceId: ws.id, input: 'Tidy the notes'}))
              .json;
      assert.deepEqual(started.workspace, {id: ws.id, name: 'project', kind: 'windows'});
      const actions = [];
      const {run, seen} = await play(api, started, {
        approve: (a) => {
          actions.push(a);
          return true;
        },
      });
      assert.deepEqual(seen, [
        'waiting_local_review',
        'waiting_approval',
        'waiting_local',
        'waiting_approval',
        'waiting_local',
        'waiting_local',
        'waiting_local',
      ]);
      const after = 'old\n- Reviewed with QUORL: the task screen works offline.\n';
      assert.deepEqual(
          actions[0].args, {path: 'NOTES.md', content: after, expectedHash: 'a'.repeat(64)});
      assert.deepEqual(actions[0].review, {before: 'old\n', after});
      assert.deepEqual(actions[1].args, {executable: 'ls', arguments: ['-a']});
      assert.equal(run.state, 'completed');
      assert.deepEqual(
          run.receipts.map((r) => [r.tool, r.status]),
          [
            ['workspace_write', 'ok'],
            ['workspace_command', 'ok'],
            ['workspace_list', 'ok'],
            ['workspace_search', 'ok'],
          ],
      );
      assert.match(run.output, /^### Task finished\n/);
      assert.match(run.output, /Updated `NOTES.md`, the old contents are backed up/);
      assert.match(run.output, /\*\*1\*\* visible entries/);
      // Every report is kept, the refused second claims too.
      const kept = (await (await fetch(`${base}/__harness/runs/${run.id}`)).json()).reports;
      assert.deepEqual(
          kept.map((r) => r.route),
          [
            'review-local', 'claim-local', 'claim-local', 'local-result', 'claim-local',
            'claim-local', 'local-result', 'claim-local', 'claim-local', 'local-result',
            'claim-local', 'claim-local', 'local-result'
          ],
      );

      const status = (await api('GET', '/api/harness/status')).json;
      assert.deepEqual(status.workspaces, [{id: ws.id, name: 'project', kind: 'windows'}]);
      assert.deepEqual(status.runs, [{id: run.id, input: 'Tidy the notes', state: 'completed'}]);
      assert.deepEqual([status.cloud, status.zapier], [true, {connected: false, tools: []}]);
    });

test('rejections, a failing run, cancel, cloud and connected-tools runs', async (t) => {
  const api = await signIn('bo@example.com');
  const folder = (await api('POST', '/api/harness/workspaces', {kind: 'windows', name: 'f'})).json;
  const cloud = (await api('POST', '/api/harness/workspaces', {kind: 'cloud', name: 'c'})).json;
  const start = async (workspaceId, input) =>
      (await api('POST', '/api/harness/runs', {workspaceId, input})).json;

  await t.test(
      'every change rejected: the run still completes, with declined receipts', async () => {
        const {run} = await play(api, await start(folder.id, 'edit'), {approve: () => false});
        assert.equal(run.state, 'completed');
        assert.deepEqual(
            run.receipts.map((r) => r.status),
            ['declined', 'declined', 'ok', 'ok'],
        );
      });
  await t.test('a task that fails ends with its error', async () => {
    const {run} = await play(api, await start(folder.id, 'Make it fail'));
    assert.equal(run.state, 'failed');
    assert.equal(run.error, 'The agent stopped: File not found');
    assert.deepEqual(
        run.receipts.map(({actionId, ...r}) => r),
        [{tool: 'workspace_read', status: 'error', error: 'File not found'}],
    );
  });
  await t.test('a failed inspection fails the run', async () => {
    const run = await start(folder.id, 'edit');
    const next = (await api('POST', `/api/harness/runs/${run.id}/review-local`, {
                   actionId: run.action.id,
                   error: 'File exceeds 64 KiB'
                 })).json;
    assert.deepEqual(
        [next.state, next.error], ['failed', 'Could not inspect NOTES.md: File exceeds 64 KiB']);
  });
  await t.test('cancel ends a waiting run and leaves an ended one alone', async () => {
    const run = await start(folder.id, 'edit');
    const cancelled = (await api('POST', `/api/harness/runs/${run.id}/cancel`, {id: run.id})).json;
    assert.deepEqual([cancelled.state, cancelled.action], ['cancelled', null]);
    const late = await api(
        'POST', `/api/harness/runs/${run.id}/review-local`, {actionId: run.action.id, review: {}});
    assert.equal(late.status, 409);
    assert.equal(
        (await api('POST', `/api/harness/runs/${run.id}/cancel`, {})).json.state, 'cancelled');
  });
  await t.test('a cloud run completes at its first fetch', async () => {
    const run = await start(cloud.id, 'check');
    assert.equal(run.state, 'running');
    const got = (await api('GET', `/api/harness/runs/${run.id}`)).json;
    assert.equal(got.state, 'completed');
    assert.match(got.output, /cloud_shell/);
  });
  await t.test(
      'a run with connected tools only waits for approval of a Zapier action', async () => {
        const run = await start(null, 'draft an email');
        assert.equal(run.state, 'waiting_approval');
        assert.equal(run.workspace, undefined);
        assert.equal(run.action.args.connectionVersion, 2);
        const {run: done} = await play(api, run);
        assert.deepEqual(
            done.receipts.map(({actionId, ...r}) => r),
            [{tool: 'zapier.gmail_create_draft', status: 'ok', result: 'Draft saved in Gmail'}],
        );
      });
  await t.test('refusals', async () => {
    const cases = [
      [{workspaceId: 'nope', input: 'x'}, 'Choose a workspace first'],
      [{workspaceId: cloud.id.toUpperCase(), input: 'x'}, 'Choose a workspace first'],
    ];
    for (const [body, error] of cases)
      assert.deepEqual(await api('POST', '/api/harness/runs', body), {status: 400, json: {error}});
  });
  await t.test('a scripted plan replaces the chosen task until reset', async () => {
    const plan = [{tool: 'workspace_read', args: {path: 'a.txt'}}];
    assert.equal(
        (await fetch(`${base}/__harness/plan`, {method: 'POST', body: JSON.stringify({plan})}))
            .status,
        200);
    const run = await start(folder.id, 'edit');
    assert.deepEqual(
        [run.state, run.action.tool, run.action.args],
        ['waiting_local', 'workspace_read', {path: 'a.txt'}]);
    await fetch(`${base}/__harness/plan`, {method: 'POST', body: JSON.stringify({})});
    assert.equal((await start(folder.id, 'edit')).state, 'waiting_local_review');
  });
  await t.test('another account sees neither the runs nor the workspaces', async () => {
    const other = await signIn('cy@example.com');
    const status = (await other('GET', '/api/harness/status')).json;
    assert.deepEqual([status.workspaces, status.runs], [[], []]);
    const run = (await api('GET', '/api/harness/status')).json.runs[0];
    assert.equal((await other('GET', `/api/harness/runs/${run.id}`)).status, 404);
    assert.equal(
        (await other('POST', '/api/harness/runs', {workspaceId: folder.id, input: 'x'})).status,
        400);
  });
});

test('Zapier: a token is needed, then the tools are listed until disconnect', async () => {
  const api = await signIn('di@example.com');
  assert.deepEqual(await api('POST', '/api/harness/zapier/connect', {token: ''}), {
    status: 400,
    json: {error: 'Paste your Zapier MCP token'},
  });
  assert.equal(
      (await api('POST', '/api/harness/zapier/connect', {token: ' zap-123 '})).status, 200);
  assert.equal((await api('GET', '/api/harness/status')).json.zapier.tools.length, 3);
  await api('POST', '/api/harness/zapier/disconnect', {});
  assert.deepEqual(
      (await api('GET', '/api/harness/status')).json.zapier, {connected: false, tools: []});
  assert.equal((await fetch(`${base}/api/harness/status`)).status, 401);
});
