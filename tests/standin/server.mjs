// Local stand-in of the Marrowvale cloud service, for tests and offline use.
//
//   node tests/standin/server.mjs [--port N] [--https-port N] [--exit-with-stdin]
//
// Listens on 127.0.0.1 only, HTTP and HTTPS (a throw-away self-signed
// certificate for 127.0.0.1/localhost made with openssl at start; the program
// refuses it unless a test passes it as an extra root). Prints one JSON line
// {"http":port,"https":port} once both listen. --exit-with-stdin ends the
// process when its standard input closes, so a crashed test leaves no orphan.
//
// Route modules: every tests/standin/routes/*.mjs is loaded at start and
// exports `default function (svc)`. The svc object:
//   svc.on(method, path, handler)   method "GET"/"POST"/… or "*"; path exact
//                                   ("/api/me") or with ":name" pieces
//                                   ("/api/harness/runs/:id/claim-local")
//   handler(req, res)               may be async; req is
//       {method, path, params, query (URLSearchParams), headers (lower-case
//        names), cookies (object), body (Buffer), text (string), json (parsed
//        body or undefined), scheme ("http"/"https")}
//   svc.json(res, status, value, headers?)   answer JSON
//   svc.text(res, status, text, headers?)    answer text/plain (or set
//                                            content-type in headers)
//   svc.state                        shared object for route modules
//   svc.onReset(fn)                  called on POST /__reset
//   svc.log                          the request log (array, see below)
// A handler that throws answers 500 {"error": "stand-in route failed: …"}.
// Unknown routes answer 404 {"error": "Not found"}.
//
// Control routes (never logged):
//   GET  /__log     {"requests":[{method, path, query, headers, body,
//                    bodyBase64, scheme}, …]} in arrival order (the latest
//                    10,000, so a long offline session stays small); headers
//                    keep their order and repeats as [[name, value], …];
//                    ?path=/api/chat keeps only the requests to that path.
//                    Streamed, so a log of any size can be read
//   POST /__reset   empties the log and the scripted faults, runs onReset hooks
//   POST /__script  {"path": "/api/me", "method"?: "GET", "times"?: n,
//                    "fault": {...}} answers the next matching requests (all,
//                    or the next n) with the fault instead of the route:
//       delay_ms: n          wait first, then the rest of the fault or the route
//       hold: "name"         wait until POST /__release {"hold": "name"} (or a
//                            reset), then the rest of the fault or the route
//       status, json | text | body_base64, headers   a fixed answer
//       bad_json: true       status (default 200) with a body that is not JSON
//       non_utf8: true       status (default 200), JSON whose "error" text
//                            holds bytes that are not UTF-8
//       reset_mid_body: true announces 1000 bytes, sends 10, drops the socket
//       stall: true          never answers
//       stall_body: true     sends the head and part of the body, then waits
//                            (both take headers for their head)
//       huge_bytes: n        a JSON string of n bytes in all; chunked: true omits
//                            Content-Length
//       redirects: n, to?    a chain of n redirects ending at `to`
//                            (default "/__ok")
//   POST /__release {"hold": "name"} lets every request held under the name go on
//   GET  /__cert    the HTTPS certificate (PEM)
// Fault routes (logged): GET|POST /__ok → {"ok":true}; /__delay/:ms → waits,
// then {"ok":true}; /__redirect/:n?to=/path → 302 chain; /__echo → the
// request as JSON.

import {execFileSync} from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import https from 'node:https';
import os from 'node:os';
import path from 'node:path';
import {StringDecoder} from 'node:string_decoder';
import {fileURLToPath, pathToFileURL} from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));

function parseArgs(argv) {
  const out = {port: 0, httpsPort: 0, exitWithStdin: false};
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    if (a === '--port')
      out.port = Number(argv[++i]);
    else if (a === '--https-port')
      out.httpsPort = Number(argv[++i]);
    else if (a === '--exit-with-stdin')
      out.exitWithStdin = true;
    else
      throw new Error(`unknown argument ${a}`);
  }
  return out;
}

function makeCertificate() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'mv-standin-'));
  try {
    const key = path.join(dir, 'key.pem');
    const cert = path.join(dir, 'cert.pem');
    execFileSync(
        'openssl',
        [
          'req',
          '-x509',
          '-newkey',
          'ec',
          '-pkeyopt',
          'ec_paramgen_curve:prime256v1',
          '-nodes',
          '-keyout',
          key,
          '-out',
          cert,
          '-days',
          '2',
          '-subj',
          '/CN=127.0.0.1',
          '-addext',
          'subjectAltName=IP:127.0.0.1,DNS:localhost',
          '-addext',
          'basicConstraints=critical,CA:TRUE',
        ],
        {stdio: ['ignore', 'ignore', 'pipe']});
    return {key: fs.readFileSync(key), cert: fs.readFileSync(cert)};
  } finally {
    fs.rmSync(dir, {recursive: true, force: true});
  }
}

