// The Markdown renderer in the real page: its syntax, escaping of hostile
// text, and agreement with the plain regular-expression form of its rules.
import assert from 'node:assert/strict';
import {before, test} from 'node:test';

import {usePage} from './harness.mjs';

const env = usePage();
let page;
before(async () => {
  ({page} = await env.open());
  await page.waitForFunction(() => typeof renderMessage === 'function');
});

const render = (value) => page.evaluate((v) => {
  const el = document.createElement('div');
  renderMessage(el, v);
  return el.innerHTML;
}, value);

test('syntax', async (t) => {
  const cases = [
    ['**bold** and *it*', '<p><strong>bold</strong> and <em>it</em></p>'],
    ['**a*', '<p>*<em>a</em></p>'],
    ['`a **b**` and **c `d`**', '<p><code>a **b**</code> and <strong>c `d`</strong></p>'],
    ['``x`', '<p>`<code>x</code></p>'],
    ['*a\nb*', '<p>*a<br>b*</p>'],
    ['[docs](https://example.com/a?b=1)', '<p><span>docs (https://example.com/a?b=1)</span></p>'],
    ['see [x](http://h/p) now', '<p>see <span>x (http://h/p)</span> now</p>'],
    ['[docs](ftp://example.com)', '<p>[docs](ftp://example.com)</p>'],
    ['[x](https://a.b/c d)', '<p>[x](https://a.b/c d)</p>'],
    ['[a][b](https://c)', '<p>[a]<span>b (https://c)</span></p>'],
    ['# Title', '<h3>Title</h3>'],
    ['###### Six', '<h3>Six</h3>'],
    ['####### Seven', '<p>####### Seven</p>'],
    ['#Tight', '<p>#Tight</p>'],
    ['## **Bold** head', '<h3><strong>Bold</strong> head</h3>'],
    ['- a\n1. b', '<ul><li>a</li></ul><ol><li>b</li></ol>'],
    ['- a\n* b\n+ c', '<ul><li>a</li><li>b</li><li>c</li></ul>'],
    ['   - indented\n  12. ordered', '<ul><li>indented</li></ul><ol><li>ordered</li></ol>'],
    ['1) no\n-no', '<p>1) no<br>-no</p>'],
    ['- ', '<ul><li></li></ul>'],
    ['- a\n\n- b', '<ul><li>a</li></ul><ul><li>b</li></ul>'],
    ['- a\ntext', '<ul><li>a</li></ul><p>text</p>'],
    ['text\n- a', '<p>text</p><ul><li>a</li></ul>'],
    ['a\nb', '<p>a<br>b</p>'],
    ['a\n\nb', '<p>a</p><p>b</p>'],
    ['a\n   \t\nb', '<p>a</p><p>b</p>'],
    ['a\n# h\nb', '<p>a</p><h3>h</h3><p>b</p>'],
    ['a\r\nb\r\n\r\n- c', '<p>a<br>b</p><ul><li>c</li></ul>'],
    ['```js\nx = 1\n\n  *y*\n```\nafter', '<pre><code>x = 1\n\n  *y*\n</code></pre><p>after</p>'],
    [
      '```\n# not a heading\n- nor an item',
      '<pre><code># not a heading\n- nor an item\n</code></pre>'
    ],
    ['para\n```\ncode\n```', '<p>para</p><pre><code>code\n</code></pre>'],
    ['```\n```', '<pre><code></code></pre>'],
    [null, '<p>null</p>'],
    [undefined, '<p>undefined</p>'],
    [42, '<p>42</p>'],
    ['', ''],
  ];
  for (const [input, want] of cases) {
    await t.test(JSON.stringify(input), async () => assert.equal(await render(input), want));
  }
});

