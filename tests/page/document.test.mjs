// The document and its style sheet: markup rules, the policy, hidden states,
// pictures and the narrow window.
import assert from 'node:assert/strict';
import {readFile} from 'node:fs/promises';
import {join} from 'node:path';
import {test} from 'node:test';

import {
  defer,
  FakeNative,
  signedIn,
  UI_DIR,
  until,
  usePage,
  visible,
  waitScreen
} from './harness.mjs';

const env = usePage();

const IDS = [
  'signin',    'main',         'signin-msg',     'email',
  'send-link', 'gwrap',        'google',         'paste',
  'link',      'verify',       'skip',           'banner',
  'badge',     'chat',         'approvals',      'tasks',
  'settings',  'native-model', 'native-premium', 'native-model-status',
  'msgs',      'composer',     'input',          'all',
  'refresh',   'alist',        'harness-root',   'acct',
  'srv',       'signout',      'apps',           'refresh-apps',
  'tele',      'upd',          'chkupd',
];

const CATCH_VIOLATIONS = () => {
  window.__violations = [];
  document.addEventListener(
      'securitypolicyviolation', (e) => window.__violations.push(e.violatedDirective));
};

test('markup: no inline script or handler, ids as the scripts expect', async () => {
  const {page} = await env.open(new FakeNative(), {load: false});
  const html = await readFile(join(UI_DIR, 'index.html'), 'utf8');
  await page.setContent('<!doctype html><title>t</title>');
  const found = await page.evaluate((src) => {
    const doc = new DOMParser().parseFromString(src, 'text/html');
    const handlers = [...doc.querySelectorAll('*')].flatMap(
        (e) => [...e.attributes].filter((a) => /^on/i.test(a.name)).map((a) => a.name));
    return {
      scripts:
          [...doc.scripts].map((s) => [s.getAttribute('src'), s.textContent, s.attributes.length]),
      headScripts: doc.head.querySelectorAll('script').length,
      handlers,
      ids: [...doc.querySelectorAll('[id]')].map((e) => e.id),
      hiddenScreens: ['signin', 'main'].map((id) => doc.getElementById(id).hidden),
      lang: doc.documentElement.lang,
      title: doc.title,
      javascriptUrls:
          [...doc.querySelectorAll('[href^="javascript:" i], [src^="javascript:" i]')].length,
    };
  }, html);
  assert.deepEqual(found.scripts, [
    ['markdown.js', '', 1],
    ['bridge.js', '', 1],
    ['common.js', '', 1],
    ['usage.js', '', 1],
    ['signin.js', '', 1],
    ['chat.js', '', 1],
    ['approvals.js', '', 1],
    ['apps.js', '', 1],
    ['settings.js', '', 1],
    ['app.js', '', 1],
    ['models.js', '', 1],
    ['harness.js', '', 1],
  ]);
  assert.equal(found.headScripts, 0);
  assert.deepEqual(found.handlers, []);
  assert.equal(found.javascriptUrls, 0);
  assert.deepEqual([...found.ids].sort(), [...IDS].sort());
  for (const id of found.ids) assert.match(id, /^[a-z]+(-[a-z]+)*$/);
  assert.deepEqual(found.hiddenScreens, [true, true]);
  assert.deepEqual([found.lang, found.title], ['en', 'Marrowvale AI']);
});

test('until the first answer only the page background shows', async () => {
  const info = defer();
  const {page} = await env.open(new FakeNative({info: () => info.promise}));
  await page.waitForLoadState('load');
  assert.deepEqual(
      await page.evaluate(
          () => [...document.body.children]
                    .filter((e) => e.getClientRects().length)
                    .map((e) => e.id)),
      []);
  assert.equal(
      await page.evaluate(() => getComputedStyle(document.body).backgroundColor),
      'rgb(248, 247, 243)');
  info.resolve({signedIn: false});
  await waitScreen(page, 'signin');
});

test('the policy is enforced and the page needs nothing it forbids', async () => {
  const {page, problems} =
      await env.open(new FakeNative({info: signedIn}), {initScript: CATCH_VIOLATIONS});
  await waitScreen(page, 'main');
  for (const tab of ['approvals', 'tasks', 'settings', 'chat'])
    await page.click(`[data-tab=${tab}]`);
  assert.deepEqual(await page.evaluate(() => window.__violations), []);
  assert.deepEqual(problems, []);
  const blocked = await page.evaluate(() => {
    window.__ran = false;
    const s = document.createElement('script');
    s.textContent = 'window.__ran = true';
    const reported = new Promise(
        (r) => document.addEventListener(
            'securitypolicyviolation', () => r({ran: window.__ran, v: window.__violations}),
            {once: true}));
    document.body.append(s);
    return reported;
  });
  assert.deepEqual(blocked, {ran: false, v: ['script-src-elem']});
});

