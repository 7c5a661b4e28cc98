// Whole agent tasks as the task screen sees them: the harness status, runs
// that walk a plan of steps, the desktop's local steps, decisions, cancel,
// cloud workspaces and the Zapier connection. Per account.
//
// What a started run does depends on its workspace and its task text:
//   a folder of the desktop (kind "windows"):
//     text containing "fail"  reads missing-file.txt, which the desktop
//                             reports as not found: the run fails
//     any other text          the whole edit: NOTES.md is inspected for review
//                             (waiting_local_review), the proposed new contents
//                             wait for approval (waiting_approval), the approved
//                             write goes to the desktop (waiting_local); then a
//                             command (approval, then the desktop), a listing
//                             and a search; completed with Markdown output
//   a cloud workspace        completes at the next fetch with output
//   no workspace             an e-mail draft through Zapier waits for approval
// Stop cancels any run that has not ended.
//
// Step format (shared with the other harness routes): {tool, args, review?,
// approval?}; review: true first waits for review-local of args.path; write
// and command steps wait for approval. Every review-local, claim-local and
// local-result body is kept in the run's reports.
//
// Control routes:
//   GET /__tasks/runs/:id   the run with its reports

import { randomUUID } from 'node:crypto';

const FINAL = new Set(['completed', 'failed', 'cancelled']);
const NEEDS_APPROVAL = new Set(['workspace_write', 'workspace_command']);
const NOTE_LINE = '- Reviewed with QUORL: the task screen works offline.\n';

function editPlan() {
  return [
    {
      tool: 'workspace_write',
      review: true,
      args: { path: 'NOTES.md' },
      propose: (before) => (before === '' ? `# Notes\n\n${NOTE_LINE}` : `${before.replace(/\n?$/, '\n')}${NOTE_LINE}`),
    },
    { tool: 'workspace_command', args: { executable: 'ls', arguments: ['-a'] } },
    { tool: 'workspace_list', args: { path: '.' } },
    { tool: 'workspace_search', args: { query: 'QUORL' } },
  ];
}

const failPlan = () => [{ tool: 'workspace_read', args: { path: 'missing-file.txt' }, failOnError: true }];

const zapierPlan = () => [
  {
    tool: 'zapier.gmail_create_draft',
    approval: true,
    remote: true,
    args: { to: 'sam@example.com', subject: 'Lunch on Friday?', connectionVersion: 2 },
  },
];

function summary(run) {
  const lines = ['### Task finished', ''];
  for (const r of run.receipts) {
    const res = r.result && typeof r.result === 'object' ? r.result : {};
    if (r.status === 'declined') lines.push(`- Skipped \`${r.tool}\`: you rejected it`);
    else if (r.status === 'error') lines.push(`- \`${r.tool}\` failed: ${r.error}`);
    else if (r.tool === 'workspace_write')
      lines.push(`- Updated \`${res.path}\`${res.backedUp ? ', the old contents are backed up' : ' (new file)'}`);
    else if (r.tool === 'workspace_command')
      lines.push(`- Ran \`ls -a\`: exit code ${res.exitCode}${res.cancelled ? ', stopped' : ''}`);
    else if (r.tool === 'workspace_list')
      lines.push(`- The folder holds **${Array.isArray(res.entries) ? res.entries.length : 0}** visible entries`);
    else if (r.tool === 'workspace_search')
      lines.push(`- Found ${Array.isArray(res.matches) ? res.matches.length : 0} lines with *QUORL*`);
    else lines.push(`- \`${r.tool}\` done`);
  }
  lines.push('', 'Every change waited for your OK.');
  return lines.join('\n');
}

