// Usage events: install id, the opt-out, the remote switch and page errors.
import assert from 'node:assert/strict';
import {test} from 'node:test';

import {FakeNative, until, usePage, waitScreen} from './harness.mjs';

// Lets every native answer already on its way reach the page: the bridge
// answers in order, so one more round trip through it comes back after them.
const answered = (page) => page.evaluate(() => MarrowvaleShell.invoke('platform').catch(() => {}));

const env = usePage();
const UUID4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

const features = (page) => page.evaluate(() => MS.q.map((e) => e.feature));

test('the install id is made once and kept across restarts', async () => {
  const {page} = await env.open();
  await waitScreen(page, 'signin');
  const id = await page.evaluate(() => localStorage.getItem('maInstall'));
  assert.match(id, UUID4);
  assert.equal(await page.evaluate(() => MS.id), id);
  await page.reload();
  await waitScreen(page, 'signin');
  assert.equal(await page.evaluate(() => MS.id), id);
});

test('start-up fills platform and version and queues app_open', async (t) => {
  const cases = [
    {name: 'answers', native: {}, want: {plat: 'linux', ver: '2.3.1'}},
    {
      name: 'platform fails: defaults stay',
      native: {
        platform: () => {
          throw new Error('x');
        }
      },
      want: {plat: 'linux', ver: '0'}
    },
    {
      name: 'malformed answers: defaults stay',
      native: {platform: () => ({}), info: () => ({signedIn: false, version: 7})},
      want: {plat: 'linux', ver: '0'}
    },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const {page, native} = await env.open(new FakeNative(c.native));
      await waitScreen(page, 'signin');
      await until(page, () => MS.q.length > 0);
      assert.deepEqual(await page.evaluate(() => ({plat: MS.plat, ver: MS.ver})), c.want);
      assert.deepEqual(await features(page), ['app_open']);
      const e = await page.evaluate(() => MS.q[0]);
      assert.deepEqual(Object.keys(e), ['feature', 'ts']);
      assert.ok(Number.isInteger(e.ts) && Math.abs(e.ts - Date.now()) < 60000);
    });
  }
});

test(
    'switching usage stats off empties the queue and stops recording; on again records',
    async () => {
      const {page} = await env.open(new FakeNative({magic_link: () => ({signedIn: false})}));
      await waitScreen(page, 'signin');
      await until(page, () => MS.q.length === 1);
      assert.equal(await page.evaluate(() => document.getElementById('tele').checked), true);
      await page.evaluate(() => {
        document.getElementById('tele').click();
      });
      assert.deepEqual(
          await page.evaluate(
              () => ({q: MS.q.length, off: localStorage.getItem('maTelemetryOff')})),
          {q: 0, off: '1'});
      await page.evaluate(() => track('chat', {ok: true}));
      assert.deepEqual(await features(page), []);
      await page.evaluate(() => {
        document.getElementById('tele').click();
      });
      await page.evaluate(() => track('chat', {ok: true}));
      assert.deepEqual(
          await page.evaluate(
              () => ({f: MS.q.map((e) => e.feature), off: localStorage.getItem('maTelemetryOff')})),
          {f: ['chat'], off: '0'});
    });

test('a stored opt-out holds from the first event on', async () => {
  const {page} = await env.open(new FakeNative(), {storage: {maTelemetryOff: '1'}});
  await waitScreen(page, 'signin');
  assert.equal(await page.evaluate(() => document.getElementById('tele').checked), false);
  await answered(page);
  assert.deepEqual(await features(page), []);
});

test('the remote switch wins over the tick box; earlier events stay queued', async () => {
  const {page} = await env.open();
  await waitScreen(page, 'signin');
  await until(page, () => MS.q.length === 1);
  await page.evaluate(() => {
    MS.cfg = {flags: {telemetry: false}};
    track('sign_in');
  });
  assert.deepEqual(await features(page), ['app_open']);
  await page.evaluate(() => {
    MS.cfg = {flags: {telemetry: 0}};
    track('sign_in', {category: 'google'});
  });
  assert.deepEqual(
      await page.evaluate(() => MS.q.map(({ts, ...e}) => e)),
      [{feature: 'app_open'}, {feature: 'sign_in', category: 'google'}]);
});

test(
    'an uncaught page error is recorded, even while recording is off; a missing script is not',
    async () => {
      const {page, origin} = await env.open(new FakeNative(), {load: false});
      // A script that fails to load is no page error.
      await page.route('**/harness.js', (r) => r.fulfill({status: 404}));
      await page.goto(origin + '/index.html');
      await waitScreen(page, 'signin');
      await until(page, () => MS.q.length === 1);
      assert.equal(await page.evaluate(() => MS.lastError), null);
      await page.evaluate(() => setTimeout(() => {
                            throw new Error('boom');
                          }));
      await until(page, () => MS.lastError === 'js_error');
      assert.deepEqual(
          await page.evaluate(() => MS.q.at(-1)).then(({ts, ...e}) => e),
          {feature: 'error', ok: false, error: 'js_error'});
      await page.evaluate(() => {
        localStorage.setItem('maTelemetryOff', '1');
        MS.lastError = null;
        MS.q = [];
      });
      await page.evaluate(() => setTimeout(() => {
                            throw new Error('again');
                          }));
      await until(page, () => MS.lastError === 'js_error');
      assert.deepEqual(await features(page), []);
    });

test('the page works with web storage unavailable', async () => {
  const {page, problems} = await env.open(new FakeNative({magic_link: () => ({signedIn: false})}), {
    initScript: () => {
      const deny = () => {
        throw new DOMException('denied', 'SecurityError');
      };
      Object.defineProperty(window, 'localStorage', {get: deny, configurable: true});
    },
  });
  await waitScreen(page, 'signin');
  assert.match(await page.evaluate(() => MS.id), UUID4);
  await page.click('#send-link');
  await until(page, () => !document.getElementById('paste').hidden);
  assert.deepEqual(problems, []);
});
