// Chat turns, the approvals list and decisions, the badge and notifications.
import assert from 'node:assert/strict';
import {test} from 'node:test';

import {defer, FakeNative, signedIn, text, until, usePage, waitScreen} from './harness.mjs';

// Lets every native answer already on its way reach the page: the bridge
// answers in order, so one more round trip through it comes back after them.
const answered = (page) => page.evaluate(() => MarrowvaleShell.invoke('platform').catch(() => {}));

const env = usePage();

async function mainScreen(handlers = {}, opts = {}) {
  const native = new FakeNative({info: signedIn, ...handlers});
  const opened = await env.open(native, opts);
  await waitScreen(opened.page, 'main');
  return opened;
}

async function send(page, message) {
  await page.fill('#input', message);
  await page.press('#input', 'Enter');
}

const bubbles = (page) => page.evaluate(
    () => [...document.querySelectorAll('#msgs > .m')].map(
        (b) => ({cls: b.className, html: b.innerHTML})));
// Cards take presses once they have been in place for a double-click time.
const settled = (page) =>
    until(page, () => performance.now() - approvalsShownAt >= DOUBLE_CLICK_MS);
const events = (page, feature) =>
    page.evaluate((f) => MS.q.filter((e) => e.feature === f).map(({ts, ...rest}) => rest), feature);

test('a chat turn sends the whole conversation and renders the reply as Markdown', async () => {
  const replies = [{text: 'Hello **Ada**, <b>hi</b>'}, {text: '- one\n- two'}];
  const {page, native} = await mainScreen({chat: () => replies.shift()});
  await send(page, '  first <i>question</i>  ');
  await until(page, () => document.querySelectorAll('#msgs strong').length === 1);
  await send(page, 'second');
  await until(page, () => document.querySelectorAll('#msgs li').length === 2);
  assert.deepEqual(native.of('chat').map((c) => c.args.messages), [
    [{role: 'user', content: 'first <i>question</i>'}],
    [
      {role: 'user', content: 'first <i>question</i>'},
      {role: 'assistant', content: 'Hello **Ada**, <b>hi</b>'},
      {role: 'user', content: 'second'},
    ],
  ]);
  assert.deepEqual(await bubbles(page), [
    {cls: 'm user', html: 'first &lt;i&gt;question&lt;/i&gt;'},
    {cls: 'm assistant markdown', html: '<p>Hello <strong>Ada</strong>, &lt;b&gt;hi&lt;/b&gt;</p>'},
    {cls: 'm user', html: 'second'},
    {cls: 'm assistant markdown', html: '<ul><li>one</li><li>two</li></ul>'},
  ]);
  assert.equal(await page.evaluate(() => document.querySelector('#msgs > .hint')), null);
  assert.equal(await page.evaluate(() => document.getElementById('input').value), '');
  const chat = await events(page, 'chat');
  assert.equal(chat.length, 2);
  for (const e of chat)
    assert.ok(e.ok === true && Number.isInteger(e.latencyMs) && e.latencyMs >= 0);
});

test('the waiting bubble reads Thinking… until the answer comes', async () => {
  const answer = defer();
  const {page, native} = await mainScreen({chat: () => answer.promise});
  await send(page, 'q');
  await native.waitFor('chat');
  assert.equal(
      await page.evaluate(() => document.querySelector('#msgs > .m.assistant').textContent),
      'Thinking…');
  answer.resolve({text: 'A'});
  await until(page, () => document.querySelector('#msgs > .m.assistant').textContent === 'A');
});

test('reply shapes: text, service error, neither, and no object', async (t) => {
  const cases = [
    {
      name: 'text wins over error',
      answer: {text: 'yes', error: 'ignored'},
      shown: 'yes',
      ok: false
    },
    {
      name: 'service error as Markdown',
      answer: {text: '', error: 'Daily limit *reached*'},
      shown: 'Daily limit reached',
      ok: false,
      em: 1
    },
    {
      name: 'neither: the answer as JSON',
      answer: {id: 7, text: 3},
      shown: '{"id":7,"text":3}',
      ok: true
    },
    {name: 'null answer', answer: null, shown: 'null', ok: true},
    {
      name: 'a bare string',
      answer: '<svg onload=alert(1)>',
      shown: '"<svg onload=alert(1)>"',
      ok: true
    },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const {page} = await mainScreen({chat: () => c.answer});
      await send(page, 'hi');
      await until(page, () => history.length === 2);
      assert.equal(
          await page.evaluate(() => document.querySelector('#msgs > .m.assistant').textContent),
          c.shown);
      assert.equal(
          await page.evaluate(() => document.querySelectorAll('#msgs em').length), c.em || 0);
      assert.equal(
          await page.evaluate(() => document.querySelectorAll('#msgs svg, #msgs [onload]').length),
          0);
      const expectedContent =
          c.name === 'service error as Markdown' ? 'Daily limit *reached*' : c.shown;
      assert.deepEqual(
          await page.evaluate(() => history[1]), {role: 'assistant', content: expectedContent});
      assert.equal((await events(page, 'chat'))[0].ok, c.ok);
    });
  }
});

