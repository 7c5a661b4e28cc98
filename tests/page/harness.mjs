// Shared fixture of the page tests: the real ui/ files served on 127.0.0.1
// under the shell's content security policy, headless Chromium, and a scripted
// native side behind the same bridge global the shell injects.
import {createHash} from 'node:crypto';
import {readdir, readFile} from 'node:fs/promises';
import {createServer} from 'node:http';
import {dirname, extname, join, normalize, sep} from 'node:path';
import {after, afterEach, beforeEach} from 'node:test';
import {fileURLToPath} from 'node:url';
import {chromium} from 'playwright-core';

import {PagePool} from './page_pool.mjs';

export const UI_DIR = join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'ui');
const TYPES = {
  '.html': 'text/html',
  '.css': 'text/css',
  '.js': 'text/javascript',
  '.png': 'image/png'
};
// A hang guard per wait, not a measure: waits end on the event, and a busy
// machine may take long to get there.
const WAIT_MS = 60000;

async function scriptHashes() {
  const names = (await readdir(UI_DIR)).filter((n) => n.endsWith('.js')).sort();
  const out = [];
  for (const n of names) {
    out.push(`'sha256-${
        createHash('sha256').update(await readFile(join(UI_DIR, n))).digest('base64')}'`);
  }
  return out.sort();
}

// The program's own policy, read from the file its build embeds (written into
// the build folder with the local origin), so the page is tested under exactly
// what the shell sends: directive lines joined by "; ".
const POLICY_FILE = join(
    process.env.MV_BUILD_DIR || join(UI_DIR, '..', 'build', 'default'), 'generated', 'config',
    'content_security_policy.txt');

async function configuredPolicy() {
  const text = await readFile(POLICY_FILE, 'utf8');
  const directives =
      text.split(/\r?\n/).map((l) => l.trim()).filter((l) => l && !l.startsWith('#'));
  if (!directives.length) throw new Error(`no directive in ${POLICY_FILE}`);
  return directives.join('; ');
}

export async function cspHeader() {
  const policy = (await configuredPolicy()).replace(/[ ;]+$/, '');
  return `${policy}; script-src 'self' ${(await scriptHashes()).join(' ')}`;
}

// Serves the ui/ folder. Each opened page has a server, and so an origin and
// storage, of its own; all stay up until the file ends, so no later page is
// given a port, and with it the storage, of an earlier one.
async function serveUi(req, res) {
  const path = decodeURIComponent(new URL(req.url, 'http://x').pathname);
  const rel = normalize(path === '/' ? '/index.html' : path).replace(/^[/\\]+/, '');
  const file = join(UI_DIR, rel);
  if (!file.startsWith(UI_DIR + sep)) return res.writeHead(404).end();
  try {
    const body = await readFile(file);
    const headers = {
      'Content-Type': TYPES[extname(file)] || 'application/octet-stream',
      'Cache-Control': 'no-store'
    };
    if (file.endsWith('.html')) headers['Content-Security-Policy'] = await cspHeader();
    res.writeHead(200, headers).end(body);
  } catch {
    res.writeHead(404).end();
  }
}