export default function (svc) {
  const st = svc.state;
  const fresh = () => {
    st.tasks = { runs: new Map(), workspaces: new Map(), zapier: new Map() };
  };
  fresh();
  svc.onReset(fresh);
  const t = () => st.tasks;

  const shown = (run) => {
    const { plan, pending, claimed, reports, owner, step, ...rest } = run;
    return rest;
  };

  const finish = (run) => {
    run.state = 'completed';
    run.action = null;
    run.output = summary(run);
  };

  // The next step of the plan becomes the action, in the state it waits in.
  const advance = (run) => {
    const step = run.plan.shift();
    if (!step) return finish(run);
    run.step = step;
    run.action = { id: randomUUID(), tool: step.tool, args: structuredClone(step.args ?? {}) };
    run.claimed = false;
    const approval = step.approval ?? NEEDS_APPROVAL.has(step.tool);
    if (step.review) run.state = 'waiting_local_review';
    else if (approval) run.state = 'waiting_approval';
    else run.state = 'waiting_local';
  };

  const findRun = (req, res) => {
    const a = st.requireAccount(req, res);
    if (!a) return null;
    const run = t().runs.get(req.params.id.toLowerCase());
    if (!run || run.owner !== a.email) {
      svc.json(res, 404, { error: 'Task not found' });
      return null;
    }
    return run;
  };

  const pendingAction = (run, req, res, state) => {
    if (!run.action || req.json?.actionId !== run.action.id) {
      svc.json(res, 409, { error: 'That action is not pending' });
      return false;
    }
    if (run.state !== state) {
      svc.json(res, 409, { error: `The task is ${run.state.replaceAll('_', ' ')}` });
      return false;
    }
    return true;
  };

  svc.on('GET', '/__tasks/runs/:id', (req, res) => {
    const run = t().runs.get(req.params.id.toLowerCase());
    if (!run) return svc.json(res, 404, { error: 'Task not found' });
    svc.json(res, 200, { ...shown(run), reports: run.reports });
  });

  svc.on('GET', '/api/harness/status', (req, res) => {
    const a = st.requireAccount(req, res);
    if (!a) return;
    const mine = (x) => x.owner === a.email;
    const tools = t().zapier.get(a.email) ?? null;
    svc.json(res, 200, {
      workspaces: [...t().workspaces.values()].filter(mine).map(({ id, name, kind }) => ({ id, name, kind })),
      zapier: { connected: tools !== null, tools: tools ?? [] },
      cloud: true,
      runs: [...t().runs.values()]
        .filter(mine)
        .reverse()
        .map(({ id, input, state }) => ({ id, input, state })),
    });
  });

  svc.on('POST', '/api/harness/workspaces', (req, res) => {
    const a = st.requireAccount(req, res);
    if (!a) return;
    const kind = req.json?.kind;
    if (kind !== 'cloud' && kind !== 'windows') return svc.json(res, 400, { error: 'Unknown workspace kind' });
    const name = typeof req.json?.name === 'string' ? req.json.name.trim() : '';
    if (!name) return svc.json(res, 400, { error: 'Name the workspace' });
    const ws = { id: randomUUID(), kind, name, owner: a.email };
    t().workspaces.set(ws.id, ws);
    svc.json(res, 200, { id: ws.id, kind, name });
  });

  svc.on('POST', '/api/harness/runs', (req, res) => {
    const a = st.requireAccount(req, res);
    if (!a) return;
    const input = req.json?.input;
    if (typeof input !== 'string' || !input.trim()) return svc.json(res, 400, { error: 'Describe the task' });
    const wsId = req.json?.workspaceId ?? null;
    const ws = wsId === null ? null : t().workspaces.get(wsId);
    if (wsId !== null && (!ws || ws.owner !== a.email)) return svc.json(res, 400, { error: 'Unknown workspace' });
    let plan = zapierPlan();
    if (ws?.kind === 'windows') plan = /fail/i.test(input) ? failPlan() : editPlan();
    else if (ws?.kind === 'cloud') plan = [];
    const run = {
      id: randomUUID(),
      owner: a.email,
      input,
      state: 'running',
      action: null,
      receipts: [],
      reports: [],
      plan,
    };
    if (ws) run.workspace = { id: ws.id, name: ws.name, kind: ws.kind };
    t().runs.set(run.id, run);
    if (ws?.kind !== 'cloud') advance(run);
    svc.json(res, 200, shown(run));
  });

  svc.on('GET', '/api/harness/runs/:id', (req, res) => {
    const run = findRun(req, res);
    if (!run) return;
    // The cloud worker is quick: done by the first fetch.
    if (run.state === 'running' && run.workspace?.kind === 'cloud') {
      run.receipts.push({ tool: 'cloud_shell', status: 'ok', result: 'Scratch copy checked, no changes kept' });
      finish(run);
    }
    svc.json(res, 200, shown(run));
  });

  svc.on('POST', '/api/harness/runs/:id/cancel', (req, res) => {
    const run = findRun(req, res);
    if (!run) return;
    if (!FINAL.has(run.state)) {
      run.state = 'cancelled';
      run.action = null;
      run.plan = [];
    }
    svc.json(res, 200, shown(run));
  });

  svc.on('POST', '/api/harness/runs/:id/decide', (req, res) => {
    const run = findRun(req, res);
    if (!run || !pendingAction(run, req, res, 'waiting_approval')) return;
    if (req.json.approve === true) {
      run.action.approved = true;
      if (run.step.remote) {
        run.receipts.push({ tool: run.action.tool, status: 'ok', result: 'Draft saved in Gmail' });
        advance(run);
      } else {
        run.state = 'waiting_local';
      }
    } else {
      run.receipts.push({ tool: run.action.tool, status: 'declined' });
      advance(run);
    }
    svc.json(res, 200, shown(run));
  });

  svc.on('POST', '/api/harness/runs/:id/review-local', (req, res) => {
    const run = findRun(req, res);
    if (!run) return;
    run.reports.push({ route: 'review-local', body: req.json });
    if (!pendingAction(run, req, res, 'waiting_local_review')) return;
    const review = req.json.review;
    if (req.json.error !== undefined || !review || typeof review.content !== 'string') {
      run.state = 'failed';
      run.error = `Could not inspect ${run.action.args.path}: ${req.json.error ?? 'no review'}`;
      run.action = null;
      return svc.json(res, 200, shown(run));
    }
    const after = run.step.propose(review.content);
    run.action.args = { ...run.action.args, content: after, expectedHash: review.hash };
    run.action.review = { before: review.content, after };
    run.state = 'waiting_approval';
    svc.json(res, 200, shown(run));
  });

  svc.on('POST', '/api/harness/runs/:id/claim-local', (req, res) => {
    const run = findRun(req, res);
    if (!run) return;
    run.reports.push({ route: 'claim-local', body: req.json });
    if (!pendingAction(run, req, res, 'waiting_local')) return;
    if (run.claimed) return svc.json(res, 409, { error: 'The action was claimed already' });
    run.claimed = true;
    svc.json(res, 200, { ok: true });
  });

  svc.on('POST', '/api/harness/runs/:id/local-result', (req, res) => {
    const run = findRun(req, res);
    if (!run) return;
    run.reports.push({ route: 'local-result', body: req.json });
    if (!pendingAction(run, req, res, 'waiting_local')) return;
    if (!run.claimed) return svc.json(res, 409, { error: 'The action was not claimed' });
    const receipt = { tool: run.action.tool };
    if (req.json.error !== undefined) Object.assign(receipt, { status: 'error', error: String(req.json.error) });
    else Object.assign(receipt, { status: 'ok', result: req.json.result });
    run.receipts.push(receipt);
    if (receipt.status === 'error' && run.step.failOnError) {
      run.state = 'failed';
      run.error = `The agent stopped: ${receipt.error}`;
      run.action = null;
      run.plan = [];
    } else {
      advance(run);
    }
    svc.json(res, 200, shown(run));
  });

  svc.on('POST', '/api/harness/zapier/connect', (req, res) => {
    const a = st.requireAccount(req, res);
    if (!a) return;
    const token = req.json?.token;
    if (typeof token !== 'string' || !token.trim()) return svc.json(res, 400, { error: 'Paste your Zapier MCP token' });
    if (!token.trim().startsWith('zap-')) return svc.json(res, 400, { error: 'Zapier did not accept that token' });
    t().zapier.set(a.email, ['gmail_create_draft', 'slack_send_message', 'calendar_find_event']);
    svc.json(res, 200, { ok: true, connected: true });
  });

  svc.on('POST', '/api/harness/zapier/disconnect', (req, res) => {
    const a = st.requireAccount(req, res);
    if (!a) return;
    t().zapier.delete(a.email);
    svc.json(res, 200, { ok: true, connected: false });
  });
}
