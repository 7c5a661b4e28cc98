// What the end-to-end tests in the real program window share: where the
// program is, waits with a hang guard, the stand-in service as a child
// process, and the window driven like a user through xdotool.
import {execFile, spawn} from 'node:child_process';
import {mkdtempSync, rmSync} from 'node:fs';
import {tmpdir} from 'node:os';
import {dirname, join} from 'node:path';
import {createInterface} from 'node:readline';
import {after} from 'node:test';
import {fileURLToPath} from 'node:url';

export const ROOT = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
export const APP = process.env.MV_APP ||
    join(process.env.MV_BUILD_DIR || join(ROOT, 'build', 'default'), 'src', 'marrowvale-ai');
// A hang guard per wait, not a measure: a busy machine may take long.
export const WAIT_MS = 60000;
// Every process a test starts; killed when the test file ends.
const children = [];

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
    rmSync(home, {recursive: true, force: true, maxRetries: 3});
  });
  return home;
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export function run(cmd, args, timeout = 60000) {
  return new Promise(
      (resolve, reject) => execFile(
          cmd, args, {timeout},
          (err, stdout) =>
              (err ? reject(new Error(`${cmd} ${args.join(' ')}: ${err.message}`)) :
                     resolve(stdout.trim()))),
  );
}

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
  const line = await Promise.race([
    new Promise((resolve) => createInterface({input: child.stdout}).once('line', resolve)),
    sleep(WAIT_MS).then(() => {
      throw new Error('stand-in did not start');
    }),
  ]);
  const base = `http://127.0.0.1:${JSON.parse(line).http}`;
  const requests = async () => (await (await fetch(base + '/__log')).json()).requests;
  const runOf = async (id) => (await fetch(`${base}/__harness/runs/${id}`)).json();
  return {base, requests, runOf};
}

// The program with its own home and the stand-in as its service.
export function startApp(home, base) {
  const env = {
    ...process.env,
    HOME: home,
    XDG_DATA_HOME: join(home, 'data'),
    XDG_CONFIG_HOME: join(home, 'config'),
    XDG_CACHE_HOME: join(home, 'cache'),
    MARROWVALE_API: base,
    WEBKIT_DISABLE_COMPOSITING_MODE: '1',
  };
  const app = spawn(APP, [], {env, stdio: ['ignore', 'inherit', 'inherit']});
  children.push(app);
  return app;
}

// A top-level window found by its title (the program's own by default), and
// input sent to it like a user would.
export class Window {
  constructor(id) {
    this.id = id;
  }
  static async find(title) {
    const id = await eventually(
        title || 'the window',
        () => run('xdotool', ['search', '--onlyvisible', '--name', title || '^Marrowvale AI$'])
                  .then((o) => o.split('\n')[0], () => ''));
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
