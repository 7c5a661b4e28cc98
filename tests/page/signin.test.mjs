// Start-up, the three ways in, session expiry, sign-out and late answers.
import assert from 'node:assert/strict';
import {test} from 'node:test';

import {
  authExpired,
  defer,
  FakeNative,
  signedIn,
  text,
  until,
  usePage,
  visible,
  waitScreen
} from './harness.mjs';

// Lets every native answer already on its way reach the page: the bridge
// answers in order, so one more round trip through it comes back after them.
const answered = (page) => page.evaluate(() => MarrowvaleShell.invoke('platform').catch(() => {}));

const env = usePage();
const EXPIRED = 'Your session expired. Sign in again.';

test('signed out at start: sign-in screen, empty message, me never asked', async () => {
  const native = new FakeNative();
  const {page, problems} = await env.open(native, {storage: {onboarded: '1'}});
  await waitScreen(page, 'signin');
  assert.equal(await page.evaluate(() => document.getElementById('main').hidden), true);
  assert.equal(await text(page, 'signin-msg'), '');
  assert.equal(native.of('me').length, 0);
  assert.equal(await page.evaluate(() => localStorage.getItem('onboarded')), null);
  assert.deepEqual(problems, []);
});

test('signed in at start: main screen on the chat tab, approvals polled', async () => {
  const native = new FakeNative({info: signedIn, approvals: () => [{id: 'a'}, {id: 'b'}]});
  const {page} = await env.open(native);
  await waitScreen(page, 'main');
  assert.equal(await page.evaluate(() => document.getElementById('signin').hidden), true);
  assert.equal(await visible(page, 'chat'), true);
  assert.equal(
      await page.evaluate(() => document.querySelector('.tab.active').dataset.tab), 'chat');
  await until(page, () => document.getElementById('badge').textContent === '2');
  assert.deepEqual(native.of('approvals')[0].args, {status: 'pending'});
});

test('start-up failures land on the sign-in screen with their text', async (t) => {
  const cases = [
    {
      name: 'transport failure',
      me: () => {
        throw new Error('Network error: connection refused');
      },
      want: 'Network error: connection refused',
      reset: false
    },
    {name: 'stored session no longer accepted', me: authExpired, want: EXPIRED, reset: true},
    {
      name: 'marker without blank',
      me: () => {
        throw new Error('AUTH_REQUIRED:gone');
      },
      want: 'gone',
      reset: true
    },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const native = new FakeNative({info: signedIn, me: c.me});
      const {page} = await env.open(native);
      await waitScreen(page, 'signin');
      await until(page, (w) => document.getElementById('signin-msg').textContent === w, c.want);
      assert.equal(await page.evaluate(() => document.getElementById('main').hidden), true);
      assert.equal(
          await page.evaluate(() => document.getElementById('msgs').children.length),
          c.reset ? 0 : 1);
    });
  }
});

test('a malformed info answer shows an error instead of a blank window', async () => {
  const {page} = await env.open(new FakeNative({info: () => null}));
  await waitScreen(page, 'signin');
  assert.notEqual(await text(page, 'signin-msg'), '');
});

test('Google offer follows auth_config, failures keep it hidden', async (t) => {
  const cases = [
    {name: 'offered', answer: () => ({google: true}), shown: true},
    {name: 'true-like', answer: () => ({google: 1}), shown: true},
    {name: 'not offered', answer: () => ({google: false}), shown: false},
    {name: 'null answer', answer: () => null, shown: false},
    {
      name: 'failure',
      answer: () => {
        throw new Error('Network error: down');
      },
      shown: false
    },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const native = new FakeNative({auth_config: c.answer});
      const {page} = await env.open(native);
      await waitScreen(page, 'signin');
      await native.waitFor('auth_config');
      await answered(page);
      assert.equal(await visible(page, 'gwrap'), c.shown);
    });
  }
});

test('mailed link: paste field appears, then the pasted link signs in', async () => {
  const native =
      new FakeNative({magic_link: () => ({signedIn: false}), verify: () => ({signedIn: true})});
  const {page} = await env.open(native);
  await waitScreen(page, 'signin');
  assert.equal(await visible(page, 'paste'), false);
  await page.fill('#email', '  ada@example.com ');
  await page.click('#send-link');
  await until(page, () => !document.getElementById('paste').hidden);
  assert.deepEqual(native.of('magic_link')[0].args, {email: 'ada@example.com'});
  assert.equal(
      await text(page, 'signin-msg'), 'Check your email for a sign-in link, then paste it here.');
  await page.fill('#link', ' https://service.test/auth?token=abc ');
  await page.click('#verify');
  await waitScreen(page, 'main');
  assert.deepEqual(native.of('verify')[0].args, {link: ' https://service.test/auth?token=abc '});
  assert.deepEqual(await page.evaluate(() => MS.q.map((e) => e.feature)), ['app_open', 'sign_in']);
});