test('a failed turn shows the error and leaves the user turn unanswered', async () => {
  let n = 0;
  const {page, native} = await mainScreen({
    chat: () => {
      if (++n === 1) throw new Error('Network error: <timeout>');
      return {text: 'ok'};
    },
  });
  await send(page, 'one');
  await until(
      page, () => document.querySelector('#msgs > .m.assistant').textContent.startsWith('Error'));
  assert.equal(
      await page.evaluate(() => document.querySelector('#msgs > .m.assistant').innerHTML),
      'Error: Network error: &lt;timeout&gt;');
  assert.deepEqual(await events(page, 'chat'), [{feature: 'chat', ok: false, error: 'chat_error'}]);
  await send(page, 'two');
  await native.waitFor('chat', 2);
  assert.deepEqual(native.of('chat')[1].args.messages.map((m) => m.role), ['user', 'user']);
});

test('keys: blanks send nothing, Shift+Enter adds a line, the button sends', async () => {
  const {page, native} = await mainScreen({chat: () => ({text: 'r'})});
  await page.fill('#input', '  \n\t ');
  await page.press('#input', 'Enter');
  await page.click('#composer button[type=submit]');
  assert.equal(await page.evaluate(() => document.getElementById('input').value), '  \n\t ');
  await page.fill('#input', 'line one');
  await page.press('#input', 'Shift+Enter');
  await page.keyboard.type('line two');
  assert.equal(
      await page.evaluate(() => document.getElementById('input').value), 'line one\nline two');
  assert.equal(native.of('chat').length, 0);
  await page.click('#composer button[type=submit]');
  await native.waitFor('chat');
  assert.equal(native.of('chat')[0].args.messages[0].content, 'line one\nline two');
  assert.equal(
      await page.evaluate(() => document.querySelector('#msgs > .m.user').textContent),
      'line one\nline two');
});

const APPROVALS = [
  {
    id: 'a1',
    kind: 'email',
    tool: 'gmail.send',
    createdAt: '2026-03-01T09:00:00Z',
    args: {to: 'bob@example.com'},
    status: 'pending'
  },
  {
    id: 'a2',
    kind: '<img src=x onerror=alert(1)>',
    tool: '"><b>t</b>',
    createdAt: '2026-03-02T09:00:00Z',
    args: {html: '</pre><script>x()</script>'},
    status: 'pending'
  },
  {
    id: 'a3',
    kind: 'calendar',
    tool: 'gcal.create',
    createdAt: '2026-02-01T09:00:00Z',
    args: [1, 2],
    status: '<i>approved</i>'
  },
];

test('the approvals list: newest first, every service text literal', async () => {
  const {page, native} = await mainScreen({approvals: () => APPROVALS});
  await page.click('[data-tab=approvals]');
  await until(page, () => document.querySelectorAll('#alist .card').length === 3);
  const cards = await page.evaluate(
      () => [...document.querySelectorAll('#alist .card')].map(
          (c) => ({
            head: c.querySelector('b').textContent,
            when: c.querySelector('.hint').textContent,
            args: c.querySelector('pre').textContent,
            buttons: [...c.querySelectorAll('button')].map(
                (b) => b.textContent + (b.className ? '.' + b.className : '')),
            status: ((e) => e && [e.className, e.textContent])(c.querySelector('span')),
            names: [...c.querySelectorAll('button')].map((b) => b.getAttribute('aria-label')),
            tags: [...c.querySelectorAll('*')].map((e) => e.tagName).join(','),
          })),
  );
  assert.deepEqual(cards, [
    {
      head: '<IMG SRC=X ONERROR=ALERT(1)> · "><b>t</b>',
      when: '2026-03-02T09:00:00Z',
      args: '{\n  "html": "</pre><script>x()</script>"\n}',
      buttons: ['Approve', 'Deny.ghost'],
      status: null,
      names: [
        'Approve <IMG SRC=X ONERROR=ALERT(1)> · "><b>t</b>',
        'Deny <IMG SRC=X ONERROR=ALERT(1)> · "><b>t</b>'
      ],
      tags: 'B,DIV,PRE,BUTTON,BUTTON'
    },
    {
      head: 'EMAIL · gmail.send',
      when: '2026-03-01T09:00:00Z',
      args: '{\n  "to": "bob@example.com"\n}',
      buttons: ['Approve', 'Deny.ghost'],
      status: null,
      names: ['Approve EMAIL · gmail.send', 'Deny EMAIL · gmail.send'],
      tags: 'B,DIV,PRE,BUTTON,BUTTON'
    },
    {
      head: 'CALENDAR · gcal.create',
      when: '2026-02-01T09:00:00Z',
      args: '[\n  1,\n  2\n]',
      buttons: [],
      status: ['hint', '<i>approved</i>'],
      names: [],
      tags: 'B,DIV,PRE,SPAN'
    },
  ]);
  assert.deepEqual(native.of('approvals').at(-1).args, {status: 'pending'});
  await page.check('#all');
  await native.waitFor('approvals', 3);
  assert.deepEqual(native.of('approvals').at(-1).args, {status: null});
});