test('hidden always beats the display rules', async () => {
  const {page} = await env.open(new FakeNative({info: signedIn}));
  await waitScreen(page, 'main');
  const displays = await page.evaluate(() => {
    const out = {};
    for (const id of ['signin', 'approvals', 'gwrap', 'paste', 'banner'])
      out[id] = getComputedStyle(document.getElementById(id)).display;
    const main = document.getElementById('main');
    out.mainShown = getComputedStyle(main).display;
    main.hidden = true;
    out.mainHidden = getComputedStyle(main).display;
    main.style.display = 'flex';
    out.mainHiddenInline = getComputedStyle(main).display;
    return out;
  });
  assert.deepEqual(displays, {
    signin: 'none',
    approvals: 'none',
    gwrap: 'none',
    paste: 'none',
    banner: 'none',
    mainShown: 'flex',
    mainHidden: 'none',
    mainHiddenInline: 'none'
  });
});

test('pictures: their sizes and how they are drawn', async () => {
  const {page} = await env.open();
  await waitScreen(page, 'signin');
  await until(page, () => [...document.images].every((i) => i.complete && i.naturalWidth > 0));
  const imgs = await page.evaluate(
      () => [...document.images].map((i) => ({
                                       src: i.getAttribute('src'),
                                       natural: [i.naturalWidth, i.naturalHeight],
                                       shown: i.getClientRects().length ?
                                           [
                                             Math.round(i.getBoundingClientRect().width),
                                             Math.round(i.getBoundingClientRect().height)
                                           ] :
                                           null
                                     })),
  );
  assert.deepEqual(imgs, [
    {src: 'img/quorl-head.png', natural: [160, 160], shown: [36, 36]},
    {src: 'img/quorl-coach.png', natural: [480, 667], shown: [100, 139]},
    {src: 'img/quorl-head.png', natural: [160, 160], shown: null},
  ]);
  // Eight bits per channel with alpha (colour type 6), and a transparent corner.
  for (const name of ['quorl-head.png', 'quorl-coach.png']) {
    const png = await readFile(join(UI_DIR, 'img', name));
    assert.deepEqual([png[24], png[25]], [8, 6]);
  }
  const corner = await page.evaluate(() => {
    const img = document.querySelector('.signin-mascot');
    const c = document.createElement('canvas');
    c.width = img.naturalWidth;
    c.height = img.naturalHeight;
    const g = c.getContext('2d');
    g.drawImage(img, 0, 0);
    return [g.getImageData(0, 0, 1, 1).data[3], g.getImageData(240, 420, 1, 1).data[3]];
  });
  assert.deepEqual(corner, [0, 255]);
});

test('at the minimum width the tab bar wraps and every tab stays reachable', async () => {
  const {page} =
      await env.open(new FakeNative({info: signedIn}), {viewport: {width: 380, height: 520}});
  await waitScreen(page, 'main');
  const layout = await page.evaluate(() => {
    const r = (e) => e.getBoundingClientRect();
    const brand = r(document.querySelector('nav .brand-lockup'));
    const tabs = [...document.querySelectorAll('.tab')].map(r);
    return {
      brandAbove: tabs.every((t) => t.top >= brand.bottom - 1),
      inside: tabs.every((t) => t.left >= 0 && t.right <= innerWidth),
      scrollsSideways: document.documentElement.scrollWidth > innerWidth,
    };
  });
  assert.deepEqual(layout, {brandAbove: true, inside: true, scrollsSideways: false});
  for (const name of ['approvals', 'tasks', 'settings', 'chat']) {
    await page.click(`[data-tab=${name}]`);
    assert.equal(await visible(page, name), true);
  }
});

test('tabs switch panes and the active class; the chat pane is shown first', async () => {
  const {page, native} = await env.open(new FakeNative({info: signedIn}));
  await waitScreen(page, 'main');
  const state = () => page.evaluate(
      () => ({
        active: [...document.querySelectorAll('.tab.active')].map((b) => b.dataset.tab),
        shown: ['chat', 'approvals', 'tasks', 'settings'].filter(
            (p) => !document.getElementById(p).hidden),
      }));
  assert.deepEqual(await state(), {active: ['chat'], shown: ['chat']});
  const before = native.of('approvals').length;
  await page.click('[data-tab=approvals]');
  assert.deepEqual(await state(), {active: ['approvals'], shown: ['approvals']});
  await native.waitFor('approvals', before + 1);
  await page.click('[data-tab=tasks]');
  assert.deepEqual(await state(), {active: ['tasks'], shown: ['tasks']});
});
