// Accounts and sessions of the stand-in, shared by every route module through
// svc.state, plus GET /api/me and GET /api/health.
//
//   svc.state.newSession(email)         a fresh sid signed in as email
//   svc.state.accountFor(req)           the account of the request's sid, or null
//   svc.state.requireAccount(req, res)  the account, or answers 401 and gives null
//   svc.state.DEV_SID                   a session that exists from the start
//                                       (dev@dev.test), for tests that need
//                                       to be signed in without a sign-in flow
//
// An account is {email, name, timezone, workspace, data}; data is free space
// for other route modules (approvals, model choice, …), emptied on reset.

import {randomBytes} from 'node:crypto';

const DEV_SID = 'devsid_0123456789abcdef';
const DEV_EMAIL = 'dev@dev.test';

function accountOf(email) {
  const local = email.split('@')[0] || 'user';
  return {
    email,
    name: local.charAt(0).toUpperCase() + local.slice(1),
    timezone: 'Europe/Berlin',
    workspace: `${local}'s workspace`,
    data: {},
  };
}

export default function(svc) {
  const st = svc.state;
  const fresh = () => {
    st.sessions = new Map([[DEV_SID, DEV_EMAIL]]);
    st.users = new Map([[DEV_EMAIL, accountOf(DEV_EMAIL)]]);
  };
  fresh();
  svc.onReset(fresh);

  st.DEV_SID = DEV_SID;
  st.newSession = (email) => {
    const key = String(email).toLowerCase();
    if (!st.users.has(key)) st.users.set(key, accountOf(key));
    const sid = randomBytes(24).toString('hex');
    st.sessions.set(sid, key);
    return sid;
  };
  st.accountFor = (req) => {
    const email = req.cookies.sid ? st.sessions.get(req.cookies.sid) : undefined;
    return email ? st.users.get(email) ?? null : null;
  };
  st.requireAccount = (req, res) => {
    const account = st.accountFor(req);
    if (!account) svc.json(res, 401, {error: 'Not signed in'});
    return account;
  };

  svc.on('GET', '/api/me', (req, res) => {
    const a = st.requireAccount(req, res);
    if (!a) return;
    svc.json(res, 200, {
      user: {email: a.email, name: a.name},
      workspace: {name: a.workspace, settings: {timezone: a.timezone}},
    });
  });

  svc.on('GET', '/api/health', (req, res) => {
    svc.json(res, 200, {ok: true, provider: 'stand-in', model: 'marrow-lite-1'});
  });
}