test('empty, failed and malformed approval lists', async (t) => {
  const cases = [
    {
      name: 'nothing pending',
      answer: () => [],
      html: '<p class="hint">Nothing waiting for approval.</p>'
    },
    {
      name: 'show all, none at all',
      all: true,
      answer: () => [],
      html: '<p class="hint">Nothing waiting for approval.</p>'
    },
    {
      name: 'failure, escaped',
      answer: () => {
        throw new Error('<b>HTTP 500</b>');
      },
      html: '<p class="err">&lt;b&gt;HTTP 500&lt;/b&gt;</p>'
    },
    {
      name: 'not a list',
      answer: () => ({error: 'x'}),
      html: '<p class="err">The service sent no list of approvals</p>'
    },
    ...[null, 3, 'x', []].map(
        (bad) => ({
          name: `a record that is ${JSON.stringify(bad)}`,
          answer: () => [{}, bad],
          html: '<p class="err">The service sent an approval that is not a record</p>'
        })),
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      let first = true;
      // The first call is the poll at sign-in; answer the list calls only.
      const {page} =
          await mainScreen({approvals: (a) => (first ? ((first = false), []) : c.answer(a))});
      await page.click('[data-tab=approvals]');
      if (c.all) await page.check('#all');
      await until(page, () => document.getElementById('alist').textContent !== 'Loading…');
      if (c.html)
        assert.equal(await page.evaluate(() => document.getElementById('alist').innerHTML), c.html);
      else
        assert.equal(
            await page.evaluate(() => document.querySelectorAll('#alist .card').length), c.cards);
    });
  }
});

test('only an approval that went ahead is shown as a success', async () => {
  const decided =
      ['approved', 'rejected', 'denied', 'expired'].map((status, i) => ({
                                                          id: `d${i}`,
                                                          kind: 'mail',
                                                          tool: 'send',
                                                          createdAt: `2026-01-0${i + 1}`,
                                                          args: {},
                                                          status
                                                        }));
  const {page} = await mainScreen({approvals: () => decided});
  await page.click('[data-tab=approvals]');
  await page.check('#all');
  await until(page, () => document.querySelectorAll('#alist .card span').length === 4);
  const looks = await page.evaluate(
      () => Object.fromEntries([...document.querySelectorAll('#alist .card span')].map(
          (e) => [e.textContent, e.className])));
  assert.deepEqual(looks, {approved: 'ok', rejected: 'hint', denied: 'hint', expired: 'hint'});
});

test('decisions: recorded, sent, then the list and badge reload; failures alert', async () => {
  let failNext = false;
  const {page, native} = await mainScreen({
    approvals: () => APPROVALS.slice(0, 1),
    decide: () => {
      if (failNext) throw new Error('Approval already decided');
      return {ok: true};
    },
  });
  const alerts = [];
  page.on('dialog', (d) => {
    alerts.push(d.message());
    d.dismiss();
  });
  await page.click('[data-tab=approvals]');
  await until(page, () => document.querySelectorAll('#alist .card').length === 1);
  await settled(page);
  let before = native.of('approvals').length;
  await page.click('#alist button:text("Approve")');
  await native.waitFor('approvals', before + 2);
  failNext = true;
  before = native.of('approvals').length;
  await until(page, () => document.querySelectorAll('#alist button').length === 2);
  await settled(page);
  await page.click('#alist button:text("Deny")');
  await native.waitFor('approvals', before + 2);
  assert.deepEqual(
      native.of('decide').map((c) => c.args),
      [{id: 'a1', approve: true}, {id: 'a1', approve: false}]);
  assert.deepEqual(alerts, ['Approval already decided']);
  assert.deepEqual(
      (await page.evaluate(() => MS.q.map((e) => e.feature)))
          .filter((f) => f.startsWith('approval')),
      ['approval_approve', 'approval_deny']);
});

