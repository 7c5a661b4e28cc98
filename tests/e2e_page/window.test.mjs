// End to end in the real program window under the X display: start, sign in
// with a pasted link, send a chat message, approve one action, sign out.
// Driven like a user, with the keyboard through xdotool, against the stand-in
// service on 127.0.0.1; each step waits on what a screen reader sees. Needs
// DISPLAY and a D-Bus session (ctest runs under xvfb-run and dbus-run-session).
//
//   node --test tests/e2e_page/window.test.mjs   (MV_APP: the program binary)
//   MV_SHOTS=dir  also writes signin.png and chat.png there
import assert from 'node:assert/strict';
import {copyFileSync, existsSync, mkdirSync, mkdtempSync} from 'node:fs';
import {join} from 'node:path';
import {test} from 'node:test';

import {
  APP,
  eventually,
  signInByLink,
  startApp,
  startStandin,
  tempHome,
  Window
} from './real_window.mjs';

const home = tempHome('mv-e2e-page-');

test('sign in by pasted link, chat, approve, sign out in the real window', async () => {
  assert.ok(existsSync(APP), `program not built: ${APP}`);
  assert.ok(process.env.DISPLAY, 'needs an X display');
  const svc = await startStandin();
  // Apps that cannot be connected render no buttons, so the settings pane
  // holds fewer stops on the way to Sign out.
  await fetch(`${svc.base}/__connect`, {
    method: 'POST',
    headers: {'content-type': 'application/json'},
    body: JSON.stringify({configured: false}),
  });
  const app = await startApp(home, svc.base);

  // Start: the page asks for the sign-in configuration once its scripts run.
  await svc.seen('GET /api/auth/config');
  const win = await Window.find(app);
  assert.deepEqual(await win.size(), [980, 760]);
  const shots = process.env.MV_SHOTS;
  if (shots) mkdirSync(shots, {recursive: true});
  const shotDir = mkdtempSync(join(home, 'shots-'));
  await win.sees('push button', 'Send sign-in link');
  await win.shot(join(shotDir, 'signin.png'));

  // Sign in: e-mail, send the link, paste the mailed link, Sign in.
  assert.match(await signInByLink(win, svc, 'ada@example.com'), /token=/);
  await svc.seen('GET /api/auth/verify');
  await svc.seen('GET /api/approvals');

  // Chat: the composer, Return sends; the answer shows in the message list.
  await win.focus('entry', /^Message/);
  await win.type('Please draft a note to Sam about lunch');
  await win.keys('Return');
  await svc.seen('POST /api/chat');
  const chat = (await svc.requests()).find((r) => r.path === '/api/chat');
  assert.deepEqual(
      JSON.parse(chat.body).messages,
      [{role: 'user', content: 'Please draft a note to Sam about lunch'}]);
  await win.screen.showsText(/until you approve it under/);
  await win.shot(join(shotDir, 'chat.png'));

  // Approvals tab, back from the composer; then on to the first card's Approve.
  const lists = await svc.count('GET /api/approvals');
  await win.press('push button', /^Approvals/, 'shift+Tab');
  await svc.seen('GET /api/approvals', lists + 1);
  await win.sees('push button', /^Approve /);
  await win.press('push button', /^Approve /);
  await svc.seen('POST /api/approvals/apr-1002/approve');
  await eventually('the list reloaded after the decision', async () => {
    const p = await svc.paths();
    return p.slice(p.indexOf('POST /api/approvals/apr-1002/approve'))
               .filter((x) => x.startsWith('GET /api/approvals'))
               .length >= 2;
  });

  // Settings tab, then Sign out.
  await win.press('push button', 'Settings', 'shift+Tab');
  await win.sees('push button', 'Sign out');
  await win.press('push button', 'Sign out');
  // Back on the sign-in screen with the address field emptied: a new address goes out alone.
  await win.sees('push button', 'Send sign-in link');
  await win.focus('entry', 'Email');
  assert.equal((await win.screen.focused()).text, '');
  await win.type('bo@example.com');
  await win.press('push button', 'Send sign-in link');
  await eventually(
      'a second sign-in link',
      async () => (await svc.requests())
                      .some(
                          (r) => r.path === '/api/auth/magic-link' &&
                              JSON.parse(r.body).email === 'bo@example.com'));

  // The window has a lower size limit and no upper one.
  const sizes = [
    {ask: [200, 200], want: [380, 520]},
    {ask: [379, 900], want: [380, 900]},
    {ask: [700, 519], want: [700, 520]},
    {ask: [1800, 1400], want: [1800, 1400]},
  ];
  for (const {ask, want} of sizes) {
    await win.resize(...ask);
    await eventually(
        `${ask.join('x')} to become ${want.join('x')}`,
        async () => (await win.size()).join('x') === want.join('x'));
  }

  if (shots)
    for (const n of ['signin.png', 'chat.png']) copyFileSync(join(shotDir, n), join(shots, n));
  app.kill('SIGTERM');
});