test('hostile text stays text', async (t) => {
  const cases = [
    ['<b>x</b>', '<p>&lt;b&gt;x&lt;/b&gt;</p>'],
    ['<img src=x onerror="alert(1)">', '<p>&lt;img src=x onerror="alert(1)"&gt;</p>'],
    ['<script>alert(1)</script>', '<p>&lt;script&gt;alert(1)&lt;/script&gt;</p>'],
    ['[x](javascript:alert(1))', '<p>[x](javascript:alert(1))</p>'],
    ['[x](data:text/html,<b>)', '<p>[x](data:text/html,&lt;b&gt;)</p>'],
    [
      '[<i>x</i>](https://e/"onmouseover="a)',
      '<p><span>&lt;i&gt;x&lt;/i&gt; (https://e/"onmouseover="a)</span></p>'
    ],
    ['`<a href="x">`', '<p><code>&lt;a href="x"&gt;</code></p>'],
    ['**<u>x</u>**', '<p><strong>&lt;u&gt;x&lt;/u&gt;</strong></p>'],
    ['&amp; &lt;', '<p>&amp;amp; &amp;lt;</p>'],
    ['\u202Eevil\u202C and \u0000\u0007', '<p>\u202Eevil\u202C and \u0000\u0007</p>'],
  ];
  for (const [input, want] of cases) {
    await t.test(JSON.stringify(input), async () => assert.equal(await render(input), want));
  }
});

// Only the renderer's own elements, never an attribute, and nothing of the input lost.
const ALLOWED = ['P', 'BR', 'UL', 'OL', 'LI', 'H3', 'PRE', 'CODE', 'STRONG', 'EM', 'SPAN'];

test('large and deeply structured inputs keep the invariants', async (t) => {
  const cases = {
    'one megabyte of brackets': () => '['.repeat(1 << 20),
    'one megabyte of asterisks': () => '*'.repeat(1 << 20),
    'one megabyte of backticks': () => 'x' +
        '`'.repeat(1 << 20),
    'unclosed links': () => '[a](https://x'.repeat(80000),
    'open labels': () => '[aa'.repeat(350000),
    'heading with a long blank run': () => '# ' +
        ' '.repeat(1 << 20) + 'x\r',
    'item with a long blank run': () => ' '.repeat(1 << 20) + '- x\u2028',
    'mixed markup soup': () => '**a* `b [c](https://d) <e> ``'.repeat(30000),
    'deeply indented lists': () =>
        Array
            .from(
                {length: 20000}, (_, i) => ' '.repeat(i % 500) + (i % 2 ? '- ' : '1. ') + '<i>' + i)
            .join('\n'),
    'many lines': () => 'line *x*\n'.repeat(100000),
  };
  for (const [name, make] of Object.entries(cases)) {
    await t.test(name, async () => {
      const result = await page
                         .evaluate(
                             ({input, allowed}) => {
                               const el = document.createElement('div');
                               renderMessage(el, input);
                               const bad = [];
                               for (const e of el.querySelectorAll('*')) {
                                 if (!allowed.includes(e.tagName) || e.attributes.length)
                                   bad.push(e.outerHTML.slice(0, 80));
                               }
                               return {
                                 bad,
                                 cls: el.className,
                                 hasText: el.textContent.length > 0,
                                 nodes: el.querySelectorAll('*').length
                               };
                             },
                             {input: make(), allowed: ALLOWED})
                         .catch((e) => ({error: e.message}));
      assert.equal(result.error, undefined);
      assert.deepEqual(result.bad, []);
      assert.equal(result.cls, 'markdown');
      assert.equal(result.hasText, true);
    });
  }
});

test('re-rendering replaces the children and keeps one markdown class', async () => {
  const got = await page.evaluate(() => {
    const el = document.createElement('div');
    el.className = 'm assistant';
    el.append(document.createElement('img'));
    renderMessage(el, 'Thinking…');
    renderMessage(el, '**done**');
    return {html: el.innerHTML, cls: el.className};
  });
  assert.deepEqual(got, {html: '<p><strong>done</strong></p>', cls: 'm assistant markdown'});
});

