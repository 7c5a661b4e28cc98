// What the end-to-end tests in the real program window share: where the
// program is, waits with a hang guard, the stand-in service as a child
// process, the window driven like a user through xdotool, and what a screen
// reader sees of it, so every step waits on the page's own state.
import {execFile, spawn} from 'node:child_process';
import {mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync} from 'node:fs';
import {tmpdir} from 'node:os';
import {dirname, join} from 'node:path';
import {createInterface} from 'node:readline';
import {after} from 'node:test';
import {fileURLToPath} from 'node:url';

const HERE = dirname(fileURLToPath(import.meta.url));
export const ROOT = join(HERE, '..', '..');
export const APP = process.env.MV_APP ||
    join(process.env.MV_BUILD_DIR || join(ROOT, 'build', 'default'), 'src', 'marrowvale-ai');
// A hang guard per wait, not a measure: a busy machine may take long.
export const WAIT_MS = 60000;
// Every process a test starts; killed when the test file ends.
const children = [];
// The process groups of the D-Bus sessions: the services a bus starts stay in
// its group, outside `children`, and write into the home until they end.
const sessionGroups = [];

// Whether a process of the group is still running (its zombies write nothing).
function groupRunning(group) {
  for (const name of readdirSync('/proc')) {
    if (!/^[0-9]+$/.test(name)) continue;
    let stat;
    try {
      stat = readFileSync(`/proc/${name}/stat`, 'utf8');
    } catch {
      continue;  // it ended meanwhile
    }
    const [state, , pgid] = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    if (Number(pgid) === group && state !== 'Z') return true;
  }
  return false;
}

// A fresh home directory, removed with the children when the test file ends.
export function tempHome(prefix) {
  const home = mkdtempSync(join(tmpdir(), prefix));
  after(async () => {
    await Promise.all(
        children.map((c) => {
          if (c.exitCode !== null || c.signalCode !== null) return null;
          const gone = new Promise((r) => c.once('exit', r));
          c.kill('SIGKILL');
          return gone;
        }),
    );
    for (const group of sessionGroups) {
      try {
        process.kill(-group, 'SIGKILL');
      } catch {
        // the whole group has ended already
      }
    }
    for (const group of sessionGroups)
      await eventually('the D-Bus session\'s services to end', () => !groupRunning(group));
    rmSync(home, {recursive: true, force: true, maxRetries: 3});
  });
  return home;
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export function run(cmd, args, timeout = 60000, env = process.env) {
  return new Promise(
      (resolve, reject) => execFile(
          cmd, args, {timeout, env},
          (err, stdout) =>
              (err ? reject(new Error(`${cmd} ${args.join(' ')}: ${err.message}`)) :
                     resolve(stdout.trim()))),
  );
}

// Looks again every 0.1 s until `fn` holds; the bound only stops a hang.
export async function eventually(what, fn) {
  const deadline = Date.now() + WAIT_MS;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

export async function startStandin() {
  const child = spawn(
      process.execPath,
      [
        join(ROOT, 'tests', 'standin', 'server.mjs'), '--port', '0', '--https-port', '0',
        '--exit-with-stdin'
      ],
      {stdio: ['pipe', 'pipe', 'inherit']});
  children.push(child);
  const line = await firstLine(child, 'stand-in did not start');
  const base = `http://127.0.0.1:${JSON.parse(line).http}`;
  const requests = async () => (await (await fetch(base + '/__log')).json()).requests;
  const runOf = async (id) => (await fetch(`${base}/__harness/runs/${id}`)).json();
  const paths = async () => (await requests()).map((r) => `${r.method} ${r.path}`);
  const count = async (what) => (await paths()).filter((p) => p.startsWith(what)).length;
  // Waits until the service has seen `n` requests starting with "METHOD /path".
  const seen = (what, n = 1) => eventually(what, async () => (await count(what)) >= n);
  return {base, requests, runOf, paths, count, seen};
}

// The first line a child prints, bounded by the hang guard.
async function firstLine(child, what) {
  let guard;
  return Promise
      .race([
        new Promise((resolve) => createInterface({input: child.stdout}).once('line', resolve)),
        new Promise((_, reject) => {
          guard = setTimeout(() => reject(new Error(what)), WAIT_MS);
        }),
      ])
      .finally(() => clearTimeout(guard));
}

// A D-Bus session of the test file's own, with its own runtime directory: the
// accessibility bus's socket lives there, where another session's (a parallel
// test's, or one started on the same display) cannot replace or remove it. The
// program and the screen reader are told its address outright, since the X
// display's root window names only the last one started.
async function ownSession(home) {
  const runtime = join(home, 'run');
  mkdirSync(runtime, {mode: 0o700});
  const env = {...process.env, XDG_RUNTIME_DIR: runtime};
  const daemon = spawn(
      'dbus-daemon', ['--session', '--nofork', '--print-address=1'],
      {env, stdio: ['ignore', 'pipe', 'inherit'], detached: true});
  children.push(daemon);
  sessionGroups.push(daemon.pid);
  env.DBUS_SESSION_BUS_ADDRESS = await firstLine(daemon, 'dbus-daemon did not start');
  const reply = await run(
      'gdbus',
      [
        'call', '--session', '--dest', 'org.a11y.Bus', '--object-path', '/org/a11y/bus', '--method',
        'org.a11y.Bus.GetAddress'
      ],
      WAIT_MS, env);
  env.AT_SPI_BUS_ADDRESS = /'([^']+)'/.exec(reply)[1];
  return env;
}

