// What stays in view: the chat's newest reply, the sign-in message line, and
// the spacing of the settings headings.
import assert from 'node:assert/strict';
import {test} from 'node:test';

import {defer, FakeNative, signedIn, until, usePage, waitScreen} from './harness.mjs';

const env = usePage();

const longReply =
    Array.from({length: 40}, (_, i) => `Paragraph ${i + 1} of a long reply.`).join('\n\n');

// How far the message list is from showing its end, in CSS pixels.
const distanceFromEnd = (page) => page.evaluate(() => {
  const m = document.getElementById('msgs');
  return m.scrollHeight - m.scrollTop - m.clientHeight;
});

async function chatWith(replies) {
  const native = new FakeNative({info: signedIn, chat: () => replies.shift().promise});
  const opened = await env.open(native, {viewport: {width: 600, height: 520}});
  await waitScreen(opened.page, 'main');
  return opened;
}

async function ask(page, native, turn) {
  await page.fill('#input', `question ${turn}`);
  await page.press('#input', 'Enter');
  await native.waitFor('chat', turn);
}

const repliesShown = (page, n) =>
    until(page, (k) => document.querySelectorAll('#msgs > .m.assistant p').length >= k, n);

test('a reply taller than the list keeps the list\'s end in view', async () => {
  const answers = [defer(), defer()];
  const {page, native} = await chatWith([...answers]);
  for (const [turn, answer] of answers.entries()) {
    await ask(page, native, turn + 1);
    answer.resolve({text: longReply});
    await repliesShown(page, 40 * (turn + 1));
    assert.ok(await distanceFromEnd(page) <= 1, `after reply ${turn + 1}`);
  }
  // An error in place of a reply is followed the same way.
  native.on('chat', () => {
    throw new Error(
        'Network error: ' +
        'reset '.repeat(400));
  });
  await ask(page, native, 3);
  await until(
      page, () => document.querySelector('#msgs > .m:last-child').textContent.startsWith('Error:'));
  assert.ok(await distanceFromEnd(page) <= 1);
});

test('a reader who scrolled up stays where they are when the reply comes', async () => {
  const answers = [defer(), defer()];
  const {page, native} = await chatWith([...answers]);
  await ask(page, native, 1);
  answers[0].resolve({text: longReply});
  await repliesShown(page, 40);
  await ask(page, native, 2);
  await page.evaluate(() => (document.getElementById('msgs').scrollTop = 100));
  answers[1].resolve({text: longReply});
  await repliesShown(page, 80);
  assert.equal(await page.evaluate(() => document.getElementById('msgs').scrollTop), 100);
});

test('the sign-in message line comes into view when it changes', async () => {
  const native = new FakeNative({magic_link: () => ({signedIn: false})});
  const {page} = await env.open(native, {viewport: {width: 380, height: 520}});
  await waitScreen(page, 'signin');
  const inView = () => page.evaluate(() => {
    const r = document.getElementById('signin-msg').getBoundingClientRect();
    return r.height > 0 && r.top >= 0 && r.bottom <= innerHeight;
  });
  // The mailed-link answer opens the paste field above the line and writes it.
  await page.evaluate(() => scrollTo(0, 0));
  await page.fill('#email', 'ada@example.com');
  await page.evaluate(() => document.getElementById('send-link').click());
  await until(page, () => document.getElementById('signin-msg').textContent !== '');
  assert.equal(await inView(), true, 'after the mailed-link answer');
  await page.evaluate(() => scrollTo(0, 0));
  await page.evaluate(() => document.getElementById('skip').click());
  await until(
      page,
      () => document.getElementById('signin-msg').textContent.startsWith('Sign-in is required'));
  assert.equal(await inView(), true, 'after the skip button');
});

test(
    'every settings heading after the first sits 26 pixels below the section above it',
    async () => {
      const native = new FakeNative({info: signedIn});
      const {page} = await env.open(native);
      await waitScreen(page, 'main');
      await page.click('.tab[data-tab="settings"]');
      await waitScreen(page, 'settings');
      const gaps = await page.evaluate(
          () => [...document.querySelectorAll('#settings h3')].slice(1).map((h) => {
            // A heading that shares a row with its button is that row's line.
            const line = h.parentElement.classList.contains('row') ? h.parentElement : h;
            const above = line.previousElementSibling.getBoundingClientRect();
            const box = line.getBoundingClientRect();
            const below = line.nextElementSibling.getBoundingClientRect();
            return {
              heading: h.textContent,
              above: Math.round(box.top - above.bottom),
              below: Math.round(below.top - box.bottom),
            };
          }));
      const connected = gaps.find((g) => g.heading === 'Connected apps');
      // Updates, like Connected apps, has a paragraph below its heading.
      const updates = gaps.find((g) => g.heading === 'Updates');
      assert.ok(connected && updates, JSON.stringify(gaps));
      for (const g of gaps) assert.equal(g.above, 26, JSON.stringify(gaps));
      assert.equal(connected.below, updates.below, JSON.stringify(gaps));
    });