test('magic_link already signed in goes straight to the main screen', async () => {
  const native = new FakeNative({magic_link: () => ({signedIn: true, me: {}})});
  const {page} = await env.open(native);
  await waitScreen(page, 'signin');
  await page.click('#send-link');
  await waitScreen(page, 'main');
  assert.equal(await page.evaluate(() => document.getElementById('paste').hidden), true);
  assert.deepEqual(native.of('magic_link')[0].args, {email: ''});
});

test('sign-in failures and the skip button write the message line as text', async (t) => {
  const cases = [
    {
      name: 'send link fails',
      button: '#send-link',
      native: {
        magic_link: () => {
          throw new Error('<b>Rate limited</b>');
        }
      },
      want: '<b>Rate limited</b>'
    },
    {
      name: 'verify fails',
      button: '#verify',
      native: {
        verify: () => {
          throw new Error('Sign-in link invalid or expired');
        }
      },
      want: 'Sign-in link invalid or expired'
    },
    {
      name: 'verify with an expired marker keeps it',
      button: '#verify',
      native: {verify: authExpired},
      want: 'AUTH_REQUIRED: Your session expired. Sign in again.'
    },
    {
      name: 'skip',
      button: '#skip',
      native: {},
      want: 'Sign-in is required: chat and approvals need an account.'
    },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const {page} = await env.open(new FakeNative(c.native));
      await waitScreen(page, 'signin');
      await page.evaluate(() => (document.getElementById('paste').hidden = false));
      await page.click(c.button);
      await until(page, (w) => document.getElementById('signin-msg').textContent === w, c.want);
      assert.equal(
          await page.evaluate(() => document.getElementById('signin-msg').children.length), 0);
      assert.equal(await page.evaluate(() => document.getElementById('main').hidden), true);
    });
  }
});

test('Google sign-in polls 2 s after each answer and enters on success', async () => {
  let polls = 0;
  const native = new FakeNative({
    auth_config: () => ({google: true}),
    google_start: () => ({poll: 'p-1', url: 'https://service.test/g'}),
    google_poll: () => (++polls >= 3 ? {signedIn: true} : {pending: true}),
  });
  const {page} = await env.open(native, {clock: true});
  await waitScreen(page, 'signin');
  await until(page, () => !document.getElementById('gwrap').hidden);
  await page.click('#google');
  await native.waitFor('google_start');
  assert.equal(await page.evaluate(() => document.getElementById('google').disabled), true);
  assert.match(
      await text(page, 'signin-msg'),
      /^Finish signing in with Google in your browser, then choose Continue on the confirmation page…$/);
  await page.clock.runFor(1900);
  assert.equal(native.of('google_poll').length, 0);
  for (let i = 1; i <= 3; i++) {
    await page.clock.runFor(i === 1 ? 100 : 2000);
    await native.waitFor('google_poll', i);
  }
  await waitScreen(page, 'main');
  assert.deepEqual(
      native.of('google_poll').map((c) => c.args), [{poll: 'p-1'}, {poll: 'p-1'}, {poll: 'p-1'}]);
  assert.equal(await text(page, 'signin-msg'), '');
  assert.equal(await page.evaluate(() => document.getElementById('google').disabled), false);
  assert.deepEqual(
      await page.evaluate(() => MS.q.at(-1)).then(({ts, ...rest}) => rest),
      {feature: 'sign_in', category: 'google'});
});

test('Google sign-in gives up at its 9-minute deadline', async () => {
  const native =
      new FakeNative({google_start: () => ({poll: 'p'}), google_poll: () => ({pending: true})});
  const {page} = await env.open(native, {clock: true});
  await waitScreen(page, 'signin');
  await page.evaluate(() => (document.getElementById('gwrap').hidden = false));
  await page.click('#google');
  await native.waitFor('google_start');
  // Each tick lets the wait elapse and the scripted answer come back.
  for (let i = 0;
       i < 280 && (await page.evaluate(() => document.getElementById('google').disabled)); i++) {
    await page.clock.runFor(2000);
    await native.waitFor('google_poll', i + 1);
    await answered(page);
  }
  await until(
      page,
      () => document.getElementById('signin-msg').textContent ===
          'Google sign-in timed out or was cancelled, try again.');
  assert.equal(await page.evaluate(() => document.getElementById('google').disabled), false);
  assert.equal(native.of('google_poll').length, 270);
  assert.equal(await page.evaluate(() => document.getElementById('main').hidden), true);
});