// The program with its own home, D-Bus session and the stand-in as its service.
export async function startApp(home, base) {
  const session = await ownSession(home);
  const env = {
    ...session,
    HOME: home,
    XDG_DATA_HOME: join(home, 'data'),
    XDG_CONFIG_HOME: join(home, 'config'),
    XDG_CACHE_HOME: join(home, 'cache'),
    MARROWVALE_API: base,
    WEBKIT_DISABLE_COMPOSITING_MODE: '1',
  };
  const app = spawn(APP, [], {env, stdio: ['ignore', 'inherit', 'inherit']});
  children.push(app);
  app.screen = new Screen(app.pid, session);
  return app;
}

// What a screen reader sees of the program's window, through the
// accessibility bus of the D-Bus session: every control and text of the page,
// with its role, name, states and which one has the focus. (The dialogs' helper
// process may register after the reader listed the programs, so tests drive
// dialogs by their window alone.)
class Screen {
  constructor(pid, env) {
    const reader = spawn(
        '/usr/bin/python3', [join(HERE, 'screen_reader.py'), String(pid)],
        {env, stdio: ['pipe', 'pipe', 'inherit']});
    children.push(reader);
    this.reader = reader;
    this.asked = [];
    createInterface({input: reader.stdout}).on('line', (l) => this.asked.shift()?.resolve(l));
    reader.once('exit', (code, signal) => {
      for (const a of this.asked.splice(0))
        a.reject(new Error(`screen reader ended (${code ?? signal})`));
    });
  }
  // Every node now, in tree order.
  async read() {
    const line = await new Promise((resolve, reject) => {
      this.asked.push({resolve, reject});
      this.reader.stdin.write('\n');
    });
    return JSON.parse(line);
  }
  // The innermost node with the focus.
  async focused() {
    return (await this.read()).findLast((n) => n.focused);
  }
  // Waits until a node with this role and name (text or pattern) is rendered
  // and enabled; it may be scrolled out of view. Hidden parts of the page have
  // no nodes.
  sees(role, name) {
    return eventually(
        `${role} ${name} on screen`,
        async () => (await this.read()).find((n) => is(n, role, name) && !n.disabled));
  }
  // Waits until a node's text matches the pattern.
  showsText(pattern) {
    return eventually(
        `text ${pattern} on screen`,
        async () => (await this.read()).find((n) => pattern.test(n.text ?? '')));
  }
}

// Reads of the screen before a key pressed outside the page is pressed again.
const LOOKS_OUTSIDE = 20;
// A role of null matches any.
const is = (n, role, name) => !!n && (role === null || n.role === role) &&
    (name instanceof RegExp ? name.test(n.name) : n.name === name);
const describe = (n) => (n ? `${n.role} "${n.name}"` : 'nothing');

