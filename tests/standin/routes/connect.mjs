// Connected apps: packages of apps per account, connect pages on a host the
// test configures, and a status that turns connected a number of status
// requests after a start.
//
//   POST /__connect {host?, pollsUntilConnected?, configured?}
//        host                 the host of the connect pages (default
//                             connect.marrowvale.ai)
//        pollsUntilConnected  the status request after a start that first
//                             shows the app connected (default 1)
//        configured           the groups' `configured` (default true)
//   Kept across POST /__reset, so a test sets it once; logged like any route.
//
// In start-batch answers the app "evilapp" gets a link on a sub-domain (the
// client must drop it), "brokenapp" a link that is not a text, and
// "failapp" lands in `failed`.

const GROUPS = [
  {
    id: 'essentials',
    name: 'Essentials',
    description: 'Mail, calendar and chat.',
    apps: [
      {toolkit: 'gmail', label: 'Gmail'},
      {toolkit: 'googlecalendar', label: 'Google Calendar'},
      {toolkit: 'slack', label: 'Slack', note: 'Workspace admins may need to approve.'},
      {toolkit: 'outlook', label: 'Outlook'},
    ]
  },
  {
    id: 'risky',
    name: 'Odd ones',
    description: 'Apps whose links misbehave.',
    apps: [
      {toolkit: 'notion', label: 'Notion'},
      {toolkit: 'evilapp', label: 'Evil app'},
      {toolkit: 'brokenapp', label: 'Broken app'},
      {toolkit: 'failapp', label: 'Fail app'},
    ]
  },
];

export default function(svc) {
  const config = {host: 'connect.marrowvale.ai', pollsUntilConnected: 1, configured: true};
  const st = svc.state;
  const appsOf = (account) => (account.data.connect ??= {connected: new Set(), pending: new Map()});
  const link = (toolkit) => `https://${config.host}/link/${toolkit}?state=${toolkit}-1`;

  svc.on('POST', '/__connect', (req, res) => {
    Object.assign(config, req.json ?? {});
    svc.json(res, 200, config);
  });

  const groupsFor = (c) => GROUPS.map((g) => {
    const apps = g.apps.map((a) => ({...a, connected: c.connected.has(a.toolkit)}));
    return {
      id: g.id,
      name: g.name,
      description: g.description,
      connected: apps.filter((a) => a.connected).length,
      total: apps.length,
      apps
    };
  });

  svc.on('GET', '/api/connect/groups', (req, res) => {
    const a = st.requireAccount(req, res);
    if (a) svc.json(res, 200, {configured: config.configured, groups: groupsFor(appsOf(a))});
  });

  svc.on('GET', '/api/connect/status', (req, res) => {
    const a = st.requireAccount(req, res);
    if (!a) return;
    const c = appsOf(a);
    for (const [toolkit, left] of c.pending) {
      if (left <= 1) {
        c.pending.delete(toolkit);
        c.connected.add(toolkit);
      } else {
        c.pending.set(toolkit, left - 1);
      }
    }
    const apps = {};
    for (const g of GROUPS)
      for (const app of g.apps) apps[app.toolkit] = {connected: c.connected.has(app.toolkit)};
    svc.json(res, 200, {apps});
  });

  const known = (toolkit) => GROUPS.some((g) => g.apps.some((a) => a.toolkit === toolkit));

  svc.on('POST', '/api/connect/start', (req, res) => {
    const a = st.requireAccount(req, res);
    if (!a) return;
    const toolkit = req.json?.toolkit;
    if (!known(toolkit)) return svc.json(res, 400, {error: 'Unknown app'});
    appsOf(a).pending.set(toolkit, config.pollsUntilConnected);
    svc.json(res, 200, {redirectUrl: link(toolkit), connectionId: `conn_${toolkit}`});
  });

  svc.on('POST', '/api/connect/start-batch', (req, res) => {
    const a = st.requireAccount(req, res);
    if (!a) return;
    const g = GROUPS.find((x) => x.id === req.json?.group);
    if (!g) return svc.json(res, 400, {error: 'Unknown package'});
    const c = appsOf(a);
    const links = [];
    const failed = [];
    for (const app of g.apps) {
      if (c.connected.has(app.toolkit)) continue;
      if (app.toolkit === 'failapp') {
        failed.push({toolkit: app.toolkit, label: app.label});
        continue;
      }
      c.pending.set(app.toolkit, config.pollsUntilConnected);
      let redirectUrl = link(app.toolkit);
      if (app.toolkit === 'evilapp') redirectUrl = `https://evil.${config.host}/link/evilapp`;
      if (app.toolkit === 'brokenapp') redirectUrl = 42;
      links.push({toolkit: app.toolkit, label: app.label, redirectUrl});
    }
    svc.json(res, 200, {links, failed});
  });

  svc.on('POST', '/api/connect/disconnect', (req, res) => {
    const a = st.requireAccount(req, res);
    if (!a) return;
    const toolkit = req.json?.toolkit;
    if (!known(toolkit)) return svc.json(res, 400, {error: 'Unknown app'});
    const c = appsOf(a);
    c.connected.delete(toolkit);
    c.pending.delete(toolkit);
    svc.json(res, 200, {ok: true});
  });
}
