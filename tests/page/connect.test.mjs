// The connected-apps section: cards, app and package buttons, the connect
// queue, the connection watch, and the service texts placed safely.
import assert from 'node:assert/strict';
import {afterEach, test} from 'node:test';

import {defer, FakeNative, signedIn, until, usePage, waitScreen} from './harness.mjs';

const env = usePage();
let opened = null;
afterEach(async () => {
  await opened?.close();
  opened = null;
});

const LINK = (t) => `https://connect.marrowvale.ai/link/${t}`;

function app(toolkit, label, connected = false, note) {
  return note === undefined ? {toolkit, label, connected} : {toolkit, label, connected, note};
}

function groups(apps, extra = {}) {
  return {
    configured: true,
    groups: [{
      id: 'essentials',
      name: 'Essentials',
      description: 'Mail and chat',
      connected: apps.filter((a) => a.connected).length,
      total: apps.length,
      apps,
    }],
    ...extra,
  };
}

const FOUR = () =>
    [app('gmail', 'Gmail'), app('googlecalendar', 'Google Calendar'), app('slack', 'Slack'),
     app('notion', 'Notion')];

// The settings tab with the section rendered from `handlers`.
async function settings(handlers, opts = {}) {
  const native = new FakeNative({info: signedIn, connect_status: () => ({apps: {}}), ...handlers});
  opened = await env.open(native, opts);
  const {page} = opened;
  await waitScreen(page, 'main');
  await page.click('[data-tab=settings]');
  await page.click('#refresh-apps');
  await until(page, () => document.getElementById('appmsg'));
  return opened;
}

const appmsg = (page) => page.evaluate(() => document.getElementById('appmsg')?.textContent);
const events = (page) => page.evaluate(
    () => MS.q.filter((e) => /_account$/.test(e.feature)).map(({ts, ...rest}) => rest));
const cards = (page) => page.evaluate(
    () => [...document.querySelectorAll('#apps .pkg')].map(
        (c) => ({
          count: c.querySelector('.row .hint').textContent,
          rows: [...c.querySelectorAll('.conn')].map(
              (r) =>
                  [r.querySelector('span').textContent, r.querySelector('span + span').className,
                   r.querySelector('button').textContent,
                   r.querySelector('button').getAttribute('aria-label'),
                   r.querySelector('button').disabled]),
          pkg: [...c.querySelectorAll(':scope > button')].map(
              (b) => [b.textContent, b.className, b.disabled]),
        })));

test('cards show counts, rows and the package button for each connection state', async () => {
  const cases = [
    {apps: FOUR(), pkg: [['Connect all 4', '', false]], count: '0 of 4 connected'},
    {
      apps: [app('gmail', 'Gmail', true), ...FOUR().slice(1)],
      pkg: [['Connect the other 3', '', false]],
      count: '1 of 4 connected',
    },
    {
      apps: FOUR().map((a) => ({...a, connected: true})),
      pkg: [['All connected ✓', 'ghost', true]],
      count: '4 of 4 connected',
    },
  ];
  for (const c of cases) {
    const {page, close} = await settings({connect_groups: () => groups(c.apps)});
    const [card] = await cards(page);
    assert.equal(card.count, c.count);
    assert.deepEqual(card.pkg, c.pkg);
    assert.deepEqual(
        card.rows[0].slice(1, 4),
        c.apps[0].connected ? ['ok', 'Disconnect', 'Disconnect Gmail'] :
                              ['hint', 'Connect', 'Connect Gmail']);
    await close();
    opened = null;
  }
});

