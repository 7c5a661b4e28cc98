// The usage statistics sent with each configuration sync, and the update
// prompts on the banner line.
import assert from 'node:assert/strict';
import {test} from 'node:test';

import {bannerState, sent, service, settle, starter} from './banner_service.mjs';
import {defer, signedIn, text, until, usePage} from './harness.mjs';

const env = usePage();
const started = starter(env);

test('heartbeat and events bodies, and when they are sent', async () => {
  const {st, native} = service();
  st.cfg = {flags: {telemetry: true}};
  const {page, close} = await started(st, native);
  const id = await page.evaluate(() => localStorage.getItem('maInstall'));
  const [hb] = sent(native, '/api/telemetry/heartbeat');
  assert.deepEqual(hb.args.body, {
    installId: id,
    appId: 'com.marrowvaleai.app',
    platform: 'linux',
    version: '2.3.1',
    uptime: 0,
    lastError: null,
  });
  const [ev] = sent(native, '/api/telemetry/events');
  assert.deepEqual(Object.keys(ev.args.body), ['installId', 'platform', 'version', 'events']);
  assert.deepEqual(ev.args.body.events.map((e) => e.feature), ['app_open']);
  assert.equal(ev.args.body.installId, id);
  assert.equal(await page.evaluate(() => MS.q.length), 0);

  // Nothing queued: a heartbeat only. The config call has no body.
  await page.clock.runFor(900000);
  await until(page, () => true);
  await native.waitFor('mothership', 5);
  await settle(page);
  assert.equal(sent(native, '/api/telemetry/events').length, 1);
  assert.equal(sent(native, '/api/telemetry/heartbeat')[1].args.body.uptime, 900);
  assert.deepEqual(
      sent(native, '/api/config').map((c) => c.args),
      [{path: '/api/config'}, {path: '/api/config'}]);

  // A failed heartbeat keeps the events for the next sync; a failed events call loses them.
  st.heartbeatFails = true;
  await page.evaluate(() => track('chat', {ok: true}));
  await page.clock.runFor(900000);
  await native.waitFor('mothership', 7);
  await settle(page);
  assert.deepEqual(await page.evaluate(() => MS.q.map((e) => e.feature)), ['chat']);
  st.heartbeatFails = false;
  st.eventsFail = true;
  await page.clock.runFor(900000);
  await native.waitFor('mothership', 10);
  await settle(page);
  assert.deepEqual(
      sent(native, '/api/telemetry/events').at(-1).args.body.events.map((e) => e.feature),
      ['chat']);
  assert.equal(await page.evaluate(() => MS.q.length), 0);

  // Every start sends the same install id.
  await page.reload();
  await native.waitFor('check_update', 2);
  await settle(page);
  assert.equal(sent(native, '/api/telemetry/heartbeat').at(-1).args.body.installId, id);
  await close();
});

test(
    'usage statistics off here or by the service: configuration applied, nothing sent',
    async (t) => {
      await t.test('switched off on the page', async () => {
        const {st, native} = service();
        st.cfg = {announcement: {text: 'Applied'}};
        const {page, close} = await started(st, native, {storage: {maTelemetryOff: '1'}});
        assert.equal(await text(page, 'banner'), 'Applied');
        assert.deepEqual(native.of('mothership').map((c) => c.args.path), ['/api/config']);
        await close();
      });
      await t.test('flags.telemetry false, then true again', async () => {
        const {st, native} = service();
        st.cfg = {flags: {telemetry: false}};
        const {page, close} = await started(st, native);
        assert.deepEqual(native.of('mothership').map((c) => c.args.path), ['/api/config']);
        await page.evaluate(() => track('chat', {ok: true}));
        assert.deepEqual(await page.evaluate(() => MS.q.map((e) => e.feature)), ['app_open']);
        st.cfg = {flags: {}};
        await page.clock.runFor(900000);
        await native.waitFor('mothership', 4);
        await settle(page);
        assert.deepEqual(
            sent(native, '/api/telemetry/events')[0].args.body.events.map((e) => e.feature),
            ['app_open']);
        await close();
      });
      await t.test(
          'a failed configuration fetch keeps the previous one and ends the sync', async () => {
            const {st, native} = service();
            st.cfg = {flags: {telemetry: false}};
            const {page, close} = await started(st, native);
            st.cfg = new Error('Network error: down');
            await page.clock.runFor(900000);
            await native.waitFor('mothership', 2);
            await settle(page);
            assert.deepEqual(await page.evaluate(() => MS.cfg), {flags: {telemetry: false}});
            assert.equal(native.of('mothership').length, 2);
            await close();
          });
    });

// The banner line sits on the main screen: these run signed in.
const main = (over = {}) => service({info: signedIn, ...over});

