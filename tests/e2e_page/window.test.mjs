// End to end in the real program window under the X display: start, sign in
// with a pasted link, send a chat message, approve one action, sign out.
// Driven like a user, with the keyboard and mouse through xdotool, against the
// stand-in service on 127.0.0.1. Needs DISPLAY (ctest runs under xvfb-run).
//
//   node --test tests/e2e_page/window.test.mjs   (MV_APP: the program binary)
//   MV_SHOTS=dir  also writes signin.png and chat.png there
import assert from 'node:assert/strict';
import {execFile, spawn} from 'node:child_process';
import {copyFileSync, existsSync, mkdirSync, mkdtempSync, rmSync} from 'node:fs';
import {tmpdir} from 'node:os';
import {dirname, join} from 'node:path';
import {createInterface} from 'node:readline';
import {after, test} from 'node:test';
import {fileURLToPath} from 'node:url';

const ROOT = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const APP = process.env.MV_APP ||
    join(process.env.MV_BUILD_DIR || join(ROOT, 'build', 'default'), 'src', 'marrowvale-ai');
// A hang guard per wait, not a measure: a busy machine may take long.
const WAIT_MS = 60000;
// The page offers no test hook: after the service saw a request, its answer
// still has to reach the screen before the next key means what it should.
const children = [];
const home = mkdtempSync(join(tmpdir(), 'mv-e2e-page-'));

after(async () => {
  await Promise.all(
      children.map((c) => {
        if (c.exitCode !== null || c.signalCode !== null) return null;
        const gone = new Promise((r) => c.once('exit', r));
        c.kill('SIGKILL');
        return gone;
      }),
  );
  rmSync(home, {recursive: true, force: true, maxRetries: 3});
});

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function run(cmd, args, timeout = 60000) {
  return new Promise(
      (resolve, reject) => execFile(
          cmd, args, {timeout},
          (err, stdout) =>
              (err ? reject(new Error(`${cmd} ${args.join(' ')}: ${err.message}`)) :
                     resolve(stdout.trim()))),
  );
}

async function eventually(what, fn) {
  const deadline = Date.now() + WAIT_MS;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

async function startStandin() {
  const child = spawn(
      process.execPath,
      [
        join(ROOT, 'tests', 'standin', 'server.mjs'), '--port', '0', '--https-port', '0',
        '--exit-with-stdin'
      ],
      {
        stdio: ['pipe', 'pipe', 'inherit'],
      });
  children.push(child);
  const line = await Promise.race([
    new Promise((resolve) => createInterface({input: child.stdout}).once('line', resolve)),
    sleep(WAIT_MS).then(() => {
      throw new Error('stand-in did not start');
    }),
  ]);
  const base = `http://127.0.0.1:${JSON.parse(line).http}`;
  const requests = async () => (await (await fetch(base + '/__log')).json()).requests;
  return {base, requests};
}

// The window, found by title, and input sent to it like a user would.
class Window {
  constructor(id) {
    this.id = id;
  }
  static async find() {
    const id = await eventually(
        'the window', () => run('xdotool', [
                              'search', '--onlyvisible', '--name', '^Marrowvale AI$'
                            ]).then((o) => o.split('\n')[0], () => ''));
    const w = new Window(id);
    await run('xdotool', ['windowfocus', '--sync', id]);
    return w;
  }
  async keys(...names) {
    await run('xdotool', ['windowfocus', '--sync', this.id]);
    for (const k of names) {
      await run('xdotool', ['key', '--clearmodifiers', k]);
      await sleep(60);
    }
  }
  async type(text) {
    await run('xdotool', ['windowfocus', '--sync', this.id]);
    await run('xdotool', ['type', '--delay', '15', text], 120000);
    await sleep(100);
  }
  // A click on empty page area sets where keyboard navigation starts.
  async click(x, y) {
    await run('xdotool', ['mousemove', '--window', this.id, String(x), String(y), 'click', '1']);
    await sleep(150);
  }
  async size() {
    const out = await run('xdotool', ['getwindowgeometry', this.id]);
    const [, w, h] = /Geometry: (\d+)x(\d+)/.exec(out);
    return [Number(w), Number(h)];
  }
  async resize(w, h) {
    await run('xdotool', ['windowsize', this.id, String(w), String(h)]);
  }
  async shot(path) {
    await run('import', ['-window', this.id, path]);
  }
}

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
      const env = {
        ...process.env,
        HOME: home,
        XDG_DATA_HOME: join(home, 'data'),
        XDG_CONFIG_HOME: join(home, 'config'),
        XDG_CACHE_HOME: join(home, 'cache'),
        MARROWVALE_API: svc.base,
        WEBKIT_DISABLE_COMPOSITING_MODE: '1',
      };
      const app = spawn(APP, [], {env, stdio: ['ignore', 'inherit', 'inherit']});
      children.push(app);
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