test(
    'service texts are shown literally, not as markup; configured false disables every button',
    async () => {
      const evil = '<img src=x onerror="window.__pwned=1">&amp;';
      const {page} = await settings({
        connect_groups: () => ({
          configured: false,
          statusError: evil,
          groups: [{
            id: 'g',
            name: evil,
            description: evil,
            connected: evil,
            total: 2,
            apps: [app('gmail', evil, false, evil), app('slack', 'Slack', true)],
          }],
        }),
      });
      const shown = await page.evaluate(
          () => ({
            hints: [...document.querySelectorAll('#apps > p.hint')].map((p) => p.textContent),
            name: document.querySelector('.pkg b').textContent,
            desc: document.querySelector('.pkg > .hint').textContent,
            label: document.querySelector('.conn span').textContent,
            note: document.querySelector('.conn small').textContent,
            images: document.querySelectorAll('#apps img').length,
            enabled:
                [...document.querySelectorAll('#apps button')].filter((b) => !b.disabled).length,
            pwned: window.__pwned,
          }));
      assert.deepEqual(shown.hints, [
        'Connecting apps is not available right now.',
        'I couldn\'t check which apps are connected: ' + evil,
        'Gmail, Google Calendar and Slack can be used in chat. Other apps can be connected, but their chat tools are not available yet.',
        '',
      ]);
      assert.equal(shown.name, evil);
      assert.equal(shown.desc, evil);
      assert.equal(shown.label, evil + ' ' + evil);
      assert.equal(shown.note, evil);
      assert.equal(shown.images, 0);
      assert.equal(shown.enabled, 0);
      assert.equal(shown.pwned, undefined);
    });

test('signed out and a failed list each say so, escaped', async () => {
  let mes = 0;
  const cases = [
    {
      me: () => {
        if (++mes > 1) throw new Error('Network error: down');
        return {user: {email: 'ada@example.com'}};
      },
      html: '<p class="hint">Sign in to connect your apps.</p>',
    },
    {
      connect_groups: () => {
        throw new Error('Network error: <down>');
      },
      html: '<p class="err">Network error: &lt;down&gt;</p>',
    },
  ];
  for (const {html, ...handlers} of cases) {
    const native = new FakeNative({info: signedIn, ...handlers});
    opened = await env.open(native);
    const {page} = opened;
    await waitScreen(page, 'main');
    await page.click('[data-tab=settings]');
    await page.click('#refresh-apps');
    await until(page, (h) => document.getElementById('apps').innerHTML === h, html);
    await opened.close();
    opened = null;
  }
});

test('an app button starts the connection and the watch reloads once it is connected', async () => {
  let polls = 0;
  const {page, native} = await settings(
      {
        connect_groups: () => groups(FOUR()),
        connect_start: () => ({ok: true, toolkit: 'gmail'}),
        connect_status: () => ({apps: {gmail: {connected: ++polls >= 2}}}),
      },
      {clock: true});
  await page.click('button[aria-label="Connect Gmail"]');
  await until(page, () => document.getElementById('appmsg').textContent.startsWith('Finish'));
  assert.equal(await appmsg(page), 'Finish connecting Gmail in your browser, then come back here.');
  assert.deepEqual(native.of('connect_start').map((c) => c.args), [{toolkit: 'gmail'}]);
  assert.deepEqual(await events(page), [{feature: 'connect_account', category: 'email'}]);
  const groupsBefore = native.of('connect_groups').length;
  await page.clock.runFor(2999);
  assert.equal(native.of('connect_status').length, 0);
  await page.clock.runFor(1);
  await native.waitFor('connect_status', 1);
  await page.clock.runFor(3000);
  await native.waitFor('connect_groups', groupsBefore + 1);
  await page.clock.runFor(9000);
  assert.equal(native.of('connect_status').length, 2);
});

test('a failed start shows its text; the button is usable again', async () => {
  const {page, native} = await settings({
    connect_groups: () => groups(FOUR()),
    connect_start: () => {
      throw new Error('Could not start the connection.');
    },
  });
  await page.click('button[aria-label="Connect Slack"]');
  await until(page, () => document.getElementById('appmsg').textContent.startsWith('Could'));
  assert.equal(
      await page.evaluate(() => document.querySelector('[aria-label="Connect Slack"]').disabled),
      false);
  assert.deepEqual(await events(page), [{feature: 'connect_account', category: 'messaging'}]);
  assert.equal(native.of('connect_status').length, 0);
});

