// The agent harness of the stand-in, playing whole tasks as the task screen
// sees them: the status, runs that walk a plan of steps and wait for the
// desktop, decisions, cancel, cloud workspaces and the Zapier connection.
//
// A run walks a plan, a list of steps {tool, args, review?, approval?}:
//   review: true    the run first waits in "waiting_local_review" for
//                   review-local of args.path; the reviewed text becomes the
//                   action's review {before, after} (after: the step's
//                   propose(before), else args.content) and its
//                   args.expectedHash; then it waits for approval
//   approval: true  (write and command steps by default) the run waits in
//                   "waiting_approval" until decide approves it; the action
//                   then carries "approved": true
//   then            "waiting_local" until claim-local and local-result
//   remote: true    an approved step that the service carries out itself
//   failOnError     a failed local result fails the run
// After the last step the run is "completed" with a Markdown report. Every
// receipt has a status: "ok", "error" or "declined".
//
// What a started run does, unless a plan was scripted:
//   a folder of the desktop (kind "windows"):
//     text containing "fail"  reads missing-file.txt, which the desktop reports
//                             as not found: the run fails
//     any other text          adds a line to NOTES.md (review, approval, write),
//                             runs `ls -a` (approval), lists the folder and
//                             searches it for "QUORL"
//   a cloud workspace        completes at its first fetch
//   no workspace             a Zapier e-mail draft waits for approval
//
// Scripting (control routes, logged like any request; tests filter "/__"):
//   POST /__harness/plan  {"plan": [steps]}   the plan of folder runs started
//                         later (reset: the task chosen by the text again)
//   POST /__harness/run   {run fields, "plan"?} puts a run as given (any
//                         members, any types) and answers it; an "id" is
//                         made when missing
//   POST /__harness/status {…}                the status answer
//   GET  /__harness/runs/:id                  the run with its reports
// Every review-local, claim-local and local-result body is kept in the run's
// "reports" (and in the request log).

import {randomUUID} from 'node:crypto';

const FINAL = new Set(['completed', 'failed', 'cancelled']);
const NEEDS_APPROVAL = new Set(['workspace_write', 'workspace_command']);
const NOTE_LINE = '- Reviewed with QUORL: the task screen works offline.\n';
const ZAPIER_TOOLS = ['gmail_create_draft', 'slack_send_message', 'calendar_find_event'];

const editPlan = () =>
    [{
      tool: 'workspace_write',
      review: true,
      args: {path: 'NOTES.md'},
      propose: (before) =>
          (before === '' ? `# Notes\n\n${NOTE_LINE}` :
                           `${before.replace(/\n?$/, '\n')}${NOTE_LINE}`),
    },
     {tool: 'workspace_command', args: {executable: 'ls', arguments: ['-a']}},
     {tool: 'workspace_list', args: {path: '.'}},
     {tool: 'workspace_search', args: {query: 'QUORL'}},
];

const failPlan =
    () => [{tool: 'workspace_read', args: {path: 'missing-file.txt'}, failOnError: true}];

const zapierPlan = () =>
    [{
      tool: 'zapier.gmail_create_draft',
      approval: true,
      remote: true,
      args: {to: 'sam@example.com', subject: 'Lunch on Friday?', connectionVersion: 2},
    },
];

function report(run) {
  const lines = ['### Task finished', ''];
  for (const r of run.receipts) {
    const res = r.result && typeof r.result === 'object' ? r.result : {};
    if (r.status === 'declined')
      lines.push(`- Skipped \`${r.tool}\`: you rejected it`);
    else if (r.status === 'error')
      lines.push(`- \`${r.tool}\` failed: ${r.error}`);
    else if (r.tool === 'workspace_write')
      lines.push(`- Updated \`${res.path}\`${
          res.backedUp ? ', the old contents are backed up' : ' (new file)'}`);
    else if (r.tool === 'workspace_command')
      lines.push(`- Ran \`ls -a\`: exit code ${res.exitCode}${res.cancelled ? ', stopped' : ''}`);
    else if (r.tool === 'workspace_list')
      lines.push(`- The folder holds **${
          Array.isArray(res.entries) ? res.entries.length : 0}** visible entries`);
    else if (r.tool === 'workspace_search')
      lines.push(
          `- Found ${Array.isArray(res.matches) ? res.matches.length : 0} lines with *QUORL*`);
    else
      lines.push(`- \`${r.tool}\` done`);
  }
  lines.push('', 'Every change waited for your OK.');
  return lines.join('\n');
}

