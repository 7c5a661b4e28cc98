// The fixture's reuse of pages: a page lent to a later case carries nothing
// of the case before, and a page that may carry something is not lent again.
// The cases run in order, each pair on purpose on one page.
import assert from 'node:assert/strict';
import {test} from 'node:test';

import {FakeNative, until, usePage} from './harness.mjs';

const env = usePage();
let earlier = null;

// What a case can leave on its page, read from the page and the fixture.
const traces = (page) => Promise.all([
  page.evaluate(
      async () => ({
        local: localStorage.getItem('seeded'),
        session: sessionStorage.getItem('s'),
        cookie: document.cookie,
        databases: (await indexedDB.databases()).length,
        init: window.__earlier ?? null,
        name: window.name,
        width: innerWidth,
        // A dialog nobody handles is dismissed.
        confirmed: confirm('still there?'),
        styled: [...document.styleSheets].some((s) => s.cssRules.length > 0),
        realTime: Math.abs(Date.now() - performance.timeOrigin - performance.now()) < 5000,
      })),
  page.context().pages().length,
  ['dialog', 'console', 'pageerror', 'request'].map((e) => page.listenerCount(e)),
  page.context().listenerCount('page'),
]);

// What the first case leaves, and what the next must find instead.
const LEFT = [
  {
    local: '1',
    session: '1',
    cookie: 'c=1',
    databases: 1,
    init: 'init script',
    name: 'earlier',
    width: 500,
    confirmed: true,
    styled: false,
    realTime: true
  },
  2, [1, 1, 1, 1], 1
];
const CLEAN = [
  {
    local: null,
    session: null,
    cookie: '',
    databases: 0,
    init: null,
    name: '',
    width: 980,
    confirmed: false,
    styled: true,
    realTime: true
  },
  1, [0, 1, 1, 0], 0
];

test('a case leaves storage, handlers, routes, scripts, tabs and a viewport behind', async () => {
  const opened = await env.open(new FakeNative(), {
    storage: {seeded: '1'},
    viewport: {width: 500, height: 400},
    initScript: () => (window.__earlier = 'init script'),
  });
  const {page} = opened;
  page.on('dialog', (d) => d.accept());
  page.on('request', () => {});
  page.context().on('page', () => {});
  await page.route('**/style.css', (r) => r.fulfill({status: 500}));
  await page.reload();
  const popup = page.waitForEvent('popup');
  await page.evaluate(async () => {
    sessionStorage.setItem('s', '1');
    window.name = 'earlier';
    document.cookie = 'c=1; max-age=3600';
    await new Promise((r) => (indexedDB.open('earlier').onsuccess = r));
    window.open('/index.html');
  });
  await popup;
  assert.deepEqual(await traces(page), LEFT);
  earlier = opened;
});

test('the next case gets the page without any of it, and its own native side', async () => {
  const {page, origin} = await env.open(new FakeNative({platform: () => 'later'}));
  assert.equal(page, earlier.page, 'the page is reused');
  assert.notEqual(origin, earlier.origin);
  assert.deepEqual(await traces(page), CLEAN);
  const before = earlier.native.calls.length;
  assert.equal(await page.evaluate(() => MarrowvaleShell.invoke('platform')), 'later');
  assert.equal(earlier.native.calls.length, before);
});

test('a fake clock starts again at its start on a reused page', async (t) => {
  let first = null;
  for (const name of ['moved on', 'again']) {
    await t.test(name, async () => {
      const {page} = await env.open(new FakeNative(), {clock: true});
      first ??= page;
      assert.equal(page, first);
      assert.equal(await page.evaluate(() => new Date().toISOString()), '2026-03-01T10:00:01.000Z');
      await page.clock.runFor(3600000);
    });
  }
});

test('a page that may carry something is closed, not lent again', async (t) => {
  const cases = [
    ['given back as not reusable', (o) => o.close(false)],
    ['timers faked without asking for a clock', (o) => o.page.clock.install()],
  ];
  for (const [name, spoil] of cases) {
    await t.test(name, async () => {
      const opened = await env.open();
      await spoil(opened);
      await opened.close();
      assert.equal(opened.page.isClosed(), true);
    });
  }
});