test(
    'disconnect asks first: declined sends and records nothing, accepted disconnects', async () => {
      const {page, native} = await settings({
        connect_groups: () => groups([app('googlecalendar', 'Google Calendar', true)]),
        disconnect: () => ({ok: true}),
      });
      const asked = [];
      let accept = false;
      page.on('dialog', (d) => {
        asked.push([d.type(), d.message()]);
        accept ? d.accept() : d.dismiss();
      });
      const button = 'button[aria-label="Disconnect Google Calendar"]';
      await page.click(button);
      await until(page, (b) => !document.querySelector(b).disabled, button);
      assert.equal(native.of('disconnect').length, 0);
      assert.deepEqual(await events(page), []);
      accept = true;
      const renders = native.of('connect_groups').length;
      await page.click(button);
      await native.waitFor('connect_groups', renders + 1);
      assert.deepEqual(native.of('disconnect').map((c) => c.args), [{toolkit: 'googlecalendar'}]);
      assert.deepEqual(await events(page), [{feature: 'disconnect_account', category: 'calendar'}]);
      const q = 'Disconnect Google Calendar? I will no longer be able to use it.';
      assert.deepEqual(asked, [['confirm', q], ['confirm', q]]);
    });

test('a package opens its first link, queues the rest and notes what failed', async () => {
  const {page, native} = await settings({
    connect_groups: () => groups(FOUR()),
    connect_batch: () => ({
      links: [
        {toolkit: 'gmail', label: 'Gmail', redirectUrl: LINK('gmail')},
        {toolkit: 'slack', label: '<Slack>', redirectUrl: LINK('slack')},
        {toolkit: 'outlook', label: 'Outlook', redirectUrl: LINK('outlook')},
      ],
      failed: [{toolkit: 'notion', label: 'Notion'}, {toolkit: 'googlecalendar', label: ''}],
    }),
    open_link: () => null,
  });
  await page.click('.pkg > button');
  await native.waitFor('open_link');
  await until(page, () => document.getElementById('appmsg').textContent.startsWith('Could not'));
  assert.equal(
      await appmsg(page),
      'Could not prepare: Notion, googlecalendar. You can try those one at a time.');
  assert.deepEqual(native.of('connect_batch').map((c) => c.args), [{group: 'essentials'}]);
  assert.deepEqual(native.of('open_link').map((c) => c.args), [{url: LINK('gmail')}]);
  const box = () => page.evaluate(() => {
    const q = document.querySelector('#apps .queue');
    return q && [
      q.querySelector('b').textContent, q.querySelector('.hint')?.textContent ?? null,
      [...q.querySelectorAll('button')].map((b) => b.textContent)
    ];
  });
  // Gmail's page is open: what comes next is the app after it.
  assert.deepEqual(
      await box(),
      ['Next up: <Slack>', '(1 more after that)', ['Connect <Slack>', 'Skip', 'Stop']]);

  await page.click('.queue button:text-is("Skip")');
  await until(page, () => document.querySelector('.queue b')?.textContent === 'Next up: Outlook');
  assert.deepEqual(await box(), ['Next up: Outlook', null, ['Connect Outlook', 'Skip', 'Stop']]);
  await page.click('.queue button:text-is("Connect Outlook")');
  await native.waitFor('open_link', 2);
  assert.deepEqual(native.of('open_link')[1].args, {url: LINK('outlook')});
  await until(page, () => document.getElementById('appmsg').textContent.startsWith('Finish'));
  assert.equal(
      await appmsg(page), 'Finish connecting Outlook in your browser, then come back here.');
  // Every page of the queue is open: nothing is offered as next.
  await until(page, () => !document.querySelector('.queue'));
  assert.deepEqual(await events(page), [
    {feature: 'connect_account', category: 'email'},
    {feature: 'connect_account', category: 'email'},
  ]);
});

test('links the program refused are counted; Stop empties the queue', async () => {
  const cases = [
    {refused: 2, msg: '2 apps could not be opened: their links are not allowed.'},
    {refused: 1, msg: '1 app could not be opened: its link is not allowed.'},
    {
      refused: 2,
      failed: [{toolkit: 'notion', label: 'Notion'}],
      msg: 'Could not prepare: Notion. You can try those one at a time. ' +
          '2 apps could not be opened: their links are not allowed.'
    },
    {refused: 0, links: [], msg: 'Everything in this package is already connected.'},
    {refused: 3, links: [], msg: '3 apps could not be opened: their links are not allowed.'},
  ];
  for (const c of cases) {
    const links = c.links ?? [
      {toolkit: 'gmail', label: 'Gmail', redirectUrl: LINK('gmail')},
      {toolkit: 'slack', label: 'Slack', redirectUrl: LINK('slack')},
    ];
    const {page, close, native} = await settings({
      connect_groups: () => groups(FOUR()),
      connect_batch: () => ({links, failed: c.failed ?? [], refused: c.refused}),
      open_link: () => null,
    });
    await page.click('.pkg > button');
    await until(page, (m) => document.getElementById('appmsg')?.textContent === m, c.msg);
    if (links.length) {
      assert.equal(
          await page.evaluate(() => document.querySelector('.queue b').textContent),
          'Next up: Slack');
      await page.click('.queue button:text-is("Stop")');
      await until(page, () => !document.querySelector('.queue'));
      assert.equal(native.of('open_link').length, 1);
    }
    await close();
    opened = null;
  }
});