test('a failing Google poll ends the loop with its text', async () => {
  const native = new FakeNative({
    google_start: () => ({poll: 'p'}),
    google_poll: () => {
      throw new Error('Google sign-in timed out or was cancelled, try again');
    },
  });
  const {page} = await env.open(native, {clock: true});
  await waitScreen(page, 'signin');
  await page.evaluate(() => (document.getElementById('gwrap').hidden = false));
  await page.click('#google');
  await native.waitFor('google_start');
  await page.clock.runFor(2000);
  await until(page, () => !document.getElementById('google').disabled);
  assert.equal(
      await text(page, 'signin-msg'), 'Google sign-in timed out or was cancelled, try again');
  await page.clock.runFor(10000);
  assert.equal(native.of('google_poll').length, 1);
});

const PENDING = {
  id: 'x',
  kind: 'mail',
  tool: 'send',
  createdAt: '2026-01-01',
  status: 'pending',
  args: {}
};

test('an expired session from any call returns to sign-in and clears the account', async (t) => {
  const cases = [
    {
      name: 'chat',
      act: async (page) => {
        await page.fill('#input', 'hi');
        await page.press('#input', 'Enter');
      },
      native: {chat: authExpired}
    },
    {
      name: 'approvals list',
      act: (page) => page.click('[data-tab=approvals]'),
      native: {approvals: () => (calls++ > 0 ? authExpired() : [])}
    },
    {
      name: 'decision',
      act: async (page) => {
        await page.click('[data-tab=approvals]');
        // Cards take presses once they have been in place for a double-click time.
        await until(
            page,
            () => document.querySelector('#alist .card') &&
                performance.now() - approvalsShownAt >= DOUBLE_CLICK_MS);
        await page.click('#alist button');
      },
      // The list and badge reload after the decision, as the session is gone.
      native: {
        decide: () => {
          expired = true;
          authExpired();
        },
        approvals: () => (expired ? authExpired() : [PENDING])
      }
    },
  ];
  let calls = 0;
  let expired = false;
  for (const c of cases) {
    await t.test(c.name, async () => {
      calls = 0;
      expired = false;
      const native = new FakeNative({
        info: signedIn,
        approvals: () => [PENDING],
        ...c.native,
      });
      const {page} = await env.open(native);
      await waitScreen(page, 'main');
      await page.fill('#input', 'draft');
      await c.act(page);
      await waitScreen(page, 'signin');
      assert.equal(await text(page, 'signin-msg'), EXPIRED);
      assert.deepEqual(
          await page.evaluate(() => ({
                                history: history.length,
                                msgs: document.getElementById('msgs').childNodes.length,
                                alist: document.getElementById('alist').textContent,
                                badge: document.getElementById('badge').textContent,
                                input: document.getElementById('input').value,
                                main: document.getElementById('main').hidden,
                              })),
          {history: 0, msgs: 0, alist: '', badge: '', input: '', main: true});
    });
  }
});

test('sign-out returns to sign-in, keeps the last message, forgets the account', async () => {
  const native = new FakeNative(
      {verify: () => ({signedIn: true}), sign_out: () => null, approvals: () => [{}, {}]});
  const {page} = await env.open(native, {storage: {onboarded: 'x'}});
  await waitScreen(page, 'signin');
  await page.click('#skip');
  await page.fill('#email', 'ada@example.com');
  await page.evaluate(() => (document.getElementById('paste').hidden = false));
  await page.fill('#link', 'https://service.test/l');
  await page.click('#verify');
  await waitScreen(page, 'main');
  await until(page, () => document.getElementById('badge').textContent === '2');
  await page.evaluate(() => localStorage.setItem('onboarded', 'y'));
  await page.click('[data-tab=settings]');
  await page.click('#signout');
  await waitScreen(page, 'signin');
  assert.deepEqual(
      await page.evaluate(() => ({
                            msg: document.getElementById('signin-msg').textContent,
                            email: document.getElementById('email').value,
                            link: document.getElementById('link').value,
                            paste: document.getElementById('paste').hidden,
                            badge: document.getElementById('badge').textContent,
                            onboarded: localStorage.getItem('onboarded'),
                            lastPending,
                          })),
      {
        msg: 'Sign-in is required: chat and approvals need an account.',
        email: '',
        link: '',
        paste: true,
        badge: '',
        onboarded: null,
        lastPending: -1
      });
});