test('long words wrap inside cards, the banner, the review box and the task output', async () => {
  const word = 'x'.repeat(400);
  const native = new FakeNative({
    info: signedIn,
    mothership: (a) => (a.path === '/api/config' ? {announcement: {text: word}} : {ok: true}),
    connect_groups: () => ({
      configured: true,
      groups: [{
        id: 'g',
        name: word,
        description: word,
        connected: 0,
        total: 2,
        apps: [
          {toolkit: 'a', label: word, note: word, connected: false},
          {toolkit: 'b', label: 'B', connected: true}
        ],
      }],
    }),
    harness_request: ({operation}) => {
      if (operation === 'status')
        return {workspaces: [], runs: [{id: 'r', input: word, state: 'waiting_approval'}]};
      return {
        id: 'r',
        state: 'waiting_approval',
        output: word,
        action: {id: 'a', tool: word, args: {path: word}},
      };
    },
  });
  const {page} = await env.open(native, {viewport: {width: 600, height: 700}});
  await waitScreen(page, 'main');
  await until(page, () => !document.getElementById('banner').hidden);
  // Nothing reaches past the window's right edge.
  const overflowing = (ids) => page.evaluate(
      (list) => list.filter((sel) => {
        const e = document.querySelector(sel);
        return !e || e.getBoundingClientRect().right > innerWidth || e.scrollWidth > e.clientWidth;
      }),
      ids);
  assert.deepEqual(await overflowing(['#banner']), []);
  await page.click('[data-tab=tasks]');
  await until(
      page,
      () => !document.getElementById('h-review').hidden &&
          document.getElementById('h-output').textContent !== '');
  assert.deepEqual(await overflowing(['#h-review', '#h-output']), []);
  await page.click('[data-tab=settings]');
  await until(page, () => document.querySelector('#apps .pkg'));
  assert.deepEqual(await overflowing(['#apps .pkg', '#apps .pkg .row small']), []);
  // The app rows are rows of the card: label, status and button on one line,
  // the label taking the free width, a line between rows.
  const rows = await page.evaluate(() => [...document.querySelectorAll('.pkg .conn')].map((r) => {
    const [label, status, button] = r.children;
    const mid = (e) =>
        Math.round(e.getBoundingClientRect().top + e.getBoundingClientRect().height / 2);
    return {
      display: getComputedStyle(r).display,
      centred: Math.abs(mid(status) - mid(button)) <= 1,
      labelGrows: getComputedStyle(label).flexGrow,
      line: getComputedStyle(r).borderTopWidth,
    };
  }));
  assert.deepEqual(rows, [
    {display: 'flex', centred: true, labelGrows: '1', line: '0px'},
    {display: 'flex', centred: true, labelGrows: '1', line: '1px'},
  ]);
});

test(
    'a long word wraps inside its bubble, whoever wrote it; the chat never scrolls sideways',
    async (t) => {
      const word = 'x'.repeat(240);
      for (const width of [980, 380]) {
        await t.test(`${width} pixels wide`, async () => {
          const native = new FakeNative({info: signedIn, chat: () => ({text: word})});
          const {page} = await env.open(native, {viewport: {width, height: 600}});
          await waitScreen(page, 'main');
          await page.fill('#input', word);
          await page.press('#input', 'Enter');
          await until(page, () => document.querySelectorAll('#msgs .m.assistant p').length === 1);
          const got = await page.evaluate(() => {
            const msgs = document.getElementById('msgs');
            const edge = msgs.getBoundingClientRect().right;
            return {
              // The bubble stays in the chat and its text in the bubble.
              inside: [...msgs.querySelectorAll('.m')].map(
                  (b) => b.className + ':' +
                      (b.getBoundingClientRect().right <= edge && b.scrollWidth <= b.clientWidth)),
              sideways: msgs.scrollWidth > msgs.clientWidth,
            };
          });
          assert.deepEqual(
              got, {inside: ['m user:true', 'm assistant markdown:true'], sideways: false});
        });
      }
    });
