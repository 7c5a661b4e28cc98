// The remote-configuration and usage-statistics routes under /mothership.
// The configuration is {flags: {telemetry: true}} until a test posts another
// to /__mothership/config ({"config": …}); heartbeats and event batches are
// kept in svc.state.telemetry and visible in the request log.

const defaultConfig = () => ({flags: {telemetry: true}});

export default function(svc) {
  const st = svc.state;
  st.remoteConfig = defaultConfig();
  st.telemetry = {heartbeats: [], events: []};
  svc.onReset(() => {
    st.remoteConfig = defaultConfig();
    st.telemetry = {heartbeats: [], events: []};
  });

  svc.on('POST', '/__mothership/config', (req, res) => {
    st.remoteConfig = req.json?.config ?? null;
    svc.json(res, 200, {ok: true});
  });

  svc.on('GET', '/mothership/api/config', (req, res) => svc.json(res, 200, st.remoteConfig));

  svc.on('POST', '/mothership/api/telemetry/heartbeat', (req, res) => {
    if (req.json === undefined) return svc.json(res, 400, {error: 'Heartbeat must be JSON'});
    st.telemetry.heartbeats.push(req.json);
    svc.json(res, 200, {ok: true});
  });

  svc.on('POST', '/mothership/api/telemetry/events', (req, res) => {
    const events = req.json?.events;
    if (!Array.isArray(events)) return svc.json(res, 400, {error: 'events must be a list'});
    st.telemetry.events.push(...events);
    svc.json(res, 200, {ok: true, accepted: events.length});
  });

  svc.on(
      'GET',
      '/mothership/api/update/latest',
      (req, res) => svc.json(res, 200, {platform: req.query.get('platform'), version: '2.3.1'}),
  );
}