function parseCookies(header) {
  const out = {};
  if (!header) return out;
  for (const part of header.split(';')) {
    const eq = part.indexOf('=');
    if (eq < 0) continue;
    const name = part.slice(0, eq).trim();
    if (name && !(name in out)) out[name] = part.slice(eq + 1).trim();
  }
  return out;
}

function compilePath(pattern) {
  const pieces = pattern.split('/');
  return (p) => {
    const parts = p.split('/');
    if (parts.length !== pieces.length) return null;
    const params = {};
    for (let i = 0; i < pieces.length; i++) {
      if (pieces[i].startsWith(':')) {
        if (!parts[i]) return null;
        try {
          params[pieces[i].slice(1)] = decodeURIComponent(parts[i]);
        } catch {
          return null;
        }
      } else if (pieces[i] !== parts[i]) {
        return null;
      }
    }
    return params;
  };
}

const LOG_LIMIT = 10_000;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

class Service {
  constructor() {
    this.routes = [];
    this.state = {};
    this.log = [];
    this.scripts = [];
    this.resetHooks = [];
    this.held = new Map();  // hold name -> continuations of the requests held
  }

  hold(name) {
    return new Promise((resolve) => {
      if (!this.held.has(name)) this.held.set(name, []);
      this.held.get(name).push(resolve);
    });
  }

  release(name) {
    for (const go of this.held.get(name) ?? []) go();
    this.held.delete(name);
  }

  on(method, pattern, handler) {
    this.routes.push({method: method.toUpperCase(), match: compilePath(pattern), handler});
  }

  onReset(fn) {
    this.resetHooks.push(fn);
  }

  json(res, status, value, headers = {}) {
    const body = Buffer.from(JSON.stringify(value === undefined ? null : value));
    res.writeHead(
        status, {'content-type': 'application/json', 'content-length': body.length, ...headers});
    res.end(body);
  }

  text(res, status, text, headers = {}) {
    const body = Buffer.from(String(text));
    res.writeHead(
        status,
        {'content-type': 'text/plain; charset=utf-8', 'content-length': body.length, ...headers});
    res.end(body);
  }

  reset() {
    this.log.length = 0;
    this.scripts.length = 0;
    for (const name of [...this.held.keys()]) this.release(name);
    for (const fn of this.resetHooks) fn();
  }

  findRoute(method, p) {
    for (const r of this.routes) {
      if (r.method !== '*' && r.method !== method) continue;
      const params = r.match(p);
      if (params) return {route: r, params};
    }
    return null;
  }

  takeScript(method, p) {
    const i = this.scripts.findIndex((s) => s.path === p && (!s.method || s.method === method));
    if (i < 0) return null;
    const s = this.scripts[i];
    if (s.times !== undefined && --s.times <= 0) this.scripts.splice(i, 1);
    return s.fault;
  }
}

async function runFault(svc, fault, req, res, next) {
  if (fault.delay_ms) await sleep(fault.delay_ms);
  if (typeof fault.hold === 'string') await svc.hold(fault.hold);
  if (fault.stall) return;  // the socket stays open until the client gives up
  if (fault.stall_body) {
    res.writeHead(
        fault.status ?? 200,
        {'content-type': 'application/json', 'content-length': 1000, ...fault.headers});
    res.write('{"partial":');
    return;
  }
  if (fault.reset_mid_body) {
    res.writeHead(
        fault.status ?? 200,
        {'content-type': 'application/json', 'content-length': 1000, ...fault.headers});
    res.write('{"partial":');
    setTimeout(() => res.socket?.destroy(), 50);
    return;
  }
  if (fault.huge_bytes !== undefined)
    return sendHuge(res, fault.huge_bytes, fault.chunked, fault.status ?? 200);
  if (fault.redirects !== undefined) {
    const to = fault.to ?? '/__ok';
    return redirectHop(res, fault.redirects, to);
  }
  const status = fault.status ?? 200;
  const headers = fault.headers ?? {};
  if (fault.bad_json)
    return svc.text(
        res, status, '<html>not json</html>', {'content-type': 'text/html', ...headers});
  if (fault.non_utf8) {
    const body = Buffer.concat(
        [Buffer.from('{"error":"bad '), Buffer.from([0xff, 0xfe, 0xc3]), Buffer.from(' bytes"}')]);
    res.writeHead(
        status, {'content-type': 'application/json', 'content-length': body.length, ...headers});
    return res.end(body);
  }
  if ('json' in fault) return svc.json(res, status, fault.json, headers);
  if ('text' in fault) return svc.text(res, status, fault.text, headers);
  if ('body_base64' in fault) {
    const body = Buffer.from(fault.body_base64, 'base64');
    res.writeHead(status, {'content-length': body.length, ...headers});
    return res.end(body);
  }
  if ('status' in fault) {
    res.writeHead(status, {'content-length': 0, ...headers});
    return res.end();
  }
  return next();
}

