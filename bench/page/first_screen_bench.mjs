#!/usr/bin/env node
// Time to first screen in the real window: from starting the program to the
// page's scripts asking the stand-in service for the sign-in configuration
// (fetchAuthCfg runs right before boot shows the first screen). Median of runs.
// Needs an X display, and nothing past loopback (the program asks its update
// host at every start), as `ninja bench_page_first_screen` gives it:
//   tools/loopback_only.sh dbus-run-session -- xvfb-run -a \
//     node bench/page/first_screen_bench.mjs build/default/src/marrowvale-ai [runs]
import {spawn} from 'node:child_process';
import {mkdtempSync, rmSync} from 'node:fs';
import {tmpdir} from 'node:os';
import {join, dirname} from 'node:path';
import {fileURLToPath} from 'node:url';
import {createInterface} from 'node:readline';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const app = process.argv[2] || join(root, 'build', 'default', 'src', 'marrowvale-ai');
const runs = Number(process.argv[3] || 5);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const standin = spawn(
    process.execPath,
    [
      join(root, 'tests', 'standin', 'server.mjs'), '--port', '0', '--https-port', '0',
      '--exit-with-stdin'
    ],
    {stdio: ['pipe', 'pipe', 'ignore']});
const line = await new Promise((r) => createInterface({input: standin.stdout}).once('line', r));
const base = `http://127.0.0.1:${JSON.parse(line).http}`;
const asked = async () => (await (await fetch(base + '/__log')).json())
                              .requests.some((r) => r.path === '/api/auth/config');

const times = [];
for (let i = 0; i < runs; i++) {
  await fetch(base + '/__reset', {method: 'POST'});
  const home = mkdtempSync(join(tmpdir(), 'mv-bench-first-'));
  const t0 = performance.now();
  const child = spawn(app, [], {
    stdio: 'ignore',
    env: {
      ...process.env,
      HOME: home,
      XDG_DATA_HOME: join(home, 'd'),
      XDG_CACHE_HOME: join(home, 'c'),
      MARROWVALE_API: base,
      WEBKIT_DISABLE_COMPOSITING_MODE: '1'
    },
  });
  while (!(await asked())) {
    if (performance.now() - t0 > 30000) throw new Error('the page never started');
    await sleep(5);
  }
  times.push(performance.now() - t0);
  const gone = new Promise((r) => child.once('exit', r));
  child.kill('SIGTERM');
  await gone;
  rmSync(home, {recursive: true, force: true});
}
standin.stdin.end();
times.sort((a, b) => a - b);
console.log(`first screen: median ${times[Math.floor(times.length / 2)].toFixed(0)} ms, min ${
    times[0].toFixed(0)} ms, max ${times.at(-1).toFixed(0)} ms over ${runs} runs`);
