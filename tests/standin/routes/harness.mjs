// The agent harness of the stand-in: status, task runs, workspaces and the
// Zapier MCP connection, with runs that wait for the desktop.
//
// A run walks a plan, a list of steps {tool, args, review?, approval?}:
//   review: true    the run first waits in "waiting_local_review" for
//                   review-local of args.path, then in "waiting_approval"
//   approval: true  (write and command steps by default) the run waits in
//                   "waiting_approval" until decide approves it; the action
//                   then carries "approved": true
//   then            "waiting_local" until claim-local and local-result
// After the last step the run is "completed". A cloud workspace's run has no
// local steps.
//
// Scripting (control routes, logged like any request; tests filter "/__"):
//   POST /__harness/plan  {"plan": [steps]}   the plan of runs started later
//                         (default: list the folder, then read README.md)
//   POST /__harness/run   {run fields, "plan"?} puts a run as given (any
//                         members, any types) and answers it; an "id" is
//                         made when missing
//   POST /__harness/status {…}                the status answer
//   GET  /__harness/runs/:id                  the run with its reports
// Every review-local, claim-local and local-result body is kept in the run's
// "reports" (and in the request log).

import { randomUUID } from 'node:crypto';

const defaultPlan = () => [
  { tool: 'workspace_list', args: { path: '.' } },
  { tool: 'workspace_read', args: { path: 'README.md' } },
];

const NEEDS_APPROVAL = new Set(['workspace_write', 'workspace_command']);

