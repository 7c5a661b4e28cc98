// The model picker: its options and status line, changes of model, the
// premium setup, and answers that arrive after the account changed.
import assert from 'node:assert/strict';
import {afterEach, test} from 'node:test';

import {defer, FakeNative, signedIn, until, usePage, waitScreen} from './harness.mjs';

const env = usePage();
let opened = null;
afterEach(async () => {
  await opened?.close();
  opened = null;
});

const WORK = {
  id: 'p-work',
  name: 'Work',
  model: 'claude-sonnet',
  enabled: true
};
const OFF = {
  id: 'p-off',
  name: 'Old key',
  model: 'gpt-3.5',
  enabled: false
};
const HOME = {
  id: 'p-home',
  name: '<Home>',
  model: 'gpt-4o',
  enabled: 1
};

async function main(modelRequest, handlers = {}) {
  const native = new FakeNative({info: signedIn, model_request: modelRequest, ...handlers});
  opened = await env.open(native);
  await waitScreen(opened.page, 'main');
  return opened;
}

const picker = (page) => page.evaluate(() => {
  const s = document.getElementById('native-model');
  return {
    options: [...s.options].map((o) => [o.textContent, o.value]),
    value: s.value,
    index: s.selectedIndex,
    disabled: s.disabled,
    status: document.getElementById('native-model-status').textContent,
  };
});

const listed = (page) => until(
    page,
    () => !document.getElementById('native-model').disabled &&
        document.getElementById('native-model').options.length > 1);

test('list answers become options and a status line', async () => {
  const cases = [
    {
      state: {selectedId: null, profiles: [WORK, OFF, HOME], freeDefault: {remainingToday: 0}},
      value: '',
      index: 0,
      options: [
        ['Free · Marrowvale', ''], ['Work · claude-sonnet', 'p-work'],
        ['<Home> · gpt-4o', 'p-home'], ['Premium models…', 'premium']
      ],
      status: 'Free · 0 messages remaining today.',
    },
    {
      state: {selectedId: 'p-work', profiles: [WORK], freeDefault: {remainingToday: 7}},
      value: 'p-work',
      index: 1,
      options: [
        ['Free · Marrowvale', ''], ['Work · claude-sonnet', 'p-work'],
        ['Premium models…', 'premium']
      ],
      status: 'Your provider bills this model directly.',
    },
    {
      // A chosen profile that is not offered: nothing shows as chosen.
      state: {selectedId: 'p-off', profiles: [WORK, OFF]},
      value: '',
      index: -1,
      options: [
        ['Free · Marrowvale', ''], ['Work · claude-sonnet', 'p-work'],
        ['Premium models…', 'premium']
      ],
      status: 'Your provider bills this model directly.',
    },
    {
      state: {},
      value: '',
      index: 0,
      options: [['Free · Marrowvale', ''], ['Premium models…', 'premium']],
      status: 'Free ·  messages remaining today.',
    },
  ];
  for (const c of cases) {
    const {page, native, close} = await main(() => c.state);
    await listed(page);
    const got = await picker(page);
    assert.deepEqual(got.options, c.options);
    assert.equal(got.index, c.index);
    if (c.index >= 0) assert.equal(got.value, c.value);
    assert.equal(got.status, c.status);
    assert.deepEqual(native.of('model_request').map((x) => x.args), [{operation: 'list'}]);
    await close();
    opened = null;
  }
});

test('a failed or malformed list shows its text and keeps the options', async () => {
  const cases = [
    {
      answer: () => {
        throw new Error('Network error: down');
      },
      status: 'Network error: down'
    },
    {answer: () => null, status: /null/},
  ];
  for (const c of cases) {
    const {page, close} = await main(c.answer);
    await until(page, () => document.getElementById('native-model-status').textContent !== '');
    const got = await picker(page);
    assert.deepEqual(got.options, [['Loading models…', 'Loading models…']]);
    assert.equal(got.disabled, true);
    if (typeof c.status === 'string')
      assert.equal(got.status, c.status);
    else
      assert.match(got.status, c.status);
    await close();
    opened = null;
  }
});