export default function(svc) {
  const st = svc.state;
  const fresh = () => {
    st.harness = {
      runs: new Map(),
      workspaces: new Map(),
      plan: null,
      status: null,
      zapier: new Map(),  // account email → enabled tools
    };
  };
  fresh();
  svc.onReset(fresh);
  const h = () => st.harness;

  const publicRun = (run) => {
    const {plan, pending, claimed, reports, owner, step, ...shown} = run;
    return shown;
  };

  const finish = (run) => {
    run.state = 'completed';
    run.action = null;
    run.output = run.output ?? report(run);
  };

  // The run's next step becomes its action, in the state that step waits in.
  const advance = (run) => {
    const step = run.plan?.shift();
    if (!step) return finish(run);
    const approval = step.approval ?? NEEDS_APPROVAL.has(step.tool);
    run.step = step;
    run.action =
        {id: randomUUID(), tool: step.tool, args: structuredClone(step.args ?? {}), review: null};
    run.pending = {review: Boolean(step.review), approval};
    run.claimed = false;
    if (step.review)
      run.state = 'waiting_local_review';
    else if (approval)
      run.state = 'waiting_approval';
    else
      run.state = 'waiting_local';
  };

  const fail = (run, error) => {
    run.state = 'failed';
    run.error = error;
    run.action = null;
    run.plan = [];
  };

  const findRun = (req, res) => {
    const a = st.requireAccount(req, res);
    if (!a) return null;
    const run = h().runs.get(req.params.id.toLowerCase());
    if (!run || (run.owner && run.owner !== a.email)) {
      svc.json(res, 404, {error: 'Task not found'});
      return null;
    }
    return run;
  };

  const sameAction = (run, req, res) => {
    if (!run.action || req.json?.actionId !== run.action.id) {
      svc.json(res, 409, {error: 'That action is not pending'});
      return false;
    }
    return true;
  };

  // Control routes.
  svc.on('POST', '/__harness/plan', (req, res) => {
    h().plan = Array.isArray(req.json?.plan) ? req.json.plan : null;
    svc.json(res, 200, {ok: true});
  });
  svc.on('POST', '/__harness/run', (req, res) => {
    const {plan, ...fields} = req.json ?? {};
    const run = {
      id: randomUUID(),
      receipts: [],
      error: null,
      ...fields,
      reports: [],
      plan: Array.isArray(plan) ? [...plan] : []
    };
    if (run.pending === undefined) run.pending = {review: false, approval: false};
    if (typeof run.id === 'string') h().runs.set(run.id.toLowerCase(), run);
    svc.json(res, 200, publicRun(run));
  });
  svc.on('POST', '/__harness/status', (req, res) => {
    h().status = req.json ?? null;
    svc.json(res, 200, {ok: true});
  });
  svc.on('GET', '/__harness/runs/:id', (req, res) => {
    const run = h().runs.get(req.params.id.toLowerCase());
    if (!run) return svc.json(res, 404, {error: 'Task not found'});
    svc.json(res, 200, {...publicRun(run), reports: run.reports});
  });

  // Service routes.
  svc.on('GET', '/api/harness/status', (req, res) => {
    const a = st.requireAccount(req, res);
    if (!a) return;
    if (h().status) return svc.json(res, 200, h().status);
    const mine = (x) => x.owner === a.email;
    const tools = h().zapier.get(a.email) ?? null;
    svc.json(res, 200, {
      workspaces:
          [...h().workspaces.values()].filter(mine).map(({id, name, kind}) => ({id, name, kind})),
      zapier: {connected: tools !== null, tools: tools ?? []},
      cloud: true,
      // Newest first, as the service lists them.
      runs: [...h().runs.values()].filter(mine).reverse().map(
          ({id, input, state}) => ({id, input, state})),
    });
  });

  svc.on('POST', '/api/harness/workspaces', (req, res) => {
    const a = st.requireAccount(req, res);
    if (!a) return;
    const kind = req.json?.kind;
    if (kind !== 'cloud' && kind !== 'windows')
      return svc.json(res, 400, {error: 'Unknown workspace kind'});
    const ws = {id: randomUUID(), kind, name: String(req.json?.name ?? '')};
    h().workspaces.set(ws.id, {...ws, owner: a.email});
    svc.json(res, 200, ws);
  });

  svc.on('POST', '/api/harness/runs', (req, res) => {
    const a = st.requireAccount(req, res);
    if (!a) return;
    const wsId = req.json?.workspaceId ?? null;
    const ws = wsId === null ? null : h().workspaces.get(wsId);
    if (wsId !== null && (!ws || ws.owner !== a.email))
      return svc.json(res, 400, {error: 'Choose a workspace first'});
    const input = String(req.json?.input ?? '');
    let plan = zapierPlan();
    if (ws?.kind === 'windows')
      plan = h().plan ? structuredClone(h().plan) : /fail/i.test(input) ? failPlan() : editPlan();
    else if (ws?.kind === 'cloud')
      plan = [];
    const run = {
      id: randomUUID(),
      owner: a.email,
      input,
      state: 'running',
      action: null,
      receipts: [],
      error: null,
      reports: [],
      plan,
    };
    if (ws) run.workspace = {id: ws.id, kind: ws.kind, name: ws.name};
    h().runs.set(run.id, run);
    // The cloud worker needs no step of the desktop: it is done by the first fetch.
    if (ws?.kind !== 'cloud') advance(run);
    svc.json(res, 200, publicRun(run));
  });

  svc.on('GET', '/api/harness/runs/:id', (req, res) => {
    const run = findRun(req, res);
    if (!run) return;
    if (run.state === 'running' && run.workspace?.kind === 'cloud' && run.owner) {
      run.receipts.push(
          {tool: 'cloud_shell', status: 'ok', result: 'Scratch copy checked, no changes kept'});
      finish(run);
    }
    svc.json(res, 200, publicRun(run));
  });

  svc.on('POST', '/api/harness/runs/:id/cancel', (req, res) => {
    const run = findRun(req, res);
    if (!run) return;
    if (!FINAL.has(run.state)) {
      run.state = 'cancelled';
      run.action = null;
      run.plan = [];
    }
    svc.json(res, 200, publicRun(run));
  });

  svc.on('POST', '/api/harness/runs/:id/decide', (req, res) => {
    const run = findRun(req, res);
    if (!run || !sameAction(run, req, res)) return;
    if (run.state !== 'waiting_approval') return svc.json(res, 409, {error: 'Nothing to decide'});
    const receipt = {actionId: run.action.id, tool: run.action.tool};
    if (req.json?.approve !== true) {
      run.receipts.push({...receipt, status: 'declined', declined: true});
      advance(run);
    } else if (run.step?.remote) {
      run.action.approved = true;
      run.receipts.push({...receipt, status: 'ok', result: 'Draft saved in Gmail'});
      advance(run);
    } else {
      run.action.approved = true;
      run.state = 'waiting_local';
    }
    svc.json(res, 200, publicRun(run));
  });

  svc.on('POST', '/api/harness/runs/:id/review-local', (req, res) => {
    const run = findRun(req, res);
    if (!run) return;
    run.reports.push({route: 'review-local', body: req.json});
    if (!sameAction(run, req, res)) return;
    if (run.state !== 'waiting_local_review')
      return svc.json(res, 409, {error: 'No review is pending'});
    const review = req.json.review;
    if (req.json.error !== undefined || !review || typeof review !== 'object') {
      fail(run, `Could not inspect ${run.action.args?.path}: ${req.json.error ?? 'no review'}`);
      return svc.json(res, 200, publicRun(run));
    }
    const before = String(review.content ?? '');
    const after =
        run.step?.propose ? run.step.propose(before) : String(run.action.args?.content ?? '');
    run.action.args = {...run.action.args, content: after, expectedHash: review.hash};
    run.action.review = {before, after};
    run.state = run.pending?.approval ? 'waiting_approval' : 'waiting_local';
    svc.json(res, 200, publicRun(run));
  });

  svc.on('POST', '/api/harness/runs/:id/claim-local', (req, res) => {
    const run = findRun(req, res);
    if (!run) return;
    run.reports.push({route: 'claim-local', body: req.json});
    if (!sameAction(run, req, res)) return;
    if (run.state !== 'waiting_local')
      return svc.json(res, 409, {error: 'The action is not waiting for the desktop'});
    if (run.claimed) return svc.json(res, 409, {error: 'The action was claimed already'});
    run.claimed = true;
    svc.json(res, 200, {ok: true});
  });

  svc.on('POST', '/api/harness/runs/:id/local-result', (req, res) => {
    const run = findRun(req, res);
    if (!run) return;
    run.reports.push({route: 'local-result', body: req.json});
    if (!sameAction(run, req, res)) return;
    if (!run.claimed) return svc.json(res, 409, {error: 'The action was not claimed'});
    const receipt = {actionId: run.action.id, tool: run.action.tool};
    if (req.json.error !== undefined)
      Object.assign(receipt, {status: 'error', error: String(req.json.error)});
    else
      Object.assign(receipt, {status: 'ok', result: req.json.result});
    run.receipts.push(receipt);
    if (receipt.status === 'error' && run.step?.failOnError)
      fail(run, `The agent stopped: ${receipt.error}`);
    else
      advance(run);
    svc.json(res, 200, publicRun(run));
  });

  svc.on('POST', '/api/harness/zapier/connect', (req, res) => {
    const a = st.requireAccount(req, res);
    if (!a) return;
    if (typeof req.json?.token !== 'string' || !req.json.token)
      return svc.json(res, 400, {error: 'Paste your Zapier MCP token'});
    h().zapier.set(a.email, ZAPIER_TOOLS);
    svc.json(res, 200, {ok: true, connected: true});
  });

  svc.on('POST', '/api/harness/zapier/disconnect', (req, res) => {
    const a = st.requireAccount(req, res);
    if (!a) return;
    h().zapier.delete(a.email);
    svc.json(res, 200, {ok: true, connected: false});
  });
}
