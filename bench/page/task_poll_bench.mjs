#!/usr/bin/env node
// Page work per task-screen poll in headless Chromium: the real page, an
// in-page bridge that answers at once, and a run of 200 receipts with 100 KB
// of Markdown output. Measured from the fetch's answer to the end of the task
// that renders it; once with an output that stays the same between polls and
// once with an output that grows by one line per poll.
//   node bench/page/task_poll_bench.mjs [polls]
import {createRequire} from 'node:module';
import {readFile} from 'node:fs/promises';
import {createServer} from 'node:http';
import {join, dirname, extname} from 'node:path';
import {fileURLToPath} from 'node:url';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const {chromium} = createRequire(join(root, 'tests', 'page', 'package.json'))('playwright-core');
const polls = Number(process.argv[2] || 12);

const TYPES = {
  '.html': 'text/html',
  '.css': 'text/css',
  '.js': 'text/javascript',
  '.png': 'image/png'
};
const server = createServer(async (req, res) => {
  const path = new URL(req.url, 'http://x').pathname.replace(/^\/+/, '') || 'index.html';
  if (path.includes('..')) return res.writeHead(404).end();
  try {
    const body = await readFile(join(root, 'ui', path));
    res.writeHead(200, {'Content-Type': TYPES[extname(path)] || 'application/octet-stream'})
        .end(body);
  } catch {
    res.writeHead(404).end();
  }
});
await new Promise((r) => server.listen(0, '127.0.0.1', r));

// The scripted native side, inside the page so no round trip is measured.
const BRIDGE = ({polls}) => {
  const unit =
      '### Step\nRead `src/main.c` and **changed** one *line*.\n- item one\n- item two\n\n';
  let output = unit.repeat(Math.ceil(102400 / unit.length)).slice(0, 102400);
  const receipts = Array.from(
      {length: 200},
      (_, i) => ({
        tool: 'workspace_read',
        status: i % 10 ? 'ok' : 'error',
        error: i % 10 ? undefined : 'File not found',
        result: {path: `src/file${i}.c`, hash: 'a'.repeat(64), content: 'int x;\n'.repeat(20)},
      }));
  const id = '0f8fad5b-d9cb-469f-a165-70867728950e';
  window.__bench = {samples: [], grow: false, done: null};
  const invoke = async (cmd, args) => {
    if (cmd === 'info') return {signedIn: true, base: 'x', version: '2.3.1'};
    if (cmd === 'approvals') return [];
    if (cmd !== 'harness_request') return {};
    if (args.operation === 'status')
      return {
        workspaces: [],
        zapier: {connected: false},
        cloud: true,
        runs: [{id, input: 'x', state: 'running'}]
      };
    if (args.operation !== 'get') return {};
    const b = window.__bench;
    if (b.grow) output += `line ${b.samples.length}\n`;
    const t0 = performance.now();
    // Runs after the render, which happens in this task's microtasks.
    setTimeout(() => {
      b.samples.push(performance.now() - t0);
      if (b.samples.length === polls && b.done) b.done();
    }, 0);
    return {id, state: 'running', output, receipts};
  };
  Object.defineProperty(
      window, 'MarrowvaleShell', {value: Object.freeze({invoke, platform: 'linux'})});
};

const browser = await chromium.launch({
  executablePath: process.env.MV_CHROMIUM || '/usr/bin/chromium',
  args: [
    '--headless=new', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
    '--disable-component-update', '--no-first-run', '--disable-sync'
  ],
});
try {
  console.log('output between polls   median ms   max ms   polls');
  for (const grow of [false, true]) {
    const page = await browser.newPage();
    await page.addInitScript(BRIDGE, {polls});
    await page.goto(`http://127.0.0.1:${server.address().port}/index.html`);
    await page.click('[data-tab=tasks]');
    const samples = await page.evaluate((grow) => {
      window.__bench.grow = grow;
      window.__bench.samples = [];
      return new Promise((r) => (window.__bench.done = () => r(window.__bench.samples)));
    }, grow);
    const s = samples.slice(1).sort((a, b) => a - b);  // the first poll builds the screen
    console.log(
        `${(grow ? 'grows' : 'unchanged').padEnd(22)} ${s[s.length >> 1].toFixed(2).padStart(9)} ${
            s.at(-1).toFixed(2).padStart(8)} ${String(s.length).padStart(7)}`);
    await page.close();
  }
} finally {
  await browser.close();
  server.close();
}
