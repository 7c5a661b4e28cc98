// Reference side of the link-rule differential test: Node's URL class.
//   node url_reference.mjs <cases.json> <host>
// Reads a JSON array of strings and prints a JSON array with, per string,
// {verdict, parsed, protocol, username, password, host, port}.
import {readFileSync} from 'node:fs';

const [file, host] = process.argv.slice(2);
const cases = JSON.parse(readFileSync(file, 'utf8'));
const encoder = new TextEncoder();

function reference(text) {
  const out = {verdict: false, parsed: false};
  const clean = encoder.encode(text).length < 4096 && !/[\p{White_Space}\p{Cc}]/u.test(text);
  let url;
  try {
    url = new URL(text);
  } catch {
    return out;
  }
  Object.assign(out, {
    parsed: true,
    protocol: url.protocol,
    username: url.username,
    password: url.password,
    host: url.hostname,
    port: url.port,
  });
  out.verdict = clean && url.protocol === 'https:' && url.hostname === host && url.port === '' &&
      url.username === '' && url.password === '';
  return out;
}

process.stdout.write(JSON.stringify(cases.map(reference)));
