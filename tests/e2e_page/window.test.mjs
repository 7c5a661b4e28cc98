// End to end in the real program window under the X display: start, sign in
// with a pasted link, send a chat message, approve one action, sign out.
// Driven like a user, with the keyboard and mouse through xdotool, against the
// stand-in service on 127.0.0.1. Needs DISPLAY (ctest runs under xvfb-run).
//
//   node --test tests/e2e_page/window.test.mjs   (MV_APP: the program binary)
//   MV_SHOTS=dir  also writes signin.png and chat.png there
import assert from 'node:assert/strict';
import {copyFileSync, existsSync, mkdirSync, mkdtempSync} from 'node:fs';
import {join} from 'node:path';
import {test} from 'node:test';

import {APP, eventually, sleep, startApp, startStandin, tempHome, Window} from './real_window.mjs';

// The page offers no test hook: after the service saw a request, its answer
// still has to reach the screen before the next key means what it should.
const home = tempHome('mv-e2e-page-');

test(
    'sign in by pasted link, chat, approve, sign out in the real window',
    async () => {
      assert.ok(existsSync(APP), `program not built: ${APP}`);
      assert.ok(process.env.DISPLAY, 'needs an X display');
      const svc = await startStandin();
      // Apps that cannot be connected render no buttons, so the settings pane's
      // keyboard order stays fixed.
      await fetch(`${svc.base}/__connect`, {
        method: 'POST',
        headers: {'content-type': 'application/json'},
        body: JSON.stringify({configured: false}),
      });
      const app = startApp(home, svc.base);
      const paths = async () => (await svc.requests()).map((r) => `${r.method} ${r.path}`);
      const seen = (what) =>
          eventually(what, async () => (await paths()).some((p) => p.startsWith(what)));

      // Start: the page asks for the sign-in configuration once its scripts run.
      await seen('GET /api/auth/config');
      const win = await Window.find();
      assert.deepEqual(await win.size(), [980, 760]);
      await sleep(1000);
      const shots = process.env.MV_SHOTS;
      if (shots) mkdirSync(shots, {recursive: true});
      const shotDir = mkdtempSync(join(home, 'shots-'));
      await win.shot(join(shotDir, 'signin.png'));

      // Sign in: e-mail, send the link, paste the mailed link, Sign in.
      const email = 'ada@example.com';
      await win.click(8, 8);
      await win.keys('Tab');
      await win.type(email);
      await win.keys('Tab', 'Return');
      await seen('POST /api/auth/magic-link');
      const {link} =
          await (await fetch(`${svc.base}/__dev/outbox?email=${encodeURIComponent(email)}`)).json();
      assert.match(link, /token=/);
      await sleep(1000);
      await win.keys('Tab', 'Tab');  // past "Continue with Google" to the link field
      await win.type(link);
      await win.keys('Tab', 'Return');
      await seen('GET /api/auth/verify');
      await seen('GET /api/approvals');

      // Chat: the composer follows the message list in keyboard order.
      await sleep(1000);
      await win.click(490, 400);
      await win.keys('Tab');
      await win.type('Please draft a note to Sam about lunch');
      await win.keys('Return');
      await seen('POST /api/chat');
      const chat = (await svc.requests()).find((r) => r.path === '/api/chat');
      assert.deepEqual(
          JSON.parse(chat.body).messages,
          [{role: 'user', content: 'Please draft a note to Sam about lunch'}]);
      await sleep(1000);
      await win.shot(join(shotDir, 'chat.png'));

      // Approvals tab (five steps back from the composer, past the premium
      // button and the model picker), then on past Tasks, Settings, Show all
      // and Refresh to the first card's Approve.
      await win.keys('shift+Tab', 'shift+Tab', 'shift+Tab', 'shift+Tab', 'shift+Tab', 'Return');
      await eventually(
          'the approvals list',
          async () =>
              (await paths()).filter((p) => p.startsWith('GET /api/approvals')).length >= 2);
      await sleep(1000);
      await win.keys('Tab', 'Tab', 'Tab', 'Tab', 'Tab', 'Return');
      await seen('POST /api/approvals/apr-1002/approve');
      await eventually('the list reloaded after the decision', async () => {
        const p = await paths();
        return p.slice(p.indexOf('POST /api/approvals/apr-1002/approve'))
                   .filter((x) => x.startsWith('GET /api/approvals'))
                   .length >= 2;
      });

      // Settings tab, then Sign out (fourth control of the pane).
      await sleep(800);
      await win.click(490, 740);
      await win.keys('shift+Tab', 'Return');
      await sleep(800);
      await win.keys('Tab', 'Tab', 'Tab', 'Tab', 'Return');
      await sleep(1000);
      // Back on the sign-in screen with the address field emptied: a new address goes out alone.
      await win.click(8, 8);
      await win.keys('Tab');
      await win.type('bo@example.com');
      await win.keys('Tab', 'Return');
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
