// Browser pages kept for the next case of the same test file: a new context
// and its first renderer cost most of a short case, a navigation far less.
// A page is lent to one case at a time, with a context of its own, and comes
// back with everything that case put on it taken off again: its listeners,
// routes, bindings, init scripts, cookies, permissions, other tabs, the tab's
// name, and its document (about:blank). Storage is the origin's, so each case
// is given an origin of its own by its caller. A page whose case failed, or
// whose reset did not go through, is closed instead.

// Who listens on `emitter` now, to take later listeners off again.
function listenersOf(emitter) {
  return new Map(emitter.eventNames().map((n) => [n, new Set(emitter.listeners(n))]));
}

function restoreListeners(emitter, kept) {
  for (const name of emitter.eventNames()) {
    const keep = kept.get(name);
    for (const l of emitter.listeners(name)) {
      if (!keep?.has(l)) emitter.off(name, l);
    }
  }
}

export class PagePool {
  // `timeout`: the default bound of every wait on a page.
  constructor(browser, timeout) {
    this.browser = browser;
    this.timeout = timeout;
    this.idle = [];
  }

  // A page for one case. Fake timers belong to the whole context and stay on
  // it, so pages with a clock are kept apart from pages without; the caller
  // puts the clock back to its start on each loan.
  async lend(clock) {
    const i = this.idle.findIndex((s) => s.clock === clock);
    const slot = i >= 0 ? this.idle.splice(i, 1)[0] : await this.open(clock);
    slot.disposables = [];
    return slot;
  }

  async open(clock) {
    const context = await this.browser.newContext();
    context.setDefaultTimeout(this.timeout);
    const page = await context.newPage();
    const slot = {context, page, clock, reusable: true};
    if (!clock) {
      // Timers faked on a page meant to have real ones would stay faked.
      const marking = new Proxy(context.clock, {
        get: (real, name) => (...args) => {
          slot.reusable = false;
          return real[name](...args);
        }
      });
      context.clock = page.clock = marking;
    }
    slot.listeners = {page: listenersOf(page), context: listenersOf(context)};
    return slot;
  }

  // Takes the case's doings off the page and keeps it, unless `reusable` is
  // false or the reset fails; then the context goes.
  async giveBack(slot, reusable) {
    const {context, page} = slot;
    restoreListeners(page, slot.listeners.page);
    restoreListeners(context, slot.listeners.context);
    try {
      if (!reusable || !slot.reusable || page.isClosed()) throw new Error('not for reuse');
      for (const other of context.pages()) {
        if (other !== page) await other.close();
      }
      await Promise.all([
        page.unrouteAll({behavior: 'ignoreErrors'}),
        context.unrouteAll({behavior: 'ignoreErrors'}),
        ...slot.disposables.splice(0).map((d) => d.dispose()),
        context.clearCookies(),
        context.clearPermissions(),
        // Hover may follow the pointer into the next document.
        page.mouse.move(-1, -1),
      ]);
      await page.goto('about:blank');
      // The tab's name outlives its documents.
      await page.evaluate(() => (window.name = ''));
      this.idle.push(slot);
    } catch {
      await context.close().catch(() => {});
    }
  }
}