function redirectHop(res, n, to) {
  if (n <= 0) {
    res.writeHead(302, {location: to, 'content-length': 0});
    return res.end();
  }
  const next = n - 1 === 0 ? to : `/__redirect/${n - 1}?to=${encodeURIComponent(to)}`;
  res.writeHead(302, {location: next, 'content-length': 0});
  res.end();
}

function sendHuge(res, bytes, chunked, status) {
  // One JSON string of `bytes` bytes in all: '"' + 'a'… + '"'.
  const headers = {'content-type': 'application/json'};
  if (!chunked) headers['content-length'] = bytes;
  res.writeHead(status, headers);
  if (bytes < 2) return res.end('0'.repeat(bytes));
  const chunk = Buffer.alloc(1 << 16, 'a');
  let left = bytes - 2;
  res.write('"');
  const pump = () => {
    while (left > 0) {
      const n = Math.min(left, chunk.length);
      left -= n;
      if (!res.write(chunk.subarray(0, n))) return res.once('drain', pump);
    }
    res.end('"');
  };
  pump();
}

function builtinRoutes(svc) {
  svc.on('*', '/__ok', (req, res) => svc.json(res, 200, {ok: true}));
  svc.on('*', '/__delay/:ms', async (req, res) => {
    await sleep(Number(req.params.ms) || 0);
    svc.json(res, 200, {ok: true});
  });
  svc.on(
      '*', '/__redirect/:n',
      (req, res) => redirectHop(res, Number(req.params.n) || 0, req.query.get('to') ?? '/__ok'));
  svc.on(
      '*',
      '/__echo',
      (req, res) => svc.json(res, 200, {
        method: req.method,
        path: req.path,
        query: req.query.toString(),
        headers: req.headers,
        body: req.text
      }),
  );
}

// A logged request keeps its body once, as bytes; `body` (UTF-8 text) and
// `bodyBase64` are made when read, so large bodies are not held three times.
const entryProto = {
  get body() {
    return this.raw.toString('utf8');
  },
  get bodyBase64() {
    return this.raw.toString('base64');
  },
  toJSON() {
    return {...this, body: this.body, bodyBase64: this.bodyBase64};
  },
};

function logEntry(req, url, body, scheme) {
  const headers = [];
  for (let i = 0; i < req.rawHeaders.length; i += 2)
    headers.push([req.rawHeaders[i].toLowerCase(), req.rawHeaders[i + 1]]);
  const entry = Object.create(entryProto, {
    raw: {value: body, enumerable: false},
  });
  return Object.assign(entry, {
    method: req.method,
    path: url.pathname,
    query: url.search.startsWith('?') ? url.search.slice(1) : url.search,
    headers,
    scheme,
  });
}

const PIECE = 3 << 18;  // bytes per written piece; a multiple of 3 keeps base64 unpadded

// The pieces of one entry's JSON text: the body in bounded pieces, so no
// single string grows with the log (V8 caps a string near 512 MiB).
function* entryPieces(e) {
  const head = JSON.stringify(
      {method: e.method, path: e.path, query: e.query, headers: e.headers, scheme: e.scheme});
  yield head.slice(0, -1) + ',"body":"';
  const decoder = new StringDecoder('utf8');
  for (let i = 0; i < e.raw.length; i += PIECE)
    yield JSON.stringify(decoder.write(e.raw.subarray(i, i + PIECE))).slice(1, -1);
  yield JSON.stringify(decoder.end()).slice(1, -1) + '","bodyBase64":"';
  for (let i = 0; i < e.raw.length; i += PIECE)
    yield e.raw.subarray(i, i + PIECE).toString('base64');
  yield '"}';
}

async function sendLog(res, entries) {
  res.writeHead(200, {'content-type': 'application/json'});
  let gone = false;
  let wake = () => {};
  res.on('close', () => {
    gone = true;
    wake();
  });
  res.on('drain', () => wake());
  const write = (text) => (res.write(text) ? null : new Promise((r) => (wake = r)));
  let sep = '{"requests":[';
  for (const e of entries) {
    for (const piece of entryPieces(e)) {
      if (gone) return;
      await write(sep + piece);
      sep = '';
    }
    sep = ',';
  }
  res.end(sep === ',' ? ']}' : '{"requests":[]}');
}