// A top-level window found by its title (the program's own by default), and
// input sent to it like a user would.
// Keys go to the focused window in order; each step in the program's window
// waits on what the screen reader sees, never on time.
export class Window {
  constructor(id, screen) {
    this.id = id;
    this.screen = screen;
  }
  // The program's window (no title), or one of its GTK dialogs by title. A
  // dialog takes keys in order once it shows and has the focus, so keys to it
  // wait on nothing more; the screen reader watches the program's window.
  static async find(app, title) {
    const id = await eventually(
        title || 'the window',
        () => run('xdotool', [
                'search', '--onlyvisible', '--name', title || '^Marrowvale AI$'
              ]).then((o) => o.split('\n')[0], () => ''));
    const w = new Window(id, title ? null : app.screen);
    await run('xdotool', ['windowfocus', '--sync', id]);
    return w;
  }
  async keys(...names) {
    await run('xdotool', ['windowfocus', '--sync', this.id]);
    await run('xdotool', ['key', '--clearmodifiers', ...names]);
  }
  // Types into the focused field and waits until the field holds the text
  // (a chooser's field may add its completion after it).
  async type(text) {
    await run('xdotool', ['windowfocus', '--sync', this.id]);
    await run('xdotool', ['type', '--delay', '15', text], 120000);
    if (!this.screen) return;
    await eventually(`"${text}" typed`, async () => {
      const f = await this.screen.focused();
      return f && typeof f.text === 'string' && f.text.startsWith(text);
    });
  }
  sees(role, name) {
    return this.screen.sees(role, name);
  }
  // Moves the focus with `key` (Tab, shift+Tab), one press at a time, until it
  // is on the control with this role and name; at most a few rounds of the page.
  // A press from a control always shows: the focus moves on, or leaves the page.
  // With the focus outside the page (a focused control was hidden, or the
  // focus went past the page's end), a click on the page's empty corner and Tab
  // bring it to the first control, and the search goes on forward; if a few
  // looks see no focus, again. A press seen late at worst moves the focus one
  // further, and the next round comes back.
  async focus(role, name, key = 'Tab') {
    const at = async () => {
      const nodes = await this.screen.read();
      const i = nodes.findLastIndex((n) => n.focused);
      return {node: nodes[i], where: i < 0 ? '' : `${i}:${describe(nodes[i])}`};
    };
    let now = await at();
    for (let presses = 0; !is(now.node, role, name); presses++) {
      if (presses === 80)
        throw new Error(`no ${role} "${name}" reached; focus on ${describe(now.node)}`);
      const before = now.where;
      if (process.env.MV_TRACE) console.log(`focus ${before} ${key} for ${role} ${name}`);
      if (!before) {
        // From the top of the page: forward to its first control.
        await run('xdotool', ['mousemove', '--window', this.id, '8', '8', 'click', '1']);
        await this.keys('Tab');
        for (let looks = 0; looks < LOOKS_OUTSIDE && !now.where; looks++) now = await at();
        key = 'Tab';  // keys never bring the focus back in, so on from the top
        continue;
      }
      await this.keys(key);
      now = await eventually(`${key} to move the focus from ${before}`, async () => {
        const n = await at();
        return n.where !== before && n;
      });
    }
  }
  // Focus on the control, then press it with Return.
  async press(role, name, key = 'Tab') {
    await this.focus(role, name, key);
    await this.keys('Return');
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

// Signs in like a user with a mailed link: the address, Send sign-in link,
// the link from the stand-in's outbox pasted, Sign in. Returns the link once
// the main screen shows.
export async function signInByLink(win, svc, email) {
  await win.sees('push button', 'Send sign-in link');
  await win.focus('entry', 'Email');
  await win.type(email);
  const sent = await svc.count('POST /api/auth/magic-link');
  await win.press('push button', 'Send sign-in link');
  await svc.seen('POST /api/auth/magic-link', sent + 1);
  const {link} =
      await (await fetch(`${svc.base}/__dev/outbox?email=${encodeURIComponent(email)}`)).json();
  await win.sees('entry', 'Paste sign-in link');
  await win.focus('entry', 'Paste sign-in link');
  await win.type(link);
  await win.press('push button', 'Sign in');
  await win.sees('push button', 'Settings');
  return link;
}
