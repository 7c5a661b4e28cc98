// End to end in the real program window under the X display: a whole local
// task. Sign in, open Tasks, choose a folder in the real GTK folder chooser,
// start a task, review the proposed change, approve it once and answer Yes in
// the real approval dialog (the first time only after a slow user's pause),
// then a command step, and a second task cancelled.
// Checked on disk: the file's new contents and the backup of the old ones.
// Driven with the keyboard through xdotool against the stand-in; each step
// waits on what a screen reader sees of the window and its dialogs.
//
//   node --test tests/e2e_page/local_task.test.mjs   (MV_APP: the program binary)
//   MV_SHOTS=dir  also writes tasks-review.png and tasks-output.png there
import assert from 'node:assert/strict';
import {
  copyFileSync,
  existsSync,
  mkdirSync,
  readdirSync,
  readFileSync,
  writeFileSync
} from 'node:fs';
import {join} from 'node:path';
import {test} from 'node:test';

import {APP, eventually, run, startApp, startStandin, tempHome, Window} from './real_window.mjs';

const CHOOSER = '^Choose the folder Marrowvale AI may work in$';
const APPROVAL = '^Marrowvale AI \u2014 approve action$';
const OLD_NOTES = '# Notes\n\n- Ask Sam about the QUORL demo\n';
const NEW_NOTES = `${OLD_NOTES}- Reviewed with QUORL: the task screen works offline.\n`;
const home = tempHome('mv-e2e-tasks-');
// Longer than the web engine lets an idle page's script context live (about
// 10 s): the answer of a slow approval must still reach the page.
const SLOW_USER_MS = 13000;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The helper process's dialogs belong to the program's own window, under the
// program's class: the shell handed its window over.
async function expectOwnedBy(dialog, win) {
  const props = await run('xprop', ['-id', dialog.id, 'WM_TRANSIENT_FOR', 'WM_CLASS']);
  const main = Number(win.id).toString(16);
  assert.match(props, new RegExp(`WM_TRANSIENT_FOR\\(WINDOW\\): window id # 0x${main}\\b`));
  assert.match(props, /WM_CLASS\(STRING\) = "com\.marrowvaleai\.app", "com\.marrowvaleai\.app"/);
}