test('update offers, installs and their failures', async (t) => {
  await t.test('an automatic check offers the update; install stays pending', async () => {
    const {st, native} = main();
    st.cfg = {announcement: {text: 'Hidden while an update is offered'}};
    st.update = {notes: null, version: '2.4.0'};
    const pending = defer();
    native.on('install_update', () => pending.promise);
    const {page, close} = await started(st, native);
    await until(
        page, () => document.getElementById('banner').textContent.startsWith('Update available'));
    assert.deepEqual(await bannerState(page), {
      hidden: false,
      cls: null,
      text: 'Update available: v2.4.0',
      buttons: ['Install & restart']
    });
    // The next sync leaves the offer on the banner line.
    await page.clock.runFor(900000);
    await native.waitFor('mothership', 4);
    await settle(page);
    assert.equal((await bannerState(page)).text, 'Update available: v2.4.0');
    await page.click('#banner button');
    await native.waitFor('install_update');
    assert.deepEqual(
        await bannerState(page),
        {hidden: false, cls: null, text: 'Downloading update…', buttons: []});
    assert.deepEqual(
        sent(native, '/api/telemetry/events')[1].args.body.events.map((e) => e.feature),
        ['update_prompt']);
    assert.deepEqual(await page.evaluate(() => MS.q.map((e) => e.feature)), ['update_install']);
    await close();
  });
  await t.test('a failed install shows on the banner and in every later heartbeat', async () => {
    const {st, native} = main({
      install_update: () => {
        throw new Error('Could not download the update: HTTP 404');
      }
    });
    st.update = {notes: 'x', version: '2.4.0'};
    const {page, close} = await started(st, native);
    await until(page, () => !!document.querySelector('#banner button'));
    await page.click('#banner button');
    await until(page, () => document.getElementById('banner').className === 'warn');
    assert.deepEqual(await bannerState(page), {
      hidden: false,
      cls: 'warn',
      text: 'Update failed: Could not download the update: HTTP 404',
      buttons: []
    });
    await page.clock.runFor(900000);
    await native.waitFor('mothership', 5);
    await settle(page);
    assert.equal(
        sent(native, '/api/telemetry/heartbeat').at(-1).args.body.lastError, 'update_failed');
    await close();
  });
  await t.test('"Update now" installs even when no update was found', async () => {
    const {st, native} = main({
      install_update: () => {
        throw new Error('No update available');
      }
    });
    st.cfg = {minSupportedVersion: {desktop: '3.0.0'}};
    const {page, close} = await started(st, native);
    await page.click('#banner button');
    await until(
        page,
        () =>
            document.getElementById('banner').textContent === 'Update failed: No update available');
    assert.equal(native.of('install_update').length, 1);
    await close();
  });
  await t.test(
      'the update line: manual failures shown, automatic ones not; 6-hour check', async () => {
        const {st, native} = main();
        st.update = new Error('The update manifest could not be fetched: HTTP 503');
        const {page, close} = await started(st, native);
        await settle(page);
        assert.equal(await text(page, 'upd'), '');
        await page.click('[data-tab=settings]');
        await page.click('#chkupd');
        await until(page, () => document.getElementById('upd').textContent !== '');
        assert.equal(
            await text(page, 'upd'),
            'Update check failed: The update manifest could not be fetched: HTTP 503');
        st.update = null;
        await page.click('#chkupd');
        await until(
            page, () => document.getElementById('upd').textContent === 'Up to date (v2.3.1)');
        assert.equal((await bannerState(page)).hidden, true);
        st.update = {notes: null, version: '2.5.0'};
        await page.clock.runFor(21600000 - 1);
        const before = native.of('check_update').length;
        await page.clock.runFor(1);
        await native.waitFor('check_update', before + 1);
        await until(page, () => document.getElementById('upd').textContent === 'v2.5.0 available');
        assert.equal((await bannerState(page)).text, 'Update available: v2.5.0');
        await close();
      });
});

test('a manual check shows that it checks; Escape puts the update offer away', async () => {
  const {st, native} = main();
  const answer = defer();
  native.on('check_update', () => answer.promise);
  const opened = await env.open(native, {clock: true});
  const {page} = opened;
  await native.waitFor('check_update');
  answer.resolve(null);
  await page.click('[data-tab=settings]');
  const later = defer();
  native.on('check_update', () => later.promise);
  await page.click('#chkupd');
  await native.waitFor('check_update', 2);
  assert.deepEqual(
      await page.evaluate(
          () =>
              [document.getElementById('upd').textContent,
               document.getElementById('chkupd').disabled]),
      ['Checking for updates…', true]);
  later.resolve({notes: null, version: '2.4.0'});
  await until(page, () => document.getElementById('upd').textContent === 'v2.4.0 available');
  assert.equal(await page.evaluate(() => document.getElementById('chkupd').disabled), false);
  assert.equal((await bannerState(page)).text, 'Update available: v2.4.0');
  await page.keyboard.press('Escape');
  assert.equal((await bannerState(page)).hidden, true);
  // Escape leaves any other banner line alone.
  st.cfg = {minSupportedVersion: {desktop: '9'}};
  await page.clock.runFor(900000);
  await until(page, () => document.getElementById('banner').className === 'warn');
  await page.keyboard.press('Escape');
  assert.equal((await bannerState(page)).hidden, false);
});