test('choosing a model selects it and lists again; a failed choice goes back', async () => {
  let selectedId = null;
  let refuse = false;
  const {page, native} = await main((args) => {
    if (args.operation === 'list')
      return {selectedId, profiles: [WORK, HOME], freeDefault: {remainingToday: 3}};
    if (refuse) throw new Error('That model profile is turned off');
    selectedId = args.operation === 'select' ? args.id : null;
    return {ok: true};
  });
  await listed(page);
  await page.selectOption('#native-model', 'p-home');
  await until(
      page,
      () => document.getElementById('native-model-status').textContent.startsWith('Your provider'));
  await page.selectOption('#native-model', '');
  await until(
      page, () => document.getElementById('native-model-status').textContent.startsWith('Free'));
  refuse = true;
  await page.selectOption('#native-model', 'p-work');
  await until(
      page, () => document.getElementById('native-model-status').textContent.startsWith('That'));
  const got = await picker(page);
  assert.equal(got.value, '');
  assert.equal(got.disabled, false);
  assert.equal(got.status, 'That model profile is turned off');
  assert.deepEqual(native.of('model_request').map((x) => x.args), [
    {operation: 'list'},
    {operation: 'select', id: 'p-home'},
    {operation: 'list'},
    {operation: 'free'},
    {operation: 'list'},
    {operation: 'select', id: 'p-work'},
  ]);
});

test('the premium option and button ask first and never stay selected', async () => {
  let failSetup = false;
  const {page, native} = await main((args) => {
    if (args.operation === 'list') return {selectedId: 'p-work', profiles: [WORK]};
    if (failSetup) throw new Error('Could not open browser: none');
    return {opened: true};
  });
  await listed(page);
  const asked = [];
  let accept = false;
  page.on('dialog', (d) => {
    asked.push(d.message());
    accept ? d.accept() : d.dismiss();
  });
  await page.selectOption('#native-model', 'premium');
  await until(page, () => document.getElementById('native-model').value === 'p-work');
  await page.click('#native-premium');
  accept = true;
  await page.selectOption('#native-model', 'premium');
  await native.waitFor('model_request', 2);
  failSetup = true;
  await page.click('#native-premium');
  await until(
      page, () => document.getElementById('native-model-status').textContent.startsWith('Could'));
  assert.equal((await picker(page)).value, 'p-work');
  assert.deepEqual(
      native.of('model_request').map((x) => x.args),
      [{operation: 'list'}, {operation: 'setup'}, {operation: 'setup'}]);
  assert.equal(asked.length, 4);
  assert.ok(asked.every(
      (q) => q ===
          'Connect a premium model account in your browser? Your provider receives your messages and bills you directly. Chatbot subscriptions may not include API credits. Your chat stays here; return and refresh after connecting.'));
});

test('a list answer that arrives after sign-out is dropped; focus lists again', async () => {
  const late = defer();
  const answers = [() => ({selectedId: null, profiles: [WORK]}), () => late.promise];
  const {page, native} = await main(() => answers.shift()(), {sign_out: () => null});
  await listed(page);
  await page.evaluate(() => window.dispatchEvent(new Event('focus')));
  await native.waitFor('model_request', 2);
  await page.click('[data-tab=settings]');
  await page.click('#signout');
  await waitScreen(page, 'signin');
  late.resolve({selectedId: 'p-work', profiles: [WORK]});
  // A later bridge answer comes back after the late one; then the drop has happened.
  await page.evaluate(
      () => MarrowvaleShell.invoke('platform').then(() => new Promise(requestAnimationFrame)));
  assert.deepEqual(await picker(page), {
    options: [['Sign in to choose a model', '']],
    value: '',
    index: 0,
    disabled: true,
    status: '',
  });
  await page.evaluate(() => window.dispatchEvent(new Event('focus')));
  assert.equal(native.of('model_request').length, 2);
});

