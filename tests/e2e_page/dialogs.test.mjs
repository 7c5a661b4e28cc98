// End to end in the real program window under the X display: the page's own
// confirm shows as the program's dialog, modal to the window; and a late
// service answer about an earlier task does not take the screen from the task
// started meanwhile. Driven with the keyboard through xdotool against the
// stand-in; each step waits on what a screen reader sees.
//
//   node --test tests/e2e_page/dialogs.test.mjs   (MV_APP: the program binary)
import assert from 'node:assert/strict';
import {existsSync} from 'node:fs';
import {test} from 'node:test';

import {APP, eventually, run, startApp, startStandin, tempHome, Window} from './real_window.mjs';

// One home per program started: each holds that program's D-Bus session.
const home = tempHome('mv-e2e-dialogs-');
const lateHome = tempHome('mv-e2e-late-');
const post = (svc, path, body) => fetch(svc.base + path, {
  method: 'POST',
  headers: {'content-type': 'application/json'},
  body: JSON.stringify(body),
});

// Signs in with an address the stand-in signs in at once.
async function signIn(app, svc, email) {
  await svc.seen('GET /api/auth/config');
  const win = await Window.find(app);
  await win.sees('push button', 'Send sign-in link');
  await win.focus('entry', 'Email');
  await win.type(email);
  await win.keys('Return');
  await win.sees('push button', 'Settings');
  return win;
}

// The program's top-level windows named like it, besides the main one.
async function otherWindows(main) {
  const out = await run('xdotool', [
                'search', '--onlyvisible', '--name', '^Marrowvale AI$'
              ]).catch(() => '');
  return out.split('\n').filter((id) => id && id !== main.id);
}

test('a confirm of the page is the program\'s own dialog, modal to its window', async () => {
  assert.ok(existsSync(APP), `program not built: ${APP}`);
  assert.ok(process.env.DISPLAY, 'needs an X display');
  const svc = await startStandin();
  const app = await startApp(home, svc.base);
  const win = await signIn(app, svc, 'ada@dev.test');
  // Enter in the address field signed in; the focus is in the chat's composer.
  assert.match((await win.screen.focused()).name, /^Message/);

  await win.press('push button', 'Premium models', 'shift+Tab');
  const [id] = await eventually('the confirm dialog', async () => {
    const ids = await otherWindows(win);
    return ids.length === 1 && ids;
  });
  const props = await run('xprop', ['-id', id, 'WM_TRANSIENT_FOR', '_NET_WM_STATE', 'WM_NAME']);
  assert.match(
      props,
      new RegExp(`WM_TRANSIENT_FOR\\(WINDOW\\): window id # 0x${Number(win.id).toString(16)}\\b`));
  assert.match(props, /_NET_WM_STATE_MODAL/);
  assert.match(props, /WM_NAME\(\w+\) = "Marrowvale AI"/);
  const engine = await run('xdotool', ['search', '--name', '^JavaScript']).catch(() => '');
  assert.equal(engine, '', 'the engine\'s own dialog window');

  // Escape answers Cancel: the dialog goes and the page goes on.
  const dialog = new Window(id, null);
  await dialog.keys('Escape');
  await eventually('the dialog to close', async () => (await otherWindows(win)).length === 0);
  await win.press('push button', 'Premium models');
  await eventually('the dialog again', async () => (await otherWindows(win)).length === 1);
  app.kill('SIGTERM');
});

test(
    'a late answer about an earlier task leaves the task started meanwhile on screen', async () => {
      const svc = await startStandin();
      const email = 'bo@dev.test';
      const earlier = await (await post(svc, '/__harness/run', {
                        owner: email,
                        input: 'Earlier task',
                        state: 'completed',
                        output: 'Earlier report'
                      })).json();
      const app = await startApp(lateHome, svc.base);
      const win = await signIn(app, svc, email);
      await win.press('push button', 'Tasks', 'shift+Tab');

      // Task A waits for approval of its draft; its decision is held at the service.
      const started = async (text, n) => {
        await win.focus('entry', 'What should QUORL do?');
        await win.keys('ctrl+a');
        await win.type(text);
        // Taken before the start: the page may fetch the new run before the
        // service's log could be read after it.
        const starts = (await svc.requests())
                           .filter(
                               (r) => r.method === 'GET' &&
                                   /^\/api\/harness\/runs\/[0-9a-f-]{36}$/.test(r.path))
                           .map((r) => r.path.split('/')[4]);
        await win.press('push button', 'Start task');
        await svc.seen('POST /api/harness/runs', n);
        return eventually(`the run of ${text}`, async () => {
          const ids = (await svc.requests())
                          .filter(
                              (r) => r.method === 'GET' &&
                                  /^\/api\/harness\/runs\/[0-9a-f-]{36}$/.test(r.path))
                          .map((r) => r.path.split('/')[4])
                          .filter((x) => !starts.includes(x) && x !== earlier.id);
          return ids[0];
        });
      };
      const a = await started('Draft a note to Sam', 1);
      await win.sees('push button', /^Approve once/);
      await post(
          svc, '/__script',
          {path: `/api/harness/runs/${a}/decide`, method: 'POST', times: 1, fault: {hold: 'late'}});
      await win.press('push button', /^Approve once/);
      await svc.seen(`POST /api/harness/runs/${a}/decide`);

      // Meanwhile: the earlier task from Recent tasks, then task C.
      await win.press(null, 'Recent tasks');
      await win.press('push button', /^Earlier task/);
      await win.screen.showsText(/^Earlier report$/);
      const c = await started('Task C', 2);
      // Its review shows; the buttons wait for the decision still out.
      await eventually(
          'C waiting for approval', async () => (await svc.runOf(c)).state === 'waiting_approval');
      await win.screen.showsText(/^waiting approval$/);

      const fetchesOfA = () => svc.count(`GET /api/harness/runs/${a}`);
      const before = await fetchesOfA();
      await post(svc, '/__release', {hold: 'late'});
      await eventually('A approved', async () => (await svc.runOf(a)).state !== 'waiting_approval');
      const released = await svc.count(`GET /api/harness/runs/${c}`);
      await svc.seen(`GET /api/harness/runs/${c}`, released + 2);
      // Still C's review and state, not A's result; the poll fetches C only.
      await win.sees('push button', /^Approve once/);
      await win.screen.showsText(/^waiting approval$/);
      assert.equal(await fetchesOfA(), before, 'A fetched again after its late answer');
      app.kill('SIGTERM');
    });
