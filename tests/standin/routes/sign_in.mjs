// Sign-in routes: mailed link (handed back as devLink for addresses ending in
// "@dev.test", else "mailed": printed on standard error and kept in the
// outbox), the link's page that sets the sid cookie, and Google sign-in by
// app-start, a browser page and polling.
//
// Offline use: open the url that app-start answers in a browser and choose
// to continue or cancel; tests can fetch the finish route directly:
//   GET /api/auth/google/finish?poll=ID[&email=E | &deny=1 | &cancel=1]
// and read mailed links with GET /__dev/outbox?email=E → {link} (404 if none).

import {randomBytes} from 'node:crypto';

const LINK_LIFETIME_MS = 15 * 60 * 1000;
const GOOGLE_LIFETIME_MS = 10 * 60 * 1000;
const GOOGLE_EMAIL = 'google-user@dev.test';

const origin = (req) => `${req.scheme}://${req.headers.host ?? '127.0.0.1'}`;
const html = (title, body) =>
    `<!doctype html><html><head><meta charset="utf-8"><title>${title}</title></head>` +
    `<body><h1>${title}</h1>${body}</body></html>`;
const page = (svc, res, status, title, body, headers = {}) => svc.text(
    res, status, html(title, body), {'content-type': 'text/html; charset=utf-8', ...headers});

function plausibleEmail(email) {
  if (typeof email !== 'string' || email.length > 320) return false;
  // Control and bidi characters have no place in an address and spoof how it reads.
  if (/[\u0000-\u001f\u007f\u200e\u200f\u202a-\u202e\u2066-\u2069]/.test(email)) return false;
  return /^[^\s@]+@[^\s@]+\.[^\s@]+$/.test(email);
}

export default function(svc) {
  const st = svc.state;
  const fresh = () => {
    st.magicTokens = new Map();  // token -> {email, expires}
    st.outbox = [];              // {email, link}
    st.googleFlows = new Map();  // poll -> {state, created, sid?, error?}
  };
  fresh();
  svc.onReset(fresh);

  svc.on(
      'GET', '/api/auth/config', (req, res) => svc.json(res, 200, {google: true, magicLink: true}));

  svc.on('POST', '/api/auth/magic-link', (req, res) => {
    const email = req.json?.email;
    if (!plausibleEmail(email)) return svc.json(res, 400, {error: 'Enter a valid email address'});
    const token = randomBytes(16).toString('hex');
    st.magicTokens.set(token, {email: email.toLowerCase(), expires: Date.now() + LINK_LIFETIME_MS});
    const link = `${origin(req)}/api/auth/verify?token=${token}`;
    st.outbox.push({email: email.toLowerCase(), link});
    if (email.toLowerCase().endsWith('@dev.test'))
      return svc.json(res, 200, {ok: true, devLink: link});
    process.stderr.write(`stand-in: sign-in link for ${email}: ${link}\n`);
    svc.json(res, 200, {ok: true});
  });

  svc.on('GET', '/__dev/outbox', (req, res) => {
    const email = (req.query.get('email') ?? '').toLowerCase();
    const mail = st.outbox.filter((m) => m.email === email).at(-1);
    if (!mail) return svc.json(res, 404, {error: 'No mail for that address'});
    svc.json(res, 200, {link: mail.link});
  });

  // The link's own page: one use, sets the cookie on this answer itself (no
  // redirect, so the client sees it on the final response).
  svc.on('GET', '/api/auth/verify', (req, res) => {
    const token = req.query.get('token') ?? '';
    const entry = st.magicTokens.get(token);
    st.magicTokens.delete(token);
    if (!entry || entry.expires < Date.now())
      return page(svc, res, 400, 'Link invalid or expired', '<p>Ask for a new sign-in link.</p>');
    const sid = st.newSession(entry.email);
    const secure = req.scheme === 'https' ? '; Secure' : '';
    page(svc, res, 200, 'Signed in', '<p>You can return to Marrowvale AI.</p>', {
      'set-cookie': [`sid=${sid}; Path=/; HttpOnly; SameSite=Lax${secure}`],
    });
  });

  svc.on('POST', '/api/auth/google/app-start', (req, res) => {
    const poll = randomBytes(16).toString('hex');
    st.googleFlows.set(poll, {state: 'pending', created: Date.now()});
    svc.json(res, 200, {poll, url: `${origin(req)}/api/auth/google/start?poll=${poll}`});
  });

  // What the browser shows in place of Google's consent screen.
  svc.on('GET', '/api/auth/google/start', (req, res) => {
    const poll = req.query.get('poll') ?? '';
    if (st.googleFlows.get(poll)?.state !== 'pending')
      return page(svc, res, 400, 'Sign-in expired', '<p>Start again from the app.</p>');
    const q = `poll=${encodeURIComponent(poll)}`;
    page(
        svc, res, 200, 'Sign in with Google (stand-in)',
        `<p><a href="/api/auth/google/finish?${q}">Continue as ${GOOGLE_EMAIL}</a></p>` +
            `<p><a href="/api/auth/google/finish?${q}&deny=1">Deny</a> · ` +
            `<a href="/api/auth/google/finish?${q}&cancel=1">Cancel</a></p>`);
  });

  svc.on('GET', '/api/auth/google/finish', (req, res) => {
    const flow = st.googleFlows.get(req.query.get('poll') ?? '');
    if (flow?.state !== 'pending')
      return page(svc, res, 400, 'Sign-in expired', '<p>Start again from the app.</p>');
    if (req.query.get('cancel')) {
      Object.assign(flow, {state: 'failed', error: 'expired'});
    } else if (req.query.get('deny')) {
      Object.assign(flow, {state: 'failed', error: 'Google sign-in was denied'});
    } else {
      Object.assign(
          flow, {state: 'done', sid: st.newSession(req.query.get('email') || GOOGLE_EMAIL)});
    }
    page(svc, res, 200, 'Done', '<p>You can return to Marrowvale AI.</p>');
  });

  svc.on('GET', '/api/auth/google/poll', (req, res) => {
    const poll = req.query.get('id') ?? '';
    const flow = st.googleFlows.get(poll);
    if (!flow || Date.now() - flow.created > GOOGLE_LIFETIME_MS) {
      st.googleFlows.delete(poll);
      return svc.json(res, 200, {error: 'expired'});
    }
    if (flow.state === 'pending') return svc.json(res, 200, {pending: true});
    st.googleFlows.delete(poll);  // an outcome is handed out once
    if (flow.state === 'failed') return svc.json(res, 200, {error: flow.error});
    svc.json(res, 200, {sid: flow.sid});
  });
}