// Records notifications instead of showing them.
const NOTIFY_STUB = (permission) => `(() => {
  window.__notes = [];
  window.__asked = 0;
  class N { constructor(title, o) { window.__notes.push([title, o && o.body]); } }
  let p = ${JSON.stringify(permission)};
  Object.defineProperty(N, 'permission', { get: () => p });
  N.requestPermission = () => { window.__asked++; p = 'granted'; return Promise.resolve(p); };
  window.Notification = N;
})();`;

// A permission prompt that stays open until the test answers it.
const PROMPT_STUB = `(() => {
  window.__notes = [];
  window.__asked = 0;
  class N { constructor(title, o) { window.__notes.push([title, o && o.body]); } }
  let p = 'default';
  Object.defineProperty(N, 'permission', { get: () => p });
  N.requestPermission = () => {
    window.__asked++;
    return new Promise((r) => (window.__grant = () => r((p = 'granted'))));
  };
  window.Notification = N;
})();`;

// The main screen of a signed-in account whose pending approvals number
// `pending.count`, with the sign-out and the next account's sign-in.
async function accountsInTurn(initScript) {
  const pending = {count: 1};
  const native = new FakeNative({
    info: signedIn,
    approvals: () => Array.from({length: pending.count}, () => ({})),
    sign_out: () => null,
    verify: () => ({signedIn: true}),
  });
  const {page} = await env.open(native, {initScript});
  await waitScreen(page, 'main');
  await until(page, () => document.getElementById('badge').textContent === '1');
  const signOut = async () => {
    await page.click('[data-tab=settings]');
    await page.click('#signout');
    await waitScreen(page, 'signin');
  };
  const signIn = async () => {
    await page.evaluate(() => (document.getElementById('paste').hidden = false));
    await page.click('#verify');
  };
  return {page, pending, signOut, signIn};
}

test('badge and notifications follow the pending count across polls', async () => {
  const counts = [0, 2, 1, 3, 3, 0];
  let k = 0;
  const {page, native} = await mainScreen(
      {
        approvals: () => Array.from(
            {length: counts[Math.min(k++, counts.length - 1)]}, (_, i) => ({id: 'p' + i}))
      },
      {clock: true, initScript: NOTIFY_STUB('default')},
  );
  const badges = [];
  for (let i = 1; i <= counts.length; i++) {
    await native.waitFor('approvals', i);
    await until(
        page, (c) => document.getElementById('badge').textContent === (c ? String(c) : ''),
        counts[i - 1]);
    badges.push(
        await page.evaluate(() => getComputedStyle(document.getElementById('badge')).display));
    if (i < counts.length) await page.clock.runFor(30000);
  }
  assert.deepEqual(await page.evaluate(() => window.__notes), [
    ['Marrowvale AI', '2 action(s) waiting for your approval'],
    ['Marrowvale AI', '3 action(s) waiting for your approval'],
  ]);
  assert.equal(await page.evaluate(() => window.__asked), 1);
  assert.deepEqual(badges.map((d) => d === 'none'), [true, false, false, false, false, true]);
});

test(
    'the first poll after a new sign-in never notifies; denied permission shows nothing',
    async (t) => {
      for (const permission of ['granted', 'denied']) {
        await t.test(permission, async () => {
          const {page, pending, signOut, signIn} = await accountsInTurn(NOTIFY_STUB(permission));
          await signOut();
          pending.count = 4;
          await signIn();
          await until(page, () => document.getElementById('badge').textContent === '4');
          pending.count = 6;
          await page.evaluate(() => pollApprovals());
          await until(page, () => document.getElementById('badge').textContent === '6');
          assert.deepEqual(
              await page.evaluate(() => window.__notes),
              permission === 'granted' ?
                  [['Marrowvale AI', '6 action(s) waiting for your approval']] :
                  []);
        });
      }
    });

