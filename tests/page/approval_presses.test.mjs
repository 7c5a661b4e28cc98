// Pointer presses on approval cards: a double-click decides the card it began
// on and never the one that a reload moves under the pointer.
import assert from 'node:assert/strict';
import {test} from 'node:test';

import {defer, FakeNative, signedIn, until, usePage, waitScreen} from './harness.mjs';

const env = usePage();

// GTK's default double-click time, which the page holds presses to.
const DOUBLE_CLICK_MS = 400;

const card = (id, day) => ({
  id,
  kind: 'email',
  tool: 'gmail.send',
  createdAt: `2026-03-0${day}T09:00:00Z`,
  args: {to: `${id}@example.com`},
  status: 'pending'
});

// Pending approvals, newest first on screen; a decided one leaves the list.
function service(native, ids) {
  const pending = ids.map((id, i) => card(id, 9 - i));
  native.on('approvals', () => pending.slice());
  native.on('decide', async ({id}) => {
    // The service answers well inside a double-click.
    await new Promise((r) => setTimeout(r, 5));
    const i = pending.findIndex((a) => a.id === id);
    if (i >= 0) pending.splice(i, 1);
    return {ok: true};
  });
}

// Lets every native answer already on its way reach the page: the bridge
// answers in order, so one more round trip through it comes back after them.
const answered = (page) => page.evaluate(() => MarrowvaleShell.invoke('platform').catch(() => {}));

// What the page saw, on its own clock: where and when each pointer press came
// down, and when cards were last put into the list.
const PAGE_LOG = () => {
  window.__presses = [];
  window.__shown = -Infinity;
  window.addEventListener('pointerdown', (ev) => {
    window.__presses.push({at: performance.now(), label: ev.target.getAttribute('aria-label')});
  }, true);
  document.addEventListener('DOMContentLoaded', () => {
    const list = document.getElementById('alist');
    new MutationObserver(() => {
      if (list.querySelector('.card')) window.__shown = performance.now();
    }).observe(list, {childList: true});
  });
};

async function approvalsTab(ids) {
  const native = new FakeNative({info: signedIn});
  service(native, ids);
  const opened = await env.open(native, {initScript: PAGE_LOG});
  await waitScreen(opened.page, 'main');
  await opened.page.click('[data-tab=approvals]');
  await until(
      opened.page, (n) => document.querySelectorAll('#alist .card').length === n, ids.length);
  // A hand finds the button some time after the list appears.
  await until(opened.page, (ms) => performance.now() - window.__shown >= ms, DOUBLE_CLICK_MS);
  return opened;
}

async function centre(page, selector) {
  const box = await page.locator(selector).boundingBox();
  return {x: box.x + box.width / 2, y: box.y + box.height / 2};
}

const sleepUntil = (t) => new Promise((r) => setTimeout(r, Math.max(0, t - Date.now())));

// Two presses at one place, `gap` ms from press to press.
async function doubleClick(page, {x, y}, gap) {
  await page.mouse.move(x, y);
  const start = Date.now();
  await page.mouse.down();
  await page.mouse.up();
  await sleepUntil(start + gap);
  await page.mouse.down();
  await page.mouse.up();
}

test('a double-click on Approve decides only the first card', async (t) => {
  for (const gap of [60, 150, 250, 400]) {
    await t.test(`${gap} ms between the presses`, async () => {
      // A busy machine may stretch the gap the page sees past a double-click
      // after the reload; such a run shows nothing and is made again.
      for (let attempt = 1;; attempt++) {
        const {page, native, close} = await approvalsTab(['a1', 'a2', 'a3']);
        const place = await centre(page, '#alist .card:first-child button:first-of-type');
        const pressed = await page.evaluate(() => window.__presses.length);
        await doubleClick(page, place, gap);
        await answered(page);
        // The first decision took its card out of the reloaded list.
        await until(page, () => {
          const n = document.querySelectorAll('#alist .card').length;
          return n >= 1 && n <= 2;
        });
        const seen =
            await page.evaluate(() => ({presses: window.__presses, shown: window.__shown}));
        const second = seen.presses.at(-1);
        // The case holds only when the second press came down on a reloaded
        // card's Approve within a double-click of the reload; a busy machine may
        // have let it land earlier or later.
        const missed = second.label !== 'Approve EMAIL · gmail.send' || second.at < seen.shown ||
            second.at - seen.shown >= DOUBLE_CLICK_MS - 5;
        if (missed && attempt < 6) {
          await close();
          continue;
        }
        assert.equal(seen.presses.length, pressed + 2);
        // The second press did land on the next card's Approve.
        assert.equal(second.label, 'Approve EMAIL · gmail.send');
        assert.ok(!missed, `second press ${second.at - seen.shown} ms after the reload`);
        assert.deepEqual(native.of('decide').map((c) => c.args), [{id: 'a1', approve: true}]);
        assert.equal(
            await page.evaluate(() => document.querySelectorAll('#alist .card').length), 2);
        break;
      }
    });
  }
});

test('a second press on the same card, before the reload, sends a second decision', async () => {
  const {page, native} = await approvalsTab(['a1', 'a2']);
  const held = defer();
  native.on('decide', () => held.promise);
  const place = await centre(page, '#alist .card:first-child button:first-of-type');
  await doubleClick(page, place, 150);
  await native.waitFor('decide', 2);
  // Still on screen and still enabled while the calls run.
  assert.equal(
      await page.evaluate(() => document.querySelector('#alist .card:first-child button').disabled),
      false);
  held.resolve({ok: true});
  assert.deepEqual(
      native.of('decide').map((c) => c.args),
      [{id: 'a1', approve: true}, {id: 'a1', approve: true}]);
});

test('a press that began on a card the list then replaced decides nothing', async (t) => {
  const cases = [
    {name: 'released at once', wait: 0},
    {name: 'released after a double-click time', wait: DOUBLE_CLICK_MS + 100},
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const {page, native} = await approvalsTab(['a1', 'a2']);
      const place = await centre(page, '#alist .card:first-child button:first-of-type');
      await page.mouse.move(place.x, place.y);
      await page.mouse.down();
      // Another card comes to the place under the held pointer.
      native.on('approvals', () => [card('b1', 9), card('a1', 8), card('a2', 7)]);
      const before = native.of('approvals').length;
      await page.focus('#refresh');
      await page.keyboard.press('Enter');
      await native.waitFor('approvals', before + 1);
      await until(page, () => document.querySelectorAll('#alist .card').length === 3);
      if (c.wait) await new Promise((r) => setTimeout(r, c.wait));
      await page.mouse.move(place.x, place.y);
      await page.mouse.up();
      await answered(page);
      assert.deepEqual(native.of('decide'), []);
    });
  }
});

test('the keyboard decides the card it reached, even just after a reload', async () => {
  const {page, native} = await approvalsTab(['a1', 'a2']);
  const before = native.of('approvals').length;
  await page.focus('#refresh');
  await page.keyboard.press('Enter');
  await native.waitFor('approvals', before + 1);
  await until(page, () => document.querySelectorAll('#alist .card').length === 2);
  await page.focus('#alist .card:first-child button:first-of-type');
  await page.keyboard.press('Enter');
  await native.waitFor('decide');
  assert.deepEqual(native.of('decide').map((c) => c.args), [{id: 'a1', approve: true}]);
});