// The rules written directly with their regular expressions: fine for short
// random lines, and the renderer must agree with it exactly.
function reference(el, value) {
  el.replaceChildren();
  el.classList.add('markdown');
  const TOKEN = /(`[^`\n]+`|\*\*[^*\n]+\*\*|\*[^*\n]+\*|\[[^\]\n]+\]\(https?:\/\/[^\s)]+\))/g;
  const inline = (parent, s) => {
    let at = 0;
    for (const m of s.matchAll(TOKEN)) {
      if (m.index > at) parent.append(document.createTextNode(s.slice(at, m.index)));
      const tok = m[0];
      let node;
      if (tok[0] === '`')
        (node = document.createElement('code')).textContent = tok.slice(1, -1);
      else if (tok.startsWith('**'))
        (node = document.createElement('strong')).textContent = tok.slice(2, -2);
      else if (tok[0] === '*')
        (node = document.createElement('em')).textContent = tok.slice(1, -1);
      else {
        const [, label, href] = /^\[([^\]]+)\]\(([^)]+)\)$/.exec(tok);
        (node = document.createElement('span')).textContent = `${label} (${href})`;
      }
      parent.append(node);
      at = m.index + tok.length;
    }
    if (at < s.length) parent.append(document.createTextNode(s.slice(at)));
  };
  let list = null, para = null, code = null;
  for (const line of String(value).replace(/\r\n/g, '\n').split('\n')) {
    if (line.startsWith('```')) {
      if (code)
        code = null;
      else {
        const pre = document.createElement('pre');
        code = document.createElement('code');
        pre.append(code);
        el.append(pre);
      }
      list = para = null;
    } else if (code)
      code.append(line + '\n');
    else if (/^\s*$/.test(line))
      list = para = null;
    else if (/^\s*(?:[-*+] |\d+\. )(.*)$/s.test(line)) {
      const kind = /^\s*\d/.test(line) ? 'OL' : 'UL';
      if (!list || list.tagName !== kind) el.append((list = document.createElement(kind)));
      const li = document.createElement('li');
      inline(li, /^\s*(?:[-*+] |\d+\. )(.*)$/s.exec(line)[1]);
      list.append(li);
      para = null;
    } else {
      list = null;
      const h = /^#{1,6}\s+(.*)$/s.exec(line);
      if (h) {
        const h3 = document.createElement('h3');
        inline(h3, h[1]);
        el.append(h3);
        para = null;
      } else {
        if (para)
          para.append(document.createElement('br'));
        else
          el.append((para = document.createElement('p')));
        inline(para, line);
      }
    }
  }
  el.normalize();
}

test('agrees with the regular-expression form on random text', async () => {
  // Installed through the debugger protocol: the page's policy forbids eval.
  await page.evaluate(`window.__mdReference = ${reference}`);
  const mismatches = await page.evaluate(() => {
    const ref = window.__mdReference;
    const alphabet = [
      '`', '*',  '**', '[',    ']',  '(', ')',  '](', 'https://', 'http://', 'h', 'x',
      ' ', '\t', '\n', '\r\n', '\r', '#', '# ', '- ', '1. ',      '```',     '<', '&'
    ];
    let seed = 12345;
    const rand = (n) => ((seed = (seed * 1103515245 + 12345) % 2147483648), seed % n);
    const out = [];
    for (let i = 0; i < 4000 && out.length < 5; i++) {
      let s = '';
      for (let k = rand(24); k >= 0; k--) s += alphabet[rand(alphabet.length)];
      const a = document.createElement('div');
      const b = document.createElement('div');
      renderMessage(a, s);
      a.normalize();
      ref(b, s);
      if (a.innerHTML !== b.innerHTML) out.push({s, got: a.innerHTML, want: b.innerHTML});
    }
    return out;
  });
  assert.deepEqual(mismatches, []);
});
