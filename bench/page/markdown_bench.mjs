#!/usr/bin/env node
// renderMessage throughput in headless Chromium: a 100 KB realistic reply, and
// how run time grows from 100 KB to 1 MB for ordinary and hostile text
// (linear work gives a ratio near 10). Usage: node bench/page/markdown_bench.mjs
import {createRequire} from 'node:module';
import {readFile} from 'node:fs/promises';
import {join, dirname} from 'node:path';
import {fileURLToPath} from 'node:url';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const {chromium} = createRequire(join(root, 'tests', 'page', 'package.json'))('playwright-core');

const REPLY_UNIT = [
  '### Plan for the week',
  'Here is a **short** summary with *emphasis*, `inline code` and a [link](https://example.com/docs/page).',
  '',
  '- Draft the reply to Bob about the *quarterly* numbers',
  '- Book the room for **Thursday**',
  '1. Check the calendar',
  '2. Send the invite once you approve',
  '',
  '```python',
  'def total(items):',
  '    return sum(i.price for i in items)',
  '```',
  'A closing paragraph line that runs on for a while so that the text has some ordinary prose in it.',
  '',
].join('\n');

const inputs = {
  reply: (n) => REPLY_UNIT.repeat(Math.ceil(n / REPLY_UNIT.length)).slice(0, n),
  brackets: (n) => '['.repeat(n),
  'open links': (n) => '[a](https://x'.repeat(Math.ceil(n / 13)).slice(0, n),
  'heading blanks': (n) => '# ' +
      ' '.repeat(n - 4) + 'x\r',
  'star soup': (n) => '**a* `b '.repeat(Math.ceil(n / 8)).slice(0, n),
};

const browser = await chromium.launch({
  executablePath: process.env.MV_CHROMIUM || '/usr/bin/chromium',
  args: [
    '--headless=new', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
    '--disable-component-update', '--no-first-run', '--disable-sync'
  ],
});
try {
  const page = await browser.newPage();
  await page.addScriptTag({content: await readFile(join(root, 'ui', 'markdown.js'), 'utf8')});
  const time = (text, runs) => page.evaluate(({text, runs}) => {
    const el = document.createElement('div');
    renderMessage(el, text);  // warm-up
    // Timer resolution in the page is coarse: time batches, report per run.
    const t0 = performance.now();
    for (let i = 0; i < runs; i++) renderMessage(el, text);
    return (performance.now() - t0) / runs;
  }, {text, runs});
  console.log('input            100 KB ms   1 MB ms   ratio   MB/s (100 KB)');
  for (const [name, make] of Object.entries(inputs)) {
    const small = await time(make(100 * 1024), 40);
    const large = await time(make(1024 * 1024), 8);
    console.log(
        `${name.padEnd(16)} ${small.toFixed(2).padStart(9)} ${large.toFixed(2).padStart(9)} ${
            (large / small).toFixed(1).padStart(7)} ${
            (0.1 / (small / 1000)).toFixed(1).padStart(10)}`,
    );
  }
} finally {
  await browser.close();
}