test('the message line is brought into view when it changes', async () => {
  // Many cards push the line below the fold of a short window.
  const many = {
    configured: true,
    groups: Array.from({length: 8}, (_, i) => ({
                                      id: `g${i}`,
                                      name: `Package ${i}`,
                                      description: 'Apps',
                                      connected: 0,
                                      total: 2,
                                      apps: [app(`a${i}`, `App ${i}`), app(`b${i}`, `Bpp ${i}`)],
                                    })),
  };
  const {page} = await settings(
      {
        connect_groups: () => many,
        connect_batch: () => {
          throw new Error('Could not prepare the links');
        },
        connect_start: () => null,
      },
      {viewport: {width: 800, height: 500}});
  const inView = () => page.evaluate(() => {
    const r = document.getElementById('appmsg').getBoundingClientRect();
    return r.top >= 0 && r.bottom <= innerHeight + 1;
  });
  await page.evaluate(() => document.getElementById('settings').scrollTo(0, 0));
  assert.equal(await inView(), false);
  await page.click('.pkg > button');
  await until(page, () => document.getElementById('appmsg').textContent.startsWith('Could'));
  await until(page, () => {
    const r = document.getElementById('appmsg').getBoundingClientRect();
    return r.top >= 0 && r.bottom <= innerHeight + 1;
  });
  await page.evaluate(() => document.getElementById('settings').scrollTo(0, 0));
  await page.click('.conn button');
  await until(page, () => document.getElementById('appmsg').textContent.startsWith('Finish'));
  assert.equal(await inView(), true);
});

test('a connect_groups answer that is no record fails like a command error', async () => {
  for (const answer of [null, 5, [1]]) {
    const native = new FakeNative({info: signedIn, connect_groups: () => answer});
    const {page, problems, close} = await env.open(native);
    await waitScreen(page, 'main');
    await page.click('[data-tab=settings]');
    await until(page, () => document.querySelector('#apps .err'));
    assert.equal(
        await page.evaluate(() => document.getElementById('apps').innerHTML),
        '<p class="err">The service sent no list of apps</p>');
    assert.deepEqual(problems, []);
    await close();
  }
});

test('package answers without links, and failures of the batch and of a link', async () => {
  const cases = [
    {
      batch: () => ({links: [], failed: []}),
      msg: 'Everything in this package is already connected.'
    },
    {batch: () => ({failed: []}), msg: 'Everything in this package is already connected.'},
    {
      batch: () => ({links: [], failed: [{toolkit: 'x', label: 'X'}]}),
      msg: 'Could not prepare: X. You can try those one at a time.',
    },
    {
      batch: () => {
        throw new Error('Unknown package');
      },
      msg: 'Unknown package',
    },
    {
      batch: () => ({links: [{toolkit: 'gmail', label: 'Gmail', redirectUrl: LINK('gmail')}]}),
      open: () => {
        throw new Error('That link is not available any more. Start again.');
      },
      msg: 'That link is not available any more. Start again.',
    },
  ];
  for (const c of cases) {
    const {page, close} = await settings(
        {connect_groups: () => groups(FOUR()), connect_batch: c.batch, open_link: c.open});
    await page.click('.pkg > button');
    await until(page, (m) => document.getElementById('appmsg')?.textContent === m, c.msg);
    assert.equal(
        await page.evaluate(() => document.querySelector('.pkg > button').disabled), false);
    await close();
    opened = null;
  }
});

