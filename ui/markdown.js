'use strict';
// renderMessage(element, value): a small Markdown subset rendered as elements
// and text nodes only. Nothing from the text is parsed as HTML, links are never
// made clickable, and the work stays linear in the input even for hostile text
// (no backtracking regular expressions over a whole line).
var renderMessage = (function() {
  // The s flag: an item or heading runs to the end of its line even past a
  // lone CR or U+2028, and the match never backtracks over a long line.
  const LIST = /^\s*(?:[-*+] |\d+\. )(.*)$/s;
  const ORDERED = /^\s*\d/;
  const HEADING = /^#{1,6}\s+(.*)$/s;
  const BLANK = /^\s*$/;
  const SPACE = /\s/;

  function toText(value) {
    try {
      return String(value);
    } catch (_) {
      // Objects without a usable toString (null prototype, throwing getters).
      return Object.prototype.toString.call(value);
    }
  }

  // For each index, the next index at or after it holding a char in `hit`, or -1.
  function nextTable(s, hit) {
    const next = new Int32Array(s.length + 1);
    next[s.length] = -1;
    for (let i = s.length - 1; i >= 0; i--) next[i] = hit(s, i) ? i : next[i + 1];
    return next;
  }

  // Tokens of one line, leftmost first, alternatives tried as code, bold,
  // italic, link: the same result as the alternation
  // (`[^`]+`|\*\*[^*]+\*\*|\*[^*]+\*|\[[^\]]+\]\(https?:\/\/[^\s)]+\)) applied
  // globally, found in one pass with precomputed "next char" tables.
  function tokens(s) {
    const out = [];
    if (!/[`*[]/.test(s)) return out;
    const tick = nextTable(s, (t, i) => t.charCodeAt(i) === 96);
    const star = nextTable(s, (t, i) => t.charCodeAt(i) === 42);
    const close = nextTable(s, (t, i) => t.charCodeAt(i) === 93);
    const stop = nextTable(s, (t, i) => t[i] === ')' || SPACE.test(t[i]));
    const n = s.length;
    let p = 0;
    while (p < n) {
      const c = s.charCodeAt(p);
      let end = -1;
      let kind = '';
      if (c === 96) {
        const q = tick[p + 1];
        if (q > p + 1) {
          end = q + 1;
          kind = 'code';
        }
      } else if (c === 42) {
        if (s.charCodeAt(p + 1) === 42) {
          const q = star[p + 2];
          if (q > p + 2 && s.charCodeAt(q + 1) === 42) {
            end = q + 2;
            kind = 'strong';
          }
        }
        if (!kind) {
          const q = star[p + 1];
          if (q > p + 1) {
            end = q + 1;
            kind = 'em';
          }
        }
      } else if (c === 91) {
        const q = close[p + 1];
        if (q > p + 1 && s.charCodeAt(q + 1) === 40) {
          const a = q + 2;
          const scheme = s.startsWith('https://', a) ? 8 : s.startsWith('http://', a) ? 7 : 0;
          if (scheme) {
            const e = stop[a + scheme];
            if (e > a + scheme && s.charCodeAt(e) === 41) {
              end = e + 1;
              kind = 'link';
              out.push({kind, start: p, end, label: s.slice(p + 1, q), href: s.slice(a, e)});
              p = end;
              continue;
            }
          }
        }
      }
      if (kind) {
        const inner = kind === 'strong' ? s.slice(p + 2, end - 2) : s.slice(p + 1, end - 1);
        out.push({kind, start: p, end, inner});
        p = end;
      } else {
        p++;
      }
    }
    return out;
  }

  function inline(parent, s) {
    let at = 0;
    for (const t of tokens(s)) {
      if (t.start > at) parent.appendChild(document.createTextNode(s.slice(at, t.start)));
      if (t.kind === 'link') {
        const span = document.createElement('span');
        span.textContent = t.label + ' (' + t.href + ')';
        parent.appendChild(span);
      } else {
        const el = document.createElement(t.kind);
        el.textContent = t.inner;
        parent.appendChild(el);
      }
      at = t.end;
    }
    if (at < s.length) parent.appendChild(document.createTextNode(s.slice(at)));
  }

  return function renderMessage(element, value) {
    element.replaceChildren();
    element.classList.add('markdown');
    const lines = toText(value).replace(/\r\n/g, '\n').split('\n');
    const root = document.createDocumentFragment();
    let list = null;
    let para = null;
    let code = null;
    let codeLines = null;
    const endCode = () => {
      if (code && codeLines.length) code.textContent = codeLines.join('');
      code = null;
      codeLines = null;
    };
    for (const line of lines) {
      if (line.startsWith('```')) {
        if (code) {
          endCode();
        } else {
          const pre = document.createElement('pre');
          code = document.createElement('code');
          codeLines = [];
          pre.appendChild(code);
          root.appendChild(pre);
        }
        list = null;
        para = null;
        continue;
      }
      if (code) {
        codeLines.push(line + '\n');
        continue;
      }
      if (BLANK.test(line)) {
        list = null;
        para = null;
        continue;
      }
      const item = LIST.exec(line);
      if (item) {
        const kind = ORDERED.test(line) ? 'OL' : 'UL';
        if (!list || list.tagName !== kind) {
          list = document.createElement(kind);
          root.appendChild(list);
        }
        const li = document.createElement('li');
        inline(li, item[1]);
        list.appendChild(li);
        para = null;
        continue;
      }
      list = null;
      const heading = HEADING.exec(line);
      if (heading) {
        const h = document.createElement('h3');
        inline(h, heading[1]);
        root.appendChild(h);
        para = null;
        continue;
      }
      if (para) {
        para.appendChild(document.createElement('br'));
      } else {
        para = document.createElement('p');
        root.appendChild(para);
      }
      inline(para, line);
    }
    endCode();
    element.appendChild(root);
  };
})();