function makeHandler(svc, certPem, scheme) {
  return (req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('error', () => {});
    req.on('end', async () => {
      const body = Buffer.concat(chunks);
      let url;
      try {
        url = new URL(req.url, 'http://127.0.0.1');
      } catch {
        return svc.json(res, 400, {error: 'Bad request target'});
      }
      const p = url.pathname;
      if (p === '/__log' && req.method === 'GET') {
        const only = url.searchParams.get('path');
        const entries = only === null ? svc.log.slice() : svc.log.filter((e) => e.path === only);
        return sendLog(res, entries).catch(() => res.destroy());
      }
      if (p === '/__reset' && req.method === 'POST') {
        svc.reset();
        return svc.json(res, 200, {ok: true});
      }
      if (p === '/__release' && req.method === 'POST') {
        let name;
        try {
          name = JSON.parse(body.toString('utf8'))?.hold;
        } catch {
        }
        if (typeof name !== 'string')
          return svc.json(res, 400, {error: 'release needs a hold name'});
        svc.release(name);
        return svc.json(res, 200, {ok: true});
      }
      if (p === '/__cert')
        return svc.text(res, 200, certPem, {'content-type': 'application/x-pem-file'});
      if (p === '/__script' && req.method === 'POST') {
        let s;
        try {
          s = JSON.parse(body.toString('utf8'));
        } catch {
          return svc.json(res, 400, {error: 'script must be JSON'});
        }
        if (typeof s?.path !== 'string' || typeof s.fault !== 'object' || s.fault === null)
          return svc.json(res, 400, {error: 'script needs path and fault'});
        svc.scripts.push(
            {path: s.path, method: s.method?.toUpperCase(), times: s.times, fault: s.fault});
        return svc.json(res, 200, {ok: true});
      }

      svc.log.push(logEntry(req, url, body, scheme));
      if (svc.log.length > LOG_LIMIT) svc.log.splice(0, svc.log.length - LOG_LIMIT);
      let json;
      try {
        json = body.length ? JSON.parse(body.toString('utf8')) : undefined;
      } catch {
        json = undefined;
      }
      const r = {
        method: req.method,
        path: p,
        params: {},
        query: url.searchParams,
        headers: req.headers,
        cookies: parseCookies(req.headers.cookie),
        body,
        text: body.toString('utf8'),
        json,
        scheme,
      };
      const route = async () => {
        const found = svc.findRoute(req.method, p);
        if (!found) return svc.json(res, 404, {error: 'Not found'});
        r.params = found.params;
        await found.route.handler(r, res);
      };
      try {
        const fault = svc.takeScript(req.method, p);
        if (fault)
          await runFault(svc, fault, r, res, route);
        else
          await route();
      } catch (e) {
        if (!res.headersSent)
          svc.json(res, 500, {error: `stand-in route failed: ${e?.message ?? e}`});
        else
          res.destroy();
      }
    });
  };
}

async function loadRoutes(svc) {
  const dir = path.join(here, 'routes');
  if (!fs.existsSync(dir)) return;
  for (const f of fs.readdirSync(dir).filter((n) => n.endsWith('.mjs')).sort()) {
    const mod = await import(pathToFileURL(path.join(dir, f)).href);
    if (typeof mod.default !== 'function')
      throw new Error(`route module ${f} has no default function`);
    await mod.default(svc);
  }
}

function listen(server, port) {
  // Long keep-alive so benchmarks and tests reuse one connection; a big backlog
  // for a thousand simultaneous connects.
  server.keepAliveTimeout = 120_000;
  server.headersTimeout = 125_000;
  server.requestTimeout = 0;
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen({port, host: '127.0.0.1', backlog: 4096}, () => resolve(server.address().port));
  });
}

async function main() {
  const args = parseArgs(process.argv.slice(2));
  const svc = new Service();
  builtinRoutes(svc);
  await loadRoutes(svc);
  const {key, cert} = makeCertificate();
  const certPem = cert.toString('utf8');
  const plain = http.createServer(makeHandler(svc, certPem, 'http'));
  const secure = https.createServer({key, cert}, makeHandler(svc, certPem, 'https'));
  const httpPort = await listen(plain, args.port);
  const httpsPort = await listen(secure, args.httpsPort);
  process.stdout.write(JSON.stringify({http: httpPort, https: httpsPort}) + '\n');
  if (args.exitWithStdin) {
    process.stdin.on('end', () => process.exit(0));
    process.stdin.on('error', () => process.exit(0));
    process.stdin.resume();
  }
  process.on('SIGTERM', () => process.exit(0));
  process.on('SIGINT', () => process.exit(0));
}

main().catch((e) => {
  process.stderr.write(`stand-in failed to start: ${e?.stack ?? e}\n`);
  process.exit(1);
});
