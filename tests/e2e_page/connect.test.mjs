// End to end in the real program window under the X display: sign in, connect
// one app and then a package; a recording browser shows which pages opened.
// Driven like a user, with the keyboard through xdotool, against the stand-in
// service on 127.0.0.1; each step waits on what a screen reader sees. Needs
// DISPLAY and a D-Bus session (ctest runs under xvfb-run and dbus-run-session).
//
//   node --test tests/e2e_page/connect.test.mjs   (MV_APP: the program binary)
import assert from 'node:assert/strict';
import {chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync} from 'node:fs';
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

const home = tempHome('mv-e2e-connect-');

// A desktop entry that takes every https address and appends it to a file.
function recordingBrowser() {
  const apps = join(home, 'data', 'applications');
  const config = join(home, 'config');
  mkdirSync(apps, {recursive: true});
  mkdirSync(config, {recursive: true});
  const log = join(home, 'opened.txt');
  const script = join(home, 'record.sh');
  writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${log}'\n`);
  chmodSync(script, 0o700);
  writeFileSync(
      join(apps, 'mv-recorder.desktop'),
      `[Desktop Entry]\nType=Application\nName=Recorder\nExec=${script} %u\n` +
          'MimeType=x-scheme-handler/https;\nNoDisplay=true\n');
  writeFileSync(
      join(config, 'mimeapps.list'),
      '[Default Applications]\nx-scheme-handler/https=mv-recorder.desktop\n');
  return () => existsSync(log) ? readFileSync(log, 'utf8').split('\n').filter(Boolean) : [];
}

test('connect one app and a package in the real window', async () => {
  assert.ok(existsSync(APP), `program not built: ${APP}`);
  assert.ok(process.env.DISPLAY, 'needs an X display');
  const opened = recordingBrowser();
  const svc = await startStandin();
  const app = await startApp(home, svc.base);

  await svc.seen('GET /api/auth/config');
  const win = await Window.find(app);
  await signInByLink(win, svc, 'ada@example.com');
  await svc.seen('GET /api/models');

  // Settings tab; Refresh apps, then Gmail's Connect.
  await win.press('push button', 'Settings');
  await win.press('push button', 'Refresh apps');
  await svc.seen('GET /api/connect/groups');
  await win.sees('push button', 'Connect Gmail');
  await win.press('push button', 'Connect Gmail');
  await svc.seen('POST /api/connect/start');
  const gmail = 'https://connect.marrowvale.ai/link/gmail?state=gmail-1';
  await eventually('the Gmail page', async () => opened().length === 1);
  assert.deepEqual(opened(), [gmail]);
  // The watch sees the app connected and renders the section again.
  await svc.seen('GET /api/connect/status');
  await svc.seen('GET /api/connect/groups', 2);
  await win.sees('push button', 'Disconnect Gmail');

  // The package's button offers the apps not yet connected.
  await win.press('push button', /^Connect the other \d+$/);
  await svc.seen('POST /api/connect/start-batch');
  await eventually('the first page of the package', async () => opened().length === 2);
  assert.deepEqual(
      opened(),
      [gmail, 'https://connect.marrowvale.ai/link/googlecalendar?state=googlecalendar-1']);
  const batch = (await svc.requests()).find((r) => r.path === '/api/connect/start-batch');
  assert.deepEqual(JSON.parse(batch.body), {group: 'essentials'});
  app.kill('SIGTERM');
});
