// The settings tab and the remote configuration on the banner line.
import assert from 'node:assert/strict';
import {test} from 'node:test';

import {bannerState, sent, service, settle, starter} from './banner_service.mjs';
import {defer, signedIn, text, until, usePage, waitScreen} from './harness.mjs';

const env = usePage();
const started = starter(env);

test('cmpV, and the minimum version and announcements on the banner line', async (t) => {
  const {st, native} = service({info: signedIn});
  const {page, close} = await started(st, native);
  await waitScreen(page, 'main');
  await t.test('cmpV table', async () => {
    const cases = [
      ['2.3.1', '2.3.1', 0],
      ['2.3.1', '2.3.0', 1],
      ['2.3.1', '2.4', -1],
      ['2.3.1', '2.3.1.9', 0],
      ['2.3.1', '2.10.0', -7],
      ['10.0.0', '9.9.9', 1],
      ['2.3.1', '', 2],
      ['0', '0.0.1', -1],
      ['2.x.1', '2.0.1', 0],
      ['v2.4', '0', 4],
      ['2.3', '2.3.0', 0],
      ['2.3.1', 'garbage', 2],
      ['1.2.3', '1.2.3-beta', 0],
      ['3', '2.99.99', 1],
    ];
    const got = await page.evaluate((cs) => cs.map(([a, b]) => cmpV(a, b)), cases);
    assert.deepEqual(got, cases.map((c) => c[2]));
  });
  const warn = {
    cls: 'warn',
    text: 'This version is no longer supported. Please update.',
    buttons: ['Update now']
  };
  const cases = [
    {name: 'min equal', cfg: {minSupportedVersion: {desktop: '2.3.1'}}, want: null},
    {name: 'min older', cfg: {minSupportedVersion: {desktop: '2.3.0'}}, want: null},
    {
      name: 'min fourth piece ignored',
      cfg: {minSupportedVersion: {desktop: '2.3.1.7'}},
      want: null
    },
    {name: 'min empty', cfg: {minSupportedVersion: {desktop: ''}}, want: null},
    {name: 'min absent', cfg: {minSupportedVersion: {}}, want: null},
    {name: 'null config', cfg: null, want: null},
    {
      name: 'min newer',
      cfg: {minSupportedVersion: {desktop: '2.4'}, announcement: {text: 'Hi', level: 'info'}},
      want: warn
    },
    {
      name: 'unknown version: any minimum above 0 warns',
      ver: '0',
      cfg: {minSupportedVersion: {desktop: '0.0.1'}},
      want: warn
    },
    {
      name: 'announcement',
      cfg: {announcement: {text: 'Maintenance at 6', level: 'warn'}},
      want: {cls: 'warn', text: 'Maintenance at 6', buttons: []}
    },
    {
      name: 'announcement without level',
      cfg: {announcement: {text: '<b>New</b>'}},
      want: {cls: null, text: '<b>New</b>', buttons: []}
    },
    {
      name: 'announcement text that is not a string',
      cfg: {announcement: {text: 42, level: 'warn'}},
      want: {cls: 'warn', text: '42', buttons: []}
    },
    {name: 'announcement text null', cfg: {announcement: {text: null}}, want: null},
    {name: 'announcement gone', cfg: {}, want: null},
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      st.cfg = c.cfg;
      await page.evaluate((v) => {
        MS.ver = v;
        return msSync();
      }, c.ver || '2.3.1');
      const b = await bannerState(page);
      if (c.want === null) {
        assert.equal(b.hidden, true);
      } else {
        assert.deepEqual({cls: b.cls, text: b.text, buttons: b.buttons}, c.want);
        assert.equal(b.hidden, false);
        assert.equal(await page.evaluate(() => document.querySelector('#banner b')), null);
      }
      assert.deepEqual(await page.evaluate(() => MS.cfg), c.cfg);
    });
  }
  await close();
});

test('a kill switch replaces the page and sends nothing more', async () => {
  const {st, native} = service({info: signedIn});
  st.cfg = {killSwitch: {enabled: 1, message: ''}, flags: {telemetry: true}};
  const {page, close} = await started(st, native);
  const body = () => page.evaluate(
      () => [...document.body.children].map((e) => [e.id, e.className, e.textContent]));
  assert.deepEqual(await body(), [['banner', 'kill', 'Temporarily unavailable']]);
  st.cfg = {killSwitch: {enabled: 'yes', message: 'Down for repairs'}};
  await page.evaluate(() => msSync());
  assert.deepEqual(await body(), [['banner', 'kill', 'Down for repairs']]);
  assert.deepEqual(sent(native, '/api/telemetry/heartbeat'), []);
  assert.deepEqual(sent(native, '/api/telemetry/events'), []);
  // A later sync with the switch lifted writes into the one remaining line.
  st.cfg = {announcement: {text: 'Back'}};
  await page.clock.runFor(900000);
  await native.waitFor('mothership', 4);
  await until(page, () => document.getElementById('banner').textContent === 'Back');
  await close();
});

test('the settings tab: account and server lines', async (t) => {
  const account = {
    user: {email: 'ada@example.com'},
    workspace: {name: 'Lab', settings: {timezone: 'Europe/Paris'}}
  };
  const cases = [
    {
      name: 'online',
      me: () => account,
      health: () => ({provider: 'anthropic', model: 'claude'}),
      acct: 'ada@example.com · Lab · Europe/Paris',
      srv: 'https://service.test · Online · anthropic claude · app v2.3.1 (native)'
    },
    {
      name: 'offline',
      me: () => account,
      health: () => {
        throw new Error('Network error: refused');
      },
      acct: 'ada@example.com · Lab · Europe/Paris',
      srv: 'https://service.test · Offline: Network error: refused · app v2.3.1 (native)'
    },
    {
      name: 'no account',
      me: () => {
        throw new Error('Not signed in');
      },
      health: () => ({provider: 'p', model: '<m>'}),
      acct: 'Not signed in',
      srv: 'https://service.test · Online · p <m> · app v2.3.1 (native)'
    },
  ];
  const {native} = service({info: signedIn, me: () => account});
  const {page, close} = await env.open(native);
  await waitScreen(page, 'main');
  for (const c of cases) {
    await t.test(c.name, async () => {
      native.on('me', c.me);
      native.on('health', c.health);
      await page.evaluate(() => {
        document.getElementById('srv').textContent = '…';
        document.getElementById('acct').textContent = '…';
      });
      await page.click('[data-tab=chat]');
      await page.click('[data-tab=settings]');
      await until(page, () => document.getElementById('srv').textContent !== '…');
      assert.equal(await text(page, 'acct'), c.acct);
      assert.equal(await text(page, 'srv'), c.srv);
      assert.equal(await page.evaluate(() => document.querySelector('#srv *, #acct *')), null);
    });
  }
  await close();
  await t.test('an account change meanwhile writes nothing', async () => {
    const me = defer();
    let calls = 0;
    const {native} = service({
      info: signedIn,
      me: () => (calls++ === 0 ? account : me.promise),
      health: () => ({provider: 'p', model: 'm'}),
    });
    const {page, close} = await env.open(native);
    await waitScreen(page, 'main');
    await page.click('[data-tab=settings]');
    await native.waitFor('me', 2);
    await page.evaluate(() => resetAccountUI());
    me.resolve(account);
    await settle(page);
    await page.evaluate(() => new Promise((r) => setTimeout(r, 0)));
    assert.equal(native.of('health').length, 0);
    assert.equal(await text(page, 'acct'), '');
    await close();
  });
});
