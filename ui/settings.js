'use strict';
// The settings tab: the account and server lines, the remote configuration
// (kill switch, minimum version, announcement, usage heartbeat and events)
// and the update check and prompt.

function versionPiece(p) {
  const n = parseInt(p, 10);
  return Number.isFinite(n) ? n : 0;
}

// Compares two versions by their first three numbers; a missing or odd piece counts as 0.
function cmpV(a, b) {
  const pa = String(a).split('.');
  const pb = String(b).split('.');
  for (let i = 0; i < 3; i++) {
    const d = versionPiece(pa[i]) - versionPiece(pb[i]);
    if (d !== 0) return d;
  }
  return 0;
}

const Settings = (() => {
  const SYNC_EVERY_MS = 900000;
  const UPDATE_EVERY_MS = 21600000;

  // Any answer as a record: what is not one reads as an empty one.
  function recordOrEmpty(v) {
    return v && typeof v === 'object' && !Array.isArray(v) ? v : {};
  }

  function accountLine(account) {
    const a = recordOrEmpty(account);
    if (!account || typeof account !== 'object') return 'Not signed in';
    const user = recordOrEmpty(a.user);
    const ws = recordOrEmpty(a.workspace);
    return `${field(user.email)} · ${field(ws.name)} · ${
        field(recordOrEmpty(ws.settings).timezone)}`;
  }

  async function loadSettings() {
    const generation = accountGeneration;
    let info;
    try {
      info = recordOrEmpty(await Bridge.call('info'));
    } catch (_) {
      return;
    }
    let account = null;
    try {
      account = await Bridge.call('me');
    } catch (_) {
      account = null;
    }
    if (generation !== accountGeneration) return;
    $('acct').textContent = accountLine(account);
    // The connected-apps section may not be part of this page.
    if (typeof Apps !== 'undefined') Apps.load(account || null);
    let health;
    try {
      const h = recordOrEmpty(await Bridge.call('health'));
      health = `Online · ${field(h.provider)} ${field(h.model)}`;
    } catch (e) {
      health = 'Offline: ' + errText(e);
    }
    $('srv').textContent = `${field(info.base)} · ${health} · app v${field(info.version)} (native)`;
  }

  // Whether the banner line holds the update offer, which Escape puts away.
  let offerShown = false;

  function banner(text, cls, button) {
    const el = $('banner');
    if (!el) return;
    offerShown = false;
    el.hidden = !text;
    if (cls)
      el.className = cls;
    else
      el.removeAttribute('class');
    el.textContent = text || '';
    if (button) {
      const b = document.createElement('button');
      b.textContent = button.caption;
      b.addEventListener('click', button.action);
      el.appendChild(b);
    }
  }

  function killPage(message) {
    const line = document.createElement('div');
    line.id = 'banner';
    line.className = 'kill';
    line.textContent = typeof message === 'string' && message ? message : 'Temporarily unavailable';
    document.body.replaceChildren(line);
    // The screens are gone: answers still in flight for them are dropped, and
    // the approvals poll has nothing left to update.
    accountGeneration += 1;
    Approvals.stopPolling();
  }

  function hasUpdate(u) {
    return !!u && typeof u === 'object' && !Array.isArray(u);
  }

  async function msSync() {
    let answer;
    try {
      answer = await Bridge.call('mothership', {path: '/api/config'});
    } catch (_) {
      return;
    }
    MS.cfg = answer;
    const cfg = recordOrEmpty(answer);
    const kill = recordOrEmpty(cfg.killSwitch);
    if (kill.enabled) {
      killPage(kill.message);
      return;
    }
    const desktop = recordOrEmpty(cfg.minSupportedVersion).desktop;
    const min = desktop === undefined || desktop === null || desktop === '' ? '0' : String(desktop);
    if (cmpV(MS.ver, min) < 0) {
      banner(
          'This version is no longer supported. Please update.', 'warn',
          {caption: 'Update now', action: installUpdate});
    } else if (!hasUpdate(MS.update)) {
      const a = recordOrEmpty(cfg.announcement);
      banner(field(a.text), typeof a.level === 'string' ? a.level : '');
    }
    if (Usage.off() || recordOrEmpty(cfg.flags).telemetry === false) return;
    try {
      await Bridge.call('mothership', {
        path: '/api/telemetry/heartbeat',
        body: {
          installId: MS.id,
          appId: 'com.marrowvaleai.app',
          platform: MS.plat,
          version: MS.ver,
          uptime: Math.round((Date.now() - MS.t0) / 1000),
          lastError: MS.lastError
        }
      });
    } catch (_) {
      return;
    }
    if (!MS.q.length) return;
    const events = MS.q;
    // Taken out before sending: a failed send loses them, a new event waits for the next sync.
    MS.q = [];
    try {
      await Bridge.call('mothership', {
        path: '/api/telemetry/events',
        body: {installId: MS.id, platform: MS.plat, version: MS.ver, events}
      });
    } catch (_) {
    }
  }

  async function checkUpdate(manual) {
    const button = manual === true ? $('chkupd') : null;
    if (button) {
      button.disabled = true;
      if ($('upd')) $('upd').textContent = 'Checking for updates…';
    }
    let answer;
    try {
      answer = await Bridge.call('check_update');
    } catch (e) {
      if (manual === true && $('upd')) $('upd').textContent = 'Update check failed: ' + errText(e);
      return;
    } finally {
      if (button) button.disabled = false;
    }
    MS.update = answer;
    const found = hasUpdate(answer);
    if (found) {
      track('update_prompt');
      banner(
          'Update available: v' + field(answer.version), '',
          {caption: 'Install & restart', action: installUpdate});
      offerShown = true;
    }
    const line = $('upd');
    if (line)
      line.textContent = found ? `v${field(answer.version)} available` : `Up to date (v${MS.ver})`;
  }

  async function installUpdate() {
    track('update_install');
    banner('Downloading update…');
    try {
      // On success the program hands over to the new version and ends: no answer comes.
      await Bridge.call('install_update');
    } catch (e) {
      banner('Update failed: ' + errText(e), 'warn');
      MS.lastError = 'update_failed';
    }
  }

  function wireSettings() {
    $('chkupd').addEventListener('click', () => checkUpdate(true));
    document.addEventListener('keydown', (ev) => {
      if (ev.key !== 'Escape' || ev.defaultPrevented || !offerShown) return;
      banner('');
    });
  }

  // Usage events and the remote configuration, at start and on their timers.
  async function startUsage() {
    try {
      const plat = await Bridge.call('platform');
      if (typeof plat === 'string') MS.plat = plat;
      const info = await Bridge.call('info');
      if (info && typeof info.version === 'string') MS.ver = info.version;
    } catch (_) {
    }
    track('app_open');
    await msSync();
    checkUpdate(false);
    setInterval(msSync, SYNC_EVERY_MS);
    setInterval(() => checkUpdate(false), UPDATE_EVERY_MS);
  }

  return Object.freeze({load: loadSettings, sync: msSync, start: startUsage, wire: wireSettings});
})();

// The page-wide name outside callers sync with.
const msSync = Settings.sync;
