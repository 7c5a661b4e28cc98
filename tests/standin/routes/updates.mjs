// The update manifest and its packages. Nothing is offered until a test posts
// the release set to /__update/release:
//   {"manifest": {…}}            served as JSON at /mothership/update/brannock.json
//   {"manifest_text": "…"}       served as is (a manifest that is not JSON)
//   {"packages": {"name": "<Base64 of the bytes>", …}}
//                                served at /mothership/update/packages/<name>
// A missing manifest or package answers 404. Tests sign the packages with
// keys of their own; the stand-in holds no key.

export default function(svc) {
  const st = svc.state;
  const empty = () => ({manifest: undefined, manifestText: undefined, packages: new Map()});
  st.update = empty();
  svc.onReset(() => {
    st.update = empty();
  });

  svc.on('POST', '/__update/release', (req, res) => {
    const body = req.json ?? {};
    const next = empty();
    next.manifest = body.manifest;
    next.manifestText = body.manifest_text;
    for (const [name, b64] of Object.entries(body.packages ?? {}))
      next.packages.set(name, Buffer.from(b64, 'base64'));
    st.update = next;
    svc.json(res, 200, {ok: true});
  });

  svc.on('GET', '/mothership/update/brannock.json', (req, res) => {
    const u = st.update;
    if (u.manifestText !== undefined)
      return svc.text(res, 200, u.manifestText, {'content-type': 'application/json'});
    if (u.manifest === undefined) return svc.json(res, 404, {error: 'Not found'});
    svc.json(res, 200, u.manifest);
  });

  svc.on('GET', '/mothership/update/packages/:name', (req, res) => {
    const bytes = st.update.packages.get(req.params.name);
    if (!bytes) return svc.json(res, 404, {error: 'Not found'});
    res.writeHead(
        200, {'content-type': 'application/octet-stream', 'content-length': bytes.length});
    res.end(bytes);
  });
}