test(
    'a count of null is empty; a change answered after a reset still enables the select',
    async () => {
      const answer = defer();
      const {page, native} = await main((args) => {
        if (args.operation === 'list')
          return {selectedId: null, profiles: [WORK], freeDefault: {remainingToday: null}};
        return answer.promise;
      });
      await listed(page);
      assert.equal((await picker(page)).status, 'Free ·  messages remaining today.');
      await page.selectOption('#native-model', 'p-work');
      await native.waitFor('model_request', 2);
      assert.equal((await picker(page)).disabled, true);
      await page.evaluate(() => NativeModels.reset());
      answer.resolve({ok: true});
      await native.waitFor('model_request', 3);
      await until(page, () => !document.getElementById('native-model').disabled);
    });

test('a long model name keeps the select\'s width; the whole name is its title', async () => {
  const long = {id: 'p-long', name: 'W'.repeat(300), model: 'm', enabled: true};
  const {page} = await main(
      () => ({selectedId: 'p-long', profiles: [long], freeDefault: {remainingToday: 3}}));
  await listed(page);
  const got = await page.evaluate(() => {
    const s = document.getElementById('native-model');
    const bar = s.closest('.model-toolbar');
    const rects = [...bar.children].map((e) => e.getBoundingClientRect());
    return {
      title: s.title,
      fits: bar.scrollWidth <= bar.clientWidth && s.getBoundingClientRect().right <= innerWidth,
      // The toolbar does not wrap: every item shares the first one's line.
      oneLine: rects.every((r) => r.top < rects[0].bottom && r.bottom > rects[0].top),
      ellipsis: getComputedStyle(s).textOverflow,
    };
  });
  assert.deepEqual(
      got, {title: `${'W'.repeat(300)} · m`, fits: true, oneLine: true, ellipsis: 'ellipsis'});
  // Back on the free model, the title follows the choice.
  await page.evaluate(() => NativeModels.reset());
  assert.equal(
      await page.evaluate(() => document.getElementById('native-model').title),
      'Sign in to choose a model');
});

test('the title names the model the select shows, from the moment it is chosen', async () => {
  let chosen = null;
  let answer = null;
  const {page} = await main(async (a) => {
    if (a.operation === 'select' || a.operation === 'free') {
      answer = defer();
      await answer.promise;
      chosen = a.id || null;
    }
    return {selectedId: chosen, profiles: [WORK, HOME], freeDefault: {remainingToday: 3}};
  });
  await listed(page);
  const title = () => page.evaluate(() => document.getElementById('native-model').title);
  const cases = [
    {pick: 'p-work', shown: 'Work · claude-sonnet', ok: true},
    {pick: 'p-home', shown: '<Home> · gpt-4o', ok: false, after: 'Work · claude-sonnet'},
    {pick: '', shown: 'Free · Marrowvale', ok: true},
  ];
  for (const c of cases) {
    await page.selectOption('#native-model', c.pick);
    await until(page, () => document.getElementById('native-model').disabled);
    assert.equal(await title(), c.shown, `while ${c.pick || 'free'} is asked for`);
    if (c.ok)
      answer.resolve();
    else
      answer.reject(new Error('Profile unavailable'));
    await until(page, () => !document.getElementById('native-model').disabled);
    assert.equal(await title(), c.after ?? c.shown, `after ${c.pick || 'free'} was answered`);
  }
});

test('the free count is listed again when a chat reply arrives', async () => {
  let left = 5;
  const {page, native} =
      await main(() => ({selectedId: null, freeDefault: {remainingToday: left}}), {
        chat: () => {
          left -= 1;
          return {text: 'hello'};
        }
      });
  await listed(page);
  await page.fill('#input', 'hi');
  await page.press('#input', 'Enter');
  await until(
      page,
      () => document.getElementById('native-model-status').textContent ===
          'Free · 4 messages remaining today.');
  assert.equal(native.of('model_request').length, 2);
});