test('a failing sign-out leaves the page as it was', async () => {
  const native = new FakeNative({
    info: signedIn,
    sign_out: () => {
      throw new Error('nope');
    }
  });
  const {page} = await env.open(native);
  await waitScreen(page, 'main');
  await page.click('[data-tab=settings]');
  await page.click('#signout');
  await native.waitFor('sign_out');
  await answered(page);
  assert.equal(await visible(page, 'settings'), true);
  assert.equal(await page.evaluate(() => document.getElementById('signin').hidden), true);
});

test('answers for a previous account never reach the screen', async () => {
  const chat = defer();
  const poll = defer();
  let approvalsCalls = 0;
  const native = new FakeNative({
    info: signedIn,
    chat: () => chat.promise,
    approvals: () => (++approvalsCalls === 1 ? poll.promise : []),
    sign_out: () => null,
    verify: () => ({signedIn: true}),
  });
  const {page} = await env.open(native);
  await waitScreen(page, 'main');
  await page.fill('#input', 'first account question');
  await page.press('#input', 'Enter');
  await native.waitFor('chat');
  await page.click('[data-tab=settings]');
  await page.click('#signout');
  await waitScreen(page, 'signin');
  await page.evaluate(() => (document.getElementById('paste').hidden = false));
  await page.click('#verify');
  await waitScreen(page, 'main');
  await native.waitFor('approvals', 2);
  chat.resolve({text: 'secret of the first account'});
  poll.resolve([{}, {}, {}, {}, {}]);
  await answered(page);
  assert.deepEqual(
      await page.evaluate(() => ({
                            msgs: document.getElementById('msgs').textContent,
                            history: history.length,
                            badge: document.getElementById('badge').textContent,
                            events: MS.q.filter((e) => e.feature === 'chat').length,
                          })),
      {msgs: '', history: 0, badge: '', events: 0});
});

test('a second enter restarts the approvals poll instead of adding one', async () => {
  const native = new FakeNative({info: signedIn, verify: () => ({signedIn: true})});
  const {page} = await env.open(native, {clock: true});
  await waitScreen(page, 'main');
  await native.waitFor('approvals', 1);
  await page.clock.runFor(10000);
  await page.evaluate(() => enter());
  await native.waitFor('approvals', 2);
  await page.clock.runFor(29000);
  assert.equal(native.of('approvals').length, 2);
  await page.clock.runFor(1000);
  await native.waitFor('approvals', 3);
  await page.clock.runFor(30000);
  await native.waitFor('approvals', 4);
  await answered(page);
  assert.equal(native.of('approvals').length, 4);
});

test('the later scripts\' globals are used when present, even as const', async () => {
  const info = defer();
  const native = new FakeNative({info: () => info.promise, sign_out: () => null});
  const {page, origin} = await env.open(native, {load: false});
  const log = (name) => `{ reset() { (window.__hooks ||= []).push('${name}.reset'); },` +
      ` refresh() { (window.__hooks ||= []).push('${name}.refresh'); } }`;
  await page.route(
      '**/models.js',
      (r) => r.fulfill(
          {contentType: 'text/javascript', body: `const NativeModels = ${log('models')};`}));
  await page.route(
      '**/harness.js',
      (r) =>
          r.fulfill({contentType: 'text/javascript', body: `const Harness = ${log('harness')};`}));
  await page.goto(origin + '/index.html');
  await page.waitForLoadState('load');
  info.resolve({signedIn: true, base: 'x', version: '2.3.1'});
  await waitScreen(page, 'main');
  await page.evaluate(() => window.dispatchEvent(new Event('focus')));
  await page.click('[data-tab=settings]');
  await page.click('#signout');
  await waitScreen(page, 'signin');
  await page.evaluate(() => window.dispatchEvent(new Event('focus')));
  assert.deepEqual(
      await page.evaluate(() => window.__hooks),
      ['models.refresh', 'models.refresh', 'harness.reset', 'models.reset']);
});

