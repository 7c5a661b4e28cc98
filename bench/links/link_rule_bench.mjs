// Node's URL parse of the links that mv_link_rule_bench checks, in links per second.
import {readFileSync} from 'node:fs';

const links = JSON.parse(readFileSync(new URL('./links.json', import.meta.url), 'utf8'));
const parse = (s) => {
  try {
    return new URL(s);
  } catch {
    return null;
  }
};
for (let i = 0; i < 20000; ++i)
  for (const s of links) parse(s);  // warm-up
const rounds = 200000;
let kept = 0;
const t0 = process.hrtime.bigint();
for (let i = 0; i < rounds; ++i)
  for (const s of links) kept += parse(s) ? 1 : 0;
const seconds = Number(process.hrtime.bigint() - t0) / 1e9;
console.log(`${(rounds * links.length / seconds / 1e6).toFixed(2)} M links/s (${kept} parsed)`);