export default function (svc) {
  const st = svc.state;
  const fresh = () => {
    st.harness = {
      runs: new Map(),
      workspaces: new Map(),
      plan: defaultPlan(),
      status: null,
      zapier: false,
    };
  };
  fresh();
  svc.onReset(fresh);
  const h = () => st.harness;

  // The run's next step becomes its action, in the state that step waits in.
  const advance = (run) => {
    const step = run.plan?.shift();
    if (!step) {
      run.state = 'completed';
      run.action = null;
      run.output = run.output ?? 'Done.';
      return;
    }
    const approval = step.approval ?? NEEDS_APPROVAL.has(step.tool);
    run.action = { id: randomUUID(), tool: step.tool, args: step.args ?? {}, review: null };
    run.pending = { review: Boolean(step.review), approval };
    run.claimed = false;
    if (step.review) run.state = 'waiting_local_review';
    else if (approval) run.state = 'waiting_approval';
    else run.state = 'waiting_local';
  };

  const publicRun = (run) => {
    const { plan, pending, claimed, reports, owner, ...shown } = run;
    return shown;
  };

  const findRun = (req, res) => {
    const a = st.requireAccount(req, res);
    if (!a) return null;
    const run = h().runs.get(req.params.id.toLowerCase());
    if (!run || (run.owner && run.owner !== a.email)) {
      svc.json(res, 404, { error: 'Task not found' });
      return null;
    }
    return run;
  };

  const sameAction = (run, req, res) => {
    const actionId = req.json?.actionId;
    if (!run.action || actionId !== run.action.id) {
      svc.json(res, 409, { error: 'That action is not pending' });
      return false;
    }
    return true;
  };

  // Control routes.
  svc.on('POST', '/__harness/plan', (req, res) => {
    h().plan = Array.isArray(req.json?.plan) ? req.json.plan : defaultPlan();
    svc.json(res, 200, { ok: true });
  });
  svc.on('POST', '/__harness/run', (req, res) => {
    const { plan, ...fields } = req.json ?? {};
    const run = { id: randomUUID(), receipts: [], error: null, ...fields, reports: [], plan: Array.isArray(plan) ? [...plan] : [] };
    if (run.pending === undefined) run.pending = { review: false, approval: false };
    if (typeof run.id === 'string') h().runs.set(run.id.toLowerCase(), run);
    svc.json(res, 200, publicRun(run));
  });
  svc.on('POST', '/__harness/status', (req, res) => {
    h().status = req.json ?? null;
    svc.json(res, 200, { ok: true });
  });
  svc.on('GET', '/__harness/runs/:id', (req, res) => {
    const run = h().runs.get(req.params.id.toLowerCase());
    if (!run) return svc.json(res, 404, { error: 'Task not found' });
    svc.json(res, 200, { ...publicRun(run), reports: run.reports });
  });

  // Service routes.
  svc.on('GET', '/api/harness/status', (req, res) => {
    if (!st.requireAccount(req, res)) return;
    svc.json(res, 200, h().status ?? { available: true, zapier: { connected: h().zapier }, runs: h().runs.size });
  });

  svc.on('POST', '/api/harness/workspaces', (req, res) => {
    if (!st.requireAccount(req, res)) return;
    const kind = req.json?.kind;
    if (kind !== 'cloud' && kind !== 'windows') return svc.json(res, 400, { error: 'Unknown workspace kind' });
    const ws = { id: randomUUID(), kind, name: String(req.json?.name ?? '') };
    h().workspaces.set(ws.id, ws);
    svc.json(res, 200, ws);
  });

  svc.on('POST', '/api/harness/runs', (req, res) => {
    const a = st.requireAccount(req, res);
    if (!a) return;
    const ws = h().workspaces.get(req.json?.workspaceId);
    if (!ws) return svc.json(res, 400, { error: 'Choose a workspace first' });
    const run = {
      id: randomUUID(),
      owner: a.email,
      input: String(req.json?.input ?? ''),
      workspace: { id: ws.id, kind: ws.kind, name: ws.name },
      state: 'running',
      action: null,
      receipts: [],
      error: null,
      reports: [],
      plan: ws.kind === 'windows' ? structuredClone(h().plan) : [],
    };
    h().runs.set(run.id, run);
    advance(run);
    svc.json(res, 200, publicRun(run));
  });

  svc.on('GET', '/api/harness/runs/:id', (req, res) => {
    const run = findRun(req, res);
    if (run) svc.json(res, 200, publicRun(run));
  });

  svc.on('POST', '/api/harness/runs/:id/cancel', (req, res) => {
    const run = findRun(req, res);
    if (!run) return;
    run.state = 'cancelled';
    run.action = null;
    run.plan = [];
    svc.json(res, 200, publicRun(run));
  });

  svc.on('POST', '/api/harness/runs/:id/decide', (req, res) => {
    const run = findRun(req, res);
    if (!run || !sameAction(run, req, res)) return;
    if (run.state !== 'waiting_approval') return svc.json(res, 409, { error: 'Nothing to decide' });
    if (req.json?.approve === true) {
      run.action.approved = true;
      run.state = 'waiting_local';
    } else {
      run.receipts.push({ actionId: run.action.id, tool: run.action.tool, declined: true });
      advance(run);
    }
    svc.json(res, 200, publicRun(run));
  });

  svc.on('POST', '/api/harness/runs/:id/review-local', (req, res) => {
    const run = findRun(req, res);
    if (!run) return;
    run.reports.push({ route: 'review-local', body: req.json });
    if (!sameAction(run, req, res)) return;
    if (run.state !== 'waiting_local_review') return svc.json(res, 409, { error: 'No review is pending' });
    run.action.review = req.json.review ?? null;
    if (req.json.error !== undefined) {
      run.error = req.json.error;
      run.state = 'failed';
      run.action = null;
    } else {
      run.state = run.pending?.approval ? 'waiting_approval' : 'waiting_local';
    }
    svc.json(res, 200, publicRun(run));
  });

  svc.on('POST', '/api/harness/runs/:id/claim-local', (req, res) => {
    const run = findRun(req, res);
    if (!run) return;
    run.reports.push({ route: 'claim-local', body: req.json });
    if (!sameAction(run, req, res)) return;
    if (run.state !== 'waiting_local') return svc.json(res, 409, { error: 'The action is not waiting for the desktop' });
    if (run.claimed) return svc.json(res, 409, { error: 'The action was claimed already' });
    run.claimed = true;
    svc.json(res, 200, { ok: true });
  });

  svc.on('POST', '/api/harness/runs/:id/local-result', (req, res) => {
    const run = findRun(req, res);
    if (!run) return;
    run.reports.push({ route: 'local-result', body: req.json });
    if (!sameAction(run, req, res)) return;
    if (!run.claimed) return svc.json(res, 409, { error: 'The action was not claimed' });
    const receipt = { actionId: run.action.id, tool: run.action.tool };
    if (req.json.error !== undefined) receipt.error = req.json.error;
    else receipt.result = req.json.result;
    run.receipts.push(receipt);
    advance(run);
    svc.json(res, 200, publicRun(run));
  });

  svc.on('POST', '/api/harness/zapier/connect', (req, res) => {
    if (!st.requireAccount(req, res)) return;
    if (typeof req.json?.token !== 'string' || !req.json.token) return svc.json(res, 400, { error: 'Paste your Zapier MCP token' });
    h().zapier = true;
    svc.json(res, 200, { ok: true, connected: true });
  });

  svc.on('POST', '/api/harness/zapier/disconnect', (req, res) => {
    if (!st.requireAccount(req, res)) return;
    h().zapier = false;
    svc.json(res, 200, { ok: true, connected: false });
  });
}