function startServer() {
  const server = createServer(serveUi);
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

function stopServer(server) {
  server.close();
  server.closeAllConnections();
}

// A promise with its resolve and reject, for answers the test releases later.
export function defer() {
  let resolve, reject;
  const promise = new Promise((a, b) => ((resolve = a), (reject = b)));
  return {promise, resolve, reject};
}

// Stands in for the program's commands. A handler answers a value, throws (the
// command's error text) or returns a promise; every call is logged.
export class FakeNative {
  constructor(handlers = {}) {
    this.handlers = {
      info: () => ({signedIn: false, base: 'https://service.test', version: '2.3.1'}),
      platform: () => 'linux',
      auth_config: () => ({google: false}),
      me: () => ({user: {email: 'ada@example.com'}}),
      approvals: () => [],
      ...handlers,
    };
    this.calls = [];
    this.waiters = [];
  }
  on(cmd, handler) {
    this.handlers[cmd] = handler;
  }
  of(cmd) {
    return this.calls.filter((c) => c.cmd === cmd);
  }
  async answer(cmd, args) {
    this.calls.push({cmd, args});
    for (const w of this.waiters.splice(0)) w();
    const h = this.handlers[cmd];
    if (!h) return {ok: false, error: `unknown command ${cmd}`};
    try {
      return {ok: true, value: await h(args)};
    } catch (e) {
      return {ok: false, error: e instanceof Error ? e.message : String(e)};
    }
  }
  // Resolves once `cmd` has been called at least `count` times.
  waitFor(cmd, count = 1) {
    return this.waitUntil(
        () => this.of(cmd).length >= count,
        () => `${cmd} called ${this.of(cmd).length} times, wanted ${count}`);
  }
  // Resolves once `cond()` holds, looked at after every call; `what()` says
  // what was missing when the hang guard ends the wait.
  async waitUntil(cond, what) {
    const deadline = Date.now() + WAIT_MS;
    while (!cond()) {
      if (Date.now() > deadline) throw new Error(what());
      await new Promise((r) => {
        this.waiters.push(r);
        setTimeout(r, 50);
      });
    }
  }
}

const BRIDGE = `(() => {
  const invoke = (cmd, args) =>
    window.__mvNative(cmd, args === undefined ? undefined : JSON.stringify(args)).then((r) => {
      if (r.ok) return r.value;
      throw new Error(r.error);
    });
  Object.defineProperty(window, 'MarrowvaleShell', {
    value: Object.freeze({ invoke, platform: 'linux' }),
    enumerable: false, configurable: false, writable: false,
  });
})();`;

// One browser per test file, its pages reused from case to case (see
// page_pool.mjs); a page goes back when the test (or subtest) that opened it
// ends, or when the test calls its close().
export function usePage() {
  const env = {};
  // Started on first use: hooks of the test file itself may open pages early.
  let starting = null;
  const start = () => (starting ??= (async () => {
                         const browser = await chromium.launch({
                           executablePath: process.env.MV_CHROMIUM || '/usr/bin/chromium',
                           args: [
                             '--headless=new',
                             '--no-sandbox',
                             '--disable-gpu',
                             '--disable-background-networking',
                             '--disable-component-update',
                             '--no-first-run',
                             '--disable-sync',
                           ],
                         });
                         return new PagePool(browser, WAIT_MS);
                       })());
  // The tests running now, innermost last, each with the pages it opened; a
  // page opened outside any test lives until the browser closes.
  const running = [];
  const servers = new Set();
  beforeEach((t) => {
    running.push({t, closers: []});
  });
  afterEach(async (t) => {
    const i = running.findLastIndex((r) => r.t === t);
    if (i < 0) return;
    const [{closers}] = running.splice(i, 1);
    // A failed test may have left its pages in any state: they are not reused.
    await Promise.all(closers.map((close) => close(t.passed)));
  });
  after(async () => {
    if (starting) await (await starting).browser.close();
    for (const s of servers) stopServer(s);
  });

  // Opens index.html with `native` behind the bridge, on an origin of its own.
  // Options: clock (install fake timers first), storage (local storage before
  // the scripts run), viewport, initScript (more page-side setup), load
  // (false: only prepare). close() gives the page back before the test ends;
  // close(false) has it closed instead of reused.
  env.open = async (native = new FakeNative(), opts = {}) => {
    const pool = await start();
    const [slot, server] = await Promise.all([pool.lend(!!opts.clock), startServer()]);
    servers.add(server);
    const origin = `http://127.0.0.1:${server.address().port}`;
    let closing = null;
    const close = (reusable = true) => (closing ??= pool.giveBack(slot, reusable));
    running.at(-1)?.closers.push(close);
    const {page} = slot;
    const problems = [];
    page.on('pageerror', (e) => problems.push(`pageerror: ${e.message}`));
    page.on('console', (m) => {
      if (m.type() === 'error' && !/Failed to load resource.*404/.test(m.text()))
        problems.push(`console: ${m.text()}`);
    });
    await page.setViewportSize(opts.viewport || {width: 980, height: 760});
    const keep = (d) => slot.disposables.push(d);
    keep(await page.exposeFunction(
        '__mvNative',
        (cmd, json) => native.answer(cmd, json === undefined ? undefined : JSON.parse(json))));
    keep(await page.addInitScript(BRIDGE));
    if (opts.storage) {
      keep(await page.addInitScript((s) => {
        if (!sessionStorage.getItem('__seeded')) {
          for (const [k, v] of Object.entries(s)) localStorage.setItem(k, v);
          sessionStorage.setItem('__seeded', '1');
        }
      }, opts.storage));
    }
    if (opts.initScript) keep(await page.addInitScript(opts.initScript));
    if (opts.clock) {
      // Frozen: page time moves only by runFor, never with the wall clock.
      // Installing again on a reused page sets its time back to the start.
      await page.clock.install({time: CLOCK_START});
      await page.clock.pauseAt(CLOCK_START + 1000);
    }
    if (opts.load !== false) {
      await page.goto(origin + '/index.html');
      if (opts.clock) {
        const now = await page.evaluate(() => Date.now());
        if (now !== CLOCK_START + 1000) throw new Error(`page clock starts at ${now}`);
      }
    }
    return {page, native, problems, origin, close};
  };
  return env;
}

const CLOCK_START = new Date('2026-03-01T10:00:00Z').getTime();

// Bounded wait for a page-side condition; `arg` is passed to `fn`.
export function until(page, fn, arg) {
  return page.waitForFunction(fn, arg, {timeout: WAIT_MS, polling: 5});
}

export const visible = (page, id) => page.evaluate((i) => {
  const el = document.getElementById(i);
  return !!el && el.getClientRects().length > 0 && getComputedStyle(el).visibility !== 'hidden';
}, id);

export const text = (page, id) => page.evaluate((i) => document.getElementById(i).textContent, id);

export async function waitScreen(page, id) {
  await until(page, (i) => !document.getElementById(i).hidden, id);
}

export function authExpired() {
  throw new Error('AUTH_REQUIRED: Your session expired. Sign in again.');
}

export const signedIn = () => ({signedIn: true, base: 'https://service.test', version: '2.3.1'});