test(
    'keyboard: Enter in the address field sends the link; signed in, the focus is in chat',
    async () => {
      const native = new FakeNative({magic_link: () => ({signedIn: true})});
      const {page} = await env.open(native);
      await waitScreen(page, 'signin');
      await page.fill('#email', '  ada@example.com ');
      await page.press('#email', 'Enter');
      await waitScreen(page, 'main');
      assert.deepEqual(native.of('magic_link').map((c) => c.args), [{email: 'ada@example.com'}]);
      assert.equal(await page.evaluate(() => document.activeElement.id), 'input');
      // An address the field itself finds invalid is still sent: the page checks nothing.
      const other = new FakeNative({magic_link: () => ({signedIn: false})});
      const second = await env.open(other);
      await waitScreen(second.page, 'signin');
      await second.page.fill('#email', 'not an address');
      await second.page.press('#email', 'Enter');
      await other.waitFor('magic_link');
      assert.deepEqual(other.of('magic_link')[0].args, {email: 'not an address'});
    });

test('the e-mail field has the focus when the sign-in screen opens', async () => {
  const {page} = await env.open(new FakeNative());
  await waitScreen(page, 'signin');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'email');
});

test('Enter in the pasted-link field signs in, as the button does', async () => {
  const native = new FakeNative(
      {magic_link: () => ({signedIn: false}), verify: () => ({user: {email: 'ada@example.com'}})});
  const {page} = await env.open(native);
  await waitScreen(page, 'signin');
  await page.keyboard.type('ada@example.com');
  await page.keyboard.press('Enter');
  await until(page, () => !document.getElementById('paste').hidden);
  await page.click('#link');
  await page.keyboard.type('https://service.test/auth?token=0123456789abcdef');
  await page.keyboard.press('Enter');
  await waitScreen(page, 'main');
  assert.deepEqual(
      native.of('verify').map((c) => c.args),
      [{link: 'https://service.test/auth?token=0123456789abcdef'}]);
});

// Where the message line is, how it reads and what it is tied to.
const messageLine = (page, under) => page.evaluate((u) => {
  const line = document.getElementById('signin-msg');
  const r = line.getBoundingClientRect();
  const tied = (id) =>
      [document.getElementById(id).getAttribute('aria-describedby'),
       document.getElementById(id).getAttribute('aria-invalid')];
  return {
    text: line.textContent,
    // Its top is at most a line's gap below the bottom of the control it is about.
    gap: Math.round(r.top - document.getElementById(u).getBoundingClientRect().bottom),
    colour: getComputedStyle(line).color,
    role: line.getAttribute('role'),
    email: tied('email'),
    link: tied('link'),
  };
}, under);

test('each sign-in message shows under the control it is about, errors as errors', async (t) => {
  const RED = 'rgb(185, 28, 28)';
  const GREY = 'rgb(51, 65, 85)';
  const cases = [
    {
      name: 'address refused',
      native: {
        magic_link: () => {
          throw new Error('Enter a valid email address');
        }
      },
      act: async (page) => {
        await page.keyboard.type('ada@');
        await page.keyboard.press('Enter');
      },
      want: 'Enter a valid email address',
      under: 'send-link',
      colour: RED,
      email: ['signin-msg', 'true'],
    },
    {
      name: 'link mailed',
      native: {magic_link: () => ({signedIn: false})},
      act: async (page) => {
        await page.keyboard.type('ada@example.com');
        await page.keyboard.press('Enter');
      },
      want: 'Check your email for a sign-in link, then paste it here.',
      under: 'verify',
      colour: GREY,
      link: ['signin-msg', null],
    },
    {
      name: 'pasted link refused',
      native: {
        magic_link: () => ({signedIn: false}),
        verify: () => {
          throw new Error('No token found in link');
        }
      },
      act: async (page, native) => {
        await page.keyboard.type('ada@example.com');
        await page.keyboard.press('Enter');
        await until(page, () => !document.getElementById('paste').hidden);
        await page.click('#link');
        await page.keyboard.type('token=123');
        await page.keyboard.press('Enter');
        await native.waitFor('verify');
      },
      want: 'No token found in link',
      under: 'verify',
      colour: RED,
      link: ['signin-msg', 'true'],
    },
    {
      name: 'no sign-in',
      act: (page) => page.click('#skip'),
      want: 'Sign-in is required: chat and approvals need an account.',
      under: 'skip',
      colour: RED,
    },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const native = new FakeNative(c.native);
      const {page} = await env.open(native);
      await waitScreen(page, 'signin');
      await c.act(page, native);
      await until(page, (w) => document.getElementById('signin-msg').textContent === w, c.want);
      const got = await messageLine(page, c.under);
      assert.ok(got.gap >= 0 && got.gap <= 16, `${got.gap} px below #${c.under}`);
      assert.deepEqual({colour: got.colour, role: got.role, email: got.email, link: got.link}, {
        colour: c.colour,
        role: 'alert',
        email: c.email ?? [null, null],
        link: c.link ?? [null, null]
      });
    });
  }
});
