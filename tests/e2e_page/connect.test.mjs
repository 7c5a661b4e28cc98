// End to end in the real program window under the X display: sign in, connect
// one app and then a package; a recording browser shows which pages opened.
// Driven like a user, with the keyboard and mouse through xdotool, against the
// stand-in service on 127.0.0.1. Needs DISPLAY (ctest runs under xvfb-run).
//
//   node --test tests/e2e_page/window.test.mjs   (MV_APP: the program binary)
import assert from 'node:assert/strict';
import {chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync} from 'node:fs';
import {join} from 'node:path';
import {test} from 'node:test';

import {APP, eventually, sleep, startApp, startStandin, tempHome, Window} from './real_window.mjs';

// The page offers no test hook: after the service saw a request, its answer
// still has to reach the screen before the next key means what it should.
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
  const app = startApp(home, svc.base);
  const paths = async () => (await svc.requests()).map((r) => `${r.method} ${r.path}`);
  const count = async (what) => (await paths()).filter((p) => p.startsWith(what)).length;
  const seen = (what, n = 1) => eventually(what, async () => (await count(what)) >= n);

  await seen('GET /api/auth/config');
  const win = await Window.find();
  await sleep(1000);
  const email = 'ada@example.com';
  await win.click(8, 8);
  await win.keys('Tab');
  await win.type(email);
  await win.keys('Tab', 'Return');
  await seen('POST /api/auth/magic-link');
  const {link} =
      await (await fetch(`${svc.base}/__dev/outbox?email=${encodeURIComponent(email)}`)).json();
  await sleep(1000);
  await win.keys('Tab', 'Tab');
  await win.type(link);
  await win.keys('Tab', 'Return');
  await seen('GET /api/models');
  await sleep(1000);

  // From the composer back past the premium button and the picker to the
  // Settings tab; Refresh apps is the pane's first control, Gmail's Connect the next.
  await win.click(490, 400);
  await win.keys('Tab', 'shift+Tab', 'shift+Tab', 'shift+Tab', 'Return');
  await sleep(800);
  await win.keys('Tab', 'Return');
  await seen('GET /api/connect/groups');
  await sleep(1000);
  await win.keys('Tab', 'Return');
  await seen('POST /api/connect/start');
  const gmail = 'https://connect.marrowvale.ai/link/gmail?state=gmail-1';
  await eventually('the Gmail page', async () => opened().length === 1);
  assert.deepEqual(opened(), [gmail]);
  // The watch sees the app connected and renders the section again.
  await seen('GET /api/connect/status');
  await seen('GET /api/connect/groups', 2);
  await sleep(1000);

  // From the top: four tabs, Refresh apps, four app buttons, then the package button.
  await win.click(8, 8);
  await win.keys(...Array(10).fill('Tab'), 'Return');
  await seen('POST /api/connect/start-batch');
  await eventually('the first page of the package', async () => opened().length === 2);
  assert.deepEqual(
      opened(), [gmail, 'https://connect.marrowvale.ai/link/googlecalendar?state=googlecalendar-1']);
  const batch = (await svc.requests()).find((r) => r.path === '/api/connect/start-batch');
  assert.deepEqual(JSON.parse(batch.body), {group: 'essentials'});
  app.kill('SIGTERM');
});