test('a whole local task in the real window, with the real dialogs', async () => {
  assert.ok(existsSync(APP), `program not built: ${APP}`);
  assert.ok(process.env.DISPLAY, 'needs an X display');
  const project = join(home, 'project');
  mkdirSync(join(project, 'src'), {recursive: true});
  writeFileSync(join(project, 'NOTES.md'), OLD_NOTES);
  writeFileSync(join(project, 'src', 'main.c'), 'int main(void) { return 0; }\n');
  const svc = await startStandin();
  const app = await startApp(home, svc.base);
  const log = async () => (await svc.requests()).filter((r) => !r.path.startsWith('/__'));
  const count = async (method, pattern) =>
      (await log()).filter((r) => r.method === method && pattern.test(r.path)).length;
  const reach = (what, method, pattern, n = 1) =>
      eventually(what, async () => (await count(method, pattern)) >= n);

  // Sign in: a dev.test address is signed in at once.
  await reach('the page start', 'GET', /^\/api\/auth\/config$/);
  const win = await Window.find(app);
  await win.sees('push button', 'Send sign-in link');
  await win.focus('entry', 'Email');
  await win.type('ada@dev.test');
  await win.press('push button', 'Send sign-in link');
  await reach('the main screen', 'GET', /^\/api\/approvals$/);
  await reach('the first task poll', 'GET', /^\/api\/harness\/status$/);

  await win.press('push button', 'Tasks');
  await win.sees('push button', 'Choose Linux folder');
  await win.press('push button', 'Choose Linux folder');
  const chooser = await Window.find(app, CHOOSER);
  await expectOwnedBy(chooser, win);
  await chooser.keys('alt+Home', 'ctrl+l');
  await chooser.type(project);
  // Delete drops the chooser's inline completion; alt+s is its Select button.
  await chooser.keys('Delete', 'alt+s');
  await reach('the folder registration', 'POST', /^\/api\/harness\/workspaces$/);
  const registration = (await log()).find((r) => r.path === '/api/harness/workspaces');
  assert.deepEqual(JSON.parse(registration.body), {kind: 'windows', name: 'project'});
  await reach('the refresh after the choice', 'GET', /^\/api\/harness\/status$/, 2);
  await win.sees('combo box', /^Workspace project\b/);

  // Describe the task and start it.
  await win.focus('entry', 'What should QUORL do?');
  await win.type('Tidy the notes');
  await win.press('push button', 'Start task');
  await reach('the start', 'POST', /^\/api\/harness\/runs$/);
  const start = (await log()).find((r) => r.method === 'POST' && r.path === '/api/harness/runs');
  assert.equal(JSON.parse(start.body).input, 'Tidy the notes');
  assert.equal(typeof JSON.parse(start.body).workspaceId, 'string');
  const runs = /^\/api\/harness\/runs\/([0-9a-f-]{36})$/;
  const id = await eventually('the first fetch of the run', async () => {
    const got = (await log()).find((r) => r.method === 'GET' && runs.test(r.path));
    return got && runs.exec(got.path)[1];
  });

  // The desktop inspects NOTES.md; the next poll shows the review box.
  await reach('the review report', 'POST', /\/review-local$/);
  await win.screen.showsText(/^workspace_write\b[^]*PROPOSED/);
  const shot = async (name) => {
    const path = join(home, name);
    await win.shot(path);
    if (process.env.MV_SHOTS) {
      mkdirSync(process.env.MV_SHOTS, {recursive: true});
      copyFileSync(path, join(process.env.MV_SHOTS, name));
    }
  };

  // Approve once, then Yes in the prompt. The focus scrolls the whole review
  // box into view first.
  const approve = async (n, name, pause = 0) => {
    await win.sees('push button', /^Approve once /);
    await win.focus('push button', /^Approve once /);
    if (name) await shot(name);
    await win.keys('Return');
    await reach(`decision ${n}`, 'POST', /\/decide$/, n);
    const prompt = await Window.find(app, APPROVAL);
    await expectOwnedBy(prompt, win);
    await sleep(pause);
    await prompt.keys('alt+y');
  };
  await approve(1, 'tasks-review.png', SLOW_USER_MS);
  await reach('the write', 'POST', /\/local-result$/, 1);
  assert.equal(readFileSync(join(project, 'NOTES.md'), 'utf8'), NEW_NOTES);
  const backups = join(
      home, 'data', 'com.marrowvaleai.app', 'workspace-backups',
      JSON.parse(start.body).workspaceId);
  const saved = readdirSync(backups);
  assert.equal(saved.length, 1);
  assert.match(saved[0], /^[0-9a-f]{64}-\d+\.bak$/);
  assert.equal(readFileSync(join(backups, saved[0]), 'utf8'), OLD_NOTES);

  // The command step waits for approval too; then the listing and the search run alone.
  await win.screen.showsText(/^workspace_command\b/);
  await approve(2);
  await eventually('the task completed', async () => (await svc.runOf(id)).state === 'completed');
  const done = await svc.runOf(id);
  assert.deepEqual(done.receipts.map((r) => [r.tool, r.status]), [
    ['workspace_write', 'ok'], ['workspace_command', 'ok'], ['workspace_list', 'ok'],
    ['workspace_search', 'ok']
  ]);
  const command = done.receipts[1].result;
  assert.equal(command.exitCode, 0);
  assert.match(command.output, /NOTES\.md/);
  assert.deepEqual(done.receipts[2].result.entries.map((e) => e.name).sort(), ['NOTES.md', 'src']);
  assert.ok(done.receipts[3].result.matches.some((m) => m.path === 'NOTES.md'));
  // Focus on the receipts' summary, just below the output.
  await win.sees(null, 'Tool receipts');
  await win.focus(null, 'Tool receipts');
  await shot('tasks-output.png');

  // A second task, stopped while its change waits for review.
  await win.focus('entry', 'What should QUORL do?', 'shift+Tab');
  await win.keys('ctrl+a');
  await win.type('Another pass');
  await win.press('push button', 'Start task');
  await reach('the second start', 'POST', /^\/api\/harness\/runs$/, 2);
  await reach('the second review report', 'POST', /\/review-local$/, 2);
  const second = (await svc.requests()).filter((r) => r.path.endsWith('/review-local')).at(-1);
  const secondId = second.path.split('/')[4];
  await eventually(
      'the second review', async () => (await svc.runOf(secondId)).state === 'waiting_approval');
  await win.screen.showsText(/^workspace_write\b[^]*PROPOSED/);
  await win.press('push button', 'Stop task', 'shift+Tab');
  await reach('the cancel', 'POST', /\/cancel$/);
  assert.equal((await svc.runOf(secondId)).state, 'cancelled');
  assert.equal(readFileSync(join(project, 'NOTES.md'), 'utf8'), NEW_NOTES);
  assert.equal(readdirSync(backups).length, 1);

  // Still running after all of it: the slow answer did not bring it down.
  assert.equal(app.exitCode, null);
  assert.equal(app.signalCode, null);
  app.kill('SIGTERM');
});