test('queue entries are dropped at the first render 14 minutes after their batch', async () => {
  const {page, native} = await settings(
      {
        connect_groups: () => groups(FOUR()),
        connect_batch: () => ({
          links: [
            {toolkit: 'gmail', label: 'Gmail', redirectUrl: LINK('gmail')},
            {toolkit: 'slack', label: 'Slack', redirectUrl: LINK('slack')},
          ],
        }),
        open_link: () => null,
      },
      {clock: true});
  await page.click('.pkg > button');
  await native.waitFor('open_link');
  await until(page, () => document.querySelector('.queue'));
  const refresh = async () => {
    const n = native.of('connect_groups').length;
    await page.click('#refresh-apps');
    await native.waitFor('connect_groups', n + 1);
    await until(page, () => !document.getElementById('apps').textContent.startsWith('Loading'));
    return page.evaluate(() => !!document.querySelector('.queue'));
  };
  await page.clock.runFor(840000 - 1);
  assert.equal(await refresh(), true);
  await page.clock.runFor(1);
  assert.equal(await refresh(), false);
});

test(
    'the watch checks every 3 seconds and gives up at the first tick after 5 minutes', async () => {
      let fail = false;
      const {page, native} = await settings(
          {
            connect_groups: () => groups(FOUR()),
            connect_start: () => ({ok: true}),
            connect_status: () => {
              if (fail) throw new Error('Network error: <down>');
              return {apps: {gmail: {connected: false}}};
            },
          },
          {clock: true});
      await page.click('button[aria-label="Connect Gmail"]');
      await until(page, () => document.getElementById('appmsg').textContent.startsWith('Finish'));
      await page.clock.runFor(3000);
      await native.waitFor('connect_status', 1);
      fail = true;
      await page.clock.runFor(3000);
      await native.waitFor('connect_status', 2);
      // The failed check says why and does not stop the watch.
      await until(page, () => document.getElementById('appmsg').textContent.startsWith('Could'));
      assert.equal(await appmsg(page), 'Could not check the connection: Network error: <down>');
      fail = false;
      await page.clock.runFor(300000 - 6000);
      await native.waitFor('connect_status', 100);
      assert.notEqual(await appmsg(page), 'Timed out waiting for the connection. Try again.');
      await page.clock.runFor(3000);
      await native.waitFor('connect_status', 101);
      await until(
          page,
          () => document.getElementById('appmsg').textContent ===
              'Timed out waiting for the connection. Try again.');
      await page.clock.runFor(30000);
      assert.equal(native.of('connect_status').length, 101);
    });

test('a status error fails the check; a late answer of an old account is ignored', async () => {
  const late = defer();
  const answers = [() => ({statusError: 'Composer <down>', apps: {}}), () => late.promise];
  const {page, native} = await settings(
      {
        connect_groups: () => groups(FOUR()),
        connect_start: () => ({ok: true}),
        connect_status: () => answers.shift()(),
        sign_out: () => null,
      },
      {clock: true});
  await page.click('button[aria-label="Connect Gmail"]');
  await until(page, () => document.getElementById('appmsg').textContent.startsWith('Finish'));
  await page.clock.runFor(3000);
  await until(page, () => document.getElementById('appmsg').textContent.startsWith('Could'));
  assert.equal(await appmsg(page), 'Could not check the connection: Error: Composer <down>');
  await page.clock.runFor(3000);
  await native.waitFor('connect_status', 2);
  const renders = native.of('connect_groups').length;
  await page.click('#signout');
  await waitScreen(page, 'signin');
  late.resolve({apps: {gmail: {connected: true}}});
  await page.clock.runFor(30000);
  assert.equal(native.of('connect_groups').length, renders);
  assert.equal(native.of('connect_status').length, 2);
  assert.equal(await page.evaluate(() => document.getElementById('apps').textContent), '');
});

test('window focus reloads the section only while the settings tab is shown', async () => {
  const {page, native} = await settings({connect_groups: () => groups(FOUR())});
  const n = native.of('connect_groups').length;
  await page.evaluate(() => window.dispatchEvent(new Event('focus')));
  await native.waitFor('connect_groups', n + 1);
  await page.click('[data-tab=chat]');
  await page.evaluate(() => window.dispatchEvent(new Event('focus')));
  // Opening the tab loads the settings, and with them the section.
  await page.click('[data-tab=settings]');
  await native.waitFor('connect_groups', n + 2);
  await page.click('#refresh-apps');
  await native.waitFor('connect_groups', n + 3);
  assert.equal(native.of('connect_groups').length, n + 3);
});