test(
    'a sign-out while the notification prompt is open leaves the next account a fresh count',
    async () => {
      const {page, pending, signOut, signIn} = await accountsInTurn(PROMPT_STUB);
      pending.count = 3;
      await page.evaluate(() => {
        window.__poll = pollApprovals();
      });
      await until(page, () => window.__asked === 1);
      await signOut();
      await page.evaluate(() => {
        window.__grant();
        return window.__poll;
      });
      pending.count = 5;
      await signIn();
      await until(page, () => document.getElementById('badge').textContent === '5');
      await page.evaluate(() => pollApprovals());
      assert.deepEqual(await page.evaluate(() => window.__notes), []);
    });

test('a failing poll keeps the badge and the previous count', async () => {
  let fail = false;
  const {page, native} = await mainScreen(
      {
        approvals: () => {
          if (fail) throw new Error('Network error: x');
          return [{}, {}];
        }
      },
      {clock: true, initScript: NOTIFY_STUB('granted')},
  );
  await until(page, () => document.getElementById('badge').textContent === '2');
  fail = true;
  await page.clock.runFor(30000);
  await native.waitFor('approvals', 2);
  fail = false;
  await page.clock.runFor(30000);
  await native.waitFor('approvals', 3);
  await page.evaluate(() => 0);
  assert.equal(await text(page, 'badge'), '2');
  assert.deepEqual(
      await page.evaluate(() => ({notes: window.__notes, lastPending})),
      {notes: [], lastPending: 2});
});

test('the approvals poll runs every 30 s while signed in and stops at sign-out', async () => {
  const {page, native} = await mainScreen({sign_out: () => null}, {clock: true});
  await native.waitFor('approvals', 1);
  await page.clock.runFor(29999);
  assert.equal(native.of('approvals').length, 1);
  await page.clock.runFor(1);
  await native.waitFor('approvals', 2);
  await page.clock.runFor(60000);
  await native.waitFor('approvals', 4);
  await page.click('[data-tab=settings]');
  await page.click('#signout');
  await waitScreen(page, 'signin');
  await page.clock.runFor(120000);
  await answered(page);
  assert.equal(native.of('approvals').length, 4);
});

test('hostile service texts: huge, markup, bidi and control characters stay text', async () => {
  // Bidi overrides on a few lines only: on every line of a huge paragraph the
  // engine's own layout grows faster than linear.
  const huge = '\u202Eevil\u202C \u05e9\u05dc\u05d5\u05dd\n' +
      ('<script>alert(1)</script> **b** [x](javascript:y) \u0000\u0008\n').repeat(40000);
  const {page} = await mainScreen({
    chat: () => ({text: huge}),
    approvals: () => [{
      id: 'h',
      kind: '\u202Eliame',
      tool: 'x\u0000<svg/onload=alert(1)>',
      createdAt: 5,
      args: {s: huge.slice(0, 5000)},
      status: 'pending'
    }],
  });
  await send(page, 'go');
  await until(page, () => history.length === 2);
  const chat = await page.evaluate(() => {
    const b = document.querySelector('#msgs > .m.assistant');
    const tags = new Set([...b.querySelectorAll('*')].map((e) => e.tagName));
    return {
      tags: [...tags].sort(),
      attrs: [...b.querySelectorAll('*')].some((e) => e.attributes.length),
      length: b.textContent.length
    };
  });
  assert.deepEqual(chat.tags, ['BR', 'P', 'STRONG']);
  assert.equal(chat.attrs, false);
  assert.equal(chat.length, huge.replace(/\*\*|\n/g, '').length);
  await page.click('[data-tab=approvals]');
  await until(page, () => document.querySelectorAll('#alist .card').length === 1);
  assert.deepEqual(
      await page.evaluate(
          () => ({
            head: document.querySelector('#alist .card b').textContent,
            injected:
                document.querySelectorAll('#alist svg, #alist script, #alist [onload]').length,
          })),
      // The markup parser drops NUL; everything else shows as written.
      {head: '\u202ELIAME · x<svg/onload=alert(1)>', injected: 0},
  );
});

test('the count of the previous poll holds while the permission prompt is open', async () => {
  let n = 0;
  const {page} = await mainScreen(
      {approvals: () => Array.from({length: n}, (_, i) => ({id: 'p' + i}))},
      {initScript: PROMPT_STUB});
  await until(page, () => lastPending === 0);
  n = 2;
  // Not awaited: the poll waits on the prompt.
  await page.evaluate(() => {
    pollApprovals();
  });
  await until(page, () => window.__asked === 1);
  assert.equal(await page.evaluate(() => lastPending), 0);
  await page.evaluate(() => window.__grant());
  await until(page, () => lastPending === 2);
  assert.deepEqual(
      await page.evaluate(() => window.__notes),
      [['Marrowvale AI', '2 action(s) waiting for your approval']]);
});
