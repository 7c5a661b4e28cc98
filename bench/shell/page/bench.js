// The same page runs in the shell (through window.MarrowvaleShell) and in the
// bare window (straight to its message handler); the mode comes from the URL.
(() => {
  const mode = new URLSearchParams(location.search).get('mode') || 'idle';
  const shell = window.MarrowvaleShell;
  const raw = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.bench;
  const call = shell ? (cmd, args) => shell.invoke(cmd, args) :
                       (cmd, args) => raw.postMessage({cmd, args: JSON.stringify(args)});

  async function roundTrips() {
    for (let i = 0; i < 300; i++) await call('echo', {i});
    // The page's clock is coarsened to 1 ms: the native side times the gaps
    // between consecutive "seq" calls, each one full round trip.
    for (let i = 0; i < 3000; i++) await call('echo', {seq: i, text: 'hello'});
    const runs = [];
    for (let r = 0; r < 5; r++) {
      const t0 = performance.now();
      await Promise.all(Array.from({length: 1000}, (_, i) => call('echo', {i})));
      runs.push(performance.now() - t0);
    }
    runs.sort((a, b) => a - b);
    return {concurrent_1000_ms: runs[2]};
  }

  document.addEventListener('DOMContentLoaded', async () => {
    if (mode === 'dcl') return call('mark', {at: 'dcl'});
    if (mode === 'invoke') {
      await call('echo', {});
      return call('mark', {at: 'answered'});
    }
    if (mode === 'rtt') return call('mark', {at: 'rtt', result: await roundTrips()});
    // A focused field, as the program leaves its chat input: its caret blinks.
    if (mode === 'focus') document.getElementById('email').focus();
    return call('mark', {at: 'loaded'});
  });
})();
