/*
 * Drives the real shell end to end through run_page, one small page per test: page() builds the
 * HTML, script() wraps a test body with shared JavaScript helpers, and the page ends by invoking
 * "report", whose args the test then checks. The tests cover how assets are served, a bad window
 * icon, localStorage across two runs, the bridge's handling of wrong keys and malformed requests,
 * answers held for a long time, the content security policy, navigation, and the order of setup
 * against the first request. Handlers answer in three ways: directly on the main loop, from a
 * worker through runtime().spawn, or from the blocking pool through spawn_blocking, with the
 * request moved into a shared_ptr so it outlives the handler's return.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "config/app_config.h"
#include "shell/bridge.h"
#include "shell_harness.h"
#include "support/temp_folder.h"

namespace mv {
namespace {

using testing::PageRun;
using testing::run_page;

// key.js is loaded before the body scripts, so window.TEST_KEY is set when they run. The paragraph
// holds a two-byte UTF-8 sequence that the first test reads back to check that the page is decoded
// as UTF-8.
std::string page(std::string_view head, std::string_view body_scripts) {
  return std::string("<!doctype html><html><head><meta charset=\"utf-8\"><title>t</title>") +
         std::string(head) +
         "</head><body><p id=\"p\">\xc3\xa9</p><script src=\"key.js\"></script>" +
         std::string(body_scripts) + "</body></html>";
}

// The page's helper: settle() turns a promise into {ok, v} or {ok: false, e}.
constexpr std::string_view kPrelude = R"JS(
  const S = window.MarrowvaleShell;
  const H = window.webkit.messageHandlers.mv;
  const settle = (p) => p.then((v) => ({ ok: true, v: v === undefined ? 'undefined' : v }),
                               (e) => ({ ok: false, e: typeof e === 'string' ? e : 'not a text' }));
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  // Polls until ok() holds; the bound only stops a hang.
  const until = async (ok) => {
    for (const end = Date.now() + 120000; !ok() && Date.now() < end;) await sleep(10);
  };
)JS";

// Wraps the body in an async function placed after kPrelude, so test bodies can use await together
// with S, H, settle, sleep and until.
std::string script(std::string_view body) {
  return "(async () => {" + std::string(kPrelude) + std::string(body) + "})();";
}

// The page checks the app origin from inside: it must be a secure context, a missing file must
// give 404, CSS must carry its content type with a charset, and the notification permission must
// already be granted.
TEST(ShellPage, ServesThePageOnASecureAppOrigin) {
  PageRun run;
  run.files["index.html"] =
      page("<link rel=\"stylesheet\" href=\"style.css\">", "<script src=\"test.js\"></script>");
  run.files["style.css"] = "body{background:#f8f7f3}";
  run.files["test.js"] = script(R"JS(
    const missing = await fetch('/missing.js').then((r) => r.status, () => -1);
    const css = await fetch('/style.css').then((r) => r.headers.get('content-type'));
    await S.invoke('report', {
      charset: document.characterSet, origin: location.origin, secure: window.isSecureContext,
      uuid: typeof crypto.randomUUID(), bg: getComputedStyle(document.body).backgroundColor,
      text: document.getElementById('p').textContent, missing, css,
      notifications: Notification.permission,
    });)JS");
  auto result = run_page(std::move(run));
  ASSERT_TRUE(result.report) << "the page never reported";
  const Json& r = *result.report;
  EXPECT_EQ(r["charset"], "UTF-8");
  EXPECT_EQ(r["origin"], "app://localhost");
  EXPECT_EQ(r["secure"], true);
  EXPECT_EQ(r["uuid"], "string");
  EXPECT_EQ(r["bg"], "rgb(248, 247, 243)");
  EXPECT_EQ(r["text"], "\xc3\xa9");
  EXPECT_EQ(r["missing"], 404);
  EXPECT_EQ(r["css"], "text/css; charset=utf-8");
  EXPECT_EQ(r["notifications"], "granted");
}

TEST(ShellPage, AnUndecodableIconMeansNoIconNotAFailedStart) {
  // Two icons: an empty one, and one that has a PNG signature followed by bytes that are not a
  // PNG. Both must still let the page start and report.
  for (std::string icon : {std::string(), std::string("\x89PNG\r\n\x1a\nnot really")}) {
    PageRun run;
    run.icon = icon;
    run.files["index.html"] = page("", "<script src=\"ok.js\"></script>");
    run.files["ok.js"] = "window.MarrowvaleShell.invoke('report', { started: true });";
    auto result = run_page(std::move(run));
    // The message gives the icon's size, which tells apart the two loop rounds if one fails.
    ASSERT_TRUE(result.report) << "no start with icon of " << icon.size() << " bytes";
    EXPECT_EQ((*result.report)["started"], true);
  }
}

// Both runs share this folder as XDG_DATA_HOME. It is declared outside run_once, so it lives
// across both runs and is removed only at the end of the test.
TEST(ShellPage, LocalStorageSurvivesARestart) {
  const testing::ScopedTempFolder data_home("mv-shell-data-");
  auto run_once = [&] {
    PageRun run;
    run.data_home = data_home.path().string();
    run.files["index.html"] = page("", "<script src=\"store.js\"></script>");
    run.files["store.js"] = script(R"JS(
      const before = localStorage.getItem('maInstall');
      localStorage.setItem('maInstall', 'install-1');
      await S.invoke('report', { before });)JS");
    return run_page(std::move(run)).report;
  };
  // The runs happen one after the other: the first must see null and store the value, and the
  // second must read back what the first stored.
  auto first = run_once();
  auto second = run_once();
  ASSERT_TRUE(first && second);
  EXPECT_EQ((*first)["before"], nullptr);
  EXPECT_EQ((*second)["before"], "install-1");
}

TEST(ShellBridge, KeepsOnlyTheNewestUnansweredProbes) {
  PageRun run;
  run.files["index.html"] = page("", "<script src=\"flood.js\"></script>");
  // 100 posts with a wrong key. The shell holds at most 64 of them, so the oldest 100 - 64 = 36
  // must be released, and the page waits only for those 36.
  run.files["flood.js"] = script(R"JS(
    const states = [];
    for (let i = 0; i < 100; i++) {
      states.push('pending');
      H.postMessage({ key: 'wrong', cmd: 'echo', args: '{}' }).then(
        (v) => { states[i] = v === undefined ? 'released' : 'answered'; },
        () => { states[i] = 'rejected'; });
    }
    await until(() => states.slice(0, 36).every((s) => s !== 'pending'));
    // A full round trip after the flood: by its answer the shell has taken
    // every probe, so a newer probe it let go would show here.
    await settle(S.invoke('after_the_flood', {}));
    await S.invoke('report', { states });)JS");
  auto result = run_page(std::move(run));
  ASSERT_TRUE(result.report);
  const Json& states = (*result.report)["states"];
  // A probe that was released resolves with undefined and is marked "released". Any probe that was
  // answered with data or rejected would show up here as a different state.
  ASSERT_EQ(states.size(), 100u);
  // The oldest go once 64 newer ones are held: released without data, never answered.
  for (size_t i = 0; i < 36; ++i) EXPECT_EQ(states[i], "released") << i;
  for (size_t i = 36; i < 100; ++i) EXPECT_EQ(states[i], "pending") << i;
}

TEST(ShellBridge, RoundTripsAnswersErrorsAndRefusals) {
  std::atomic<bool> spied{false};
  // The NUL is appended with std::string(1, '\0') because inside a string literal it would end the
  // text. The other parts cover quotes, closing script tags, a three-byte UTF-8 sequence,
  // escape-like text, template syntax and a trailing backslash.
  const std::string special =
      std::string("q\"uo'te </script><script>x</script> \xe2\x80\xa8 \\ud800 ") +
      std::string(1, '\0') + " ${x} `b` \\";
  PageRun run;
  run.files["index.html"] = page("", "<script src=\"test.js\"></script>");
  // The malformed requests carry the right key and must be refused with a reason. The probes carry
  // no valid key and must get no answer at all. The last echo is sent after the probes, so the
  // page knows the shell has dealt with them by the time it is answered.
  run.files["test.js"] = script(R"JS(
    const r = {};
    r.platform = S.platform;
    r.frozen = Object.isFrozen(S);
    const d = Object.getOwnPropertyDescriptor(window, 'MarrowvaleShell');
    r.writable = d.writable;
    r.configurable = d.configurable;
    try { window.MarrowvaleShell = null; } catch (e) {}
    r.kept = window.MarrowvaleShell === S;
    r.echo = await settle(S.invoke('echo', { b: [1, 2], a: 'x' }));
    r.noArgs = await settle(S.invoke('echo'));
    r.special = await settle(S.invoke('special', {}));
    r.fail = await settle(S.invoke('fail', {}));
    r.unknown = await settle(S.invoke('no_such_command', {}));
    r.notObject = await settle(S.invoke('echo', 5));
    const K = window.TEST_KEY;
    const malformed = {
      cmdNumber: { key: K, cmd: 5, args: '{}' },
      cmdMissing: { key: K, args: '{}' },
      cmdEmpty: { key: K, cmd: '', args: '{}' },
      cmdHuge: { key: K, cmd: 'x'.repeat(300), args: '{}' },
      argsNotText: { key: K, cmd: 'echo', args: {} },
      argsArray: { key: K, cmd: 'echo', args: '[1]' },
      argsBroken: { key: K, cmd: 'echo', args: '{"a":' },
      argsDeep: { key: K, cmd: 'echo', args: '{"a":' + '['.repeat(200000) + ']'.repeat(200000) + '}' },
      argsHuge: { key: K, cmd: 'echo', args: '{"a":"' + 'x'.repeat(64 * 1024 * 1024) + '"}' },
    };
    r.malformed = {};
    // Refusals travel as a JSON string literal that the bridge decodes.
    const decoded = (p) => p.catch((e) => { throw JSON.parse(e.message); });
    for (const [name, msg] of Object.entries(malformed)) r.malformed[name] = await settle(decoded(H.postMessage(msg)));
    const probes = {
      wrongKey: { key: 'x'.repeat(20), cmd: 'spy', args: '{}' },
      shortKey: { key: K.slice(0, 19), cmd: 'spy', args: '{}' },
      longKey: { key: K + 'x', cmd: 'spy', args: '{}' },
      keyAndNul: { key: K + '\0', cmd: 'spy', args: '{}' },
      noKey: { cmd: 'spy', args: '{}' },
      numberKey: { key: 5, cmd: 'spy', args: '{}' },
      notObject: 'spy',
    };
    r.probes = {};
    for (const [name, msg] of Object.entries(probes)) {
      r.probes[name] = 'pending';
      H.postMessage(msg).then(() => { r.probes[name] = 'resolved'; }, () => { r.probes[name] = 'rejected'; });
    }
    const frame = document.createElement('iframe');
    frame.src = 'frame.html';
    await new Promise((res) => { frame.onload = res; document.body.append(frame); });
    r.frameHasShell = typeof frame.contentWindow.MarrowvaleShell;
    // Answers come back in the order the calls arrived: once this later call
    // is answered, a probe that was going to be answered has been.
    r.afterAll = await settle(S.invoke('echo', { still: 'works' }));
    await S.invoke('report', r);
  )JS");
  run.files["frame.html"] = "<!doctype html><p>frame</p>";
  // The page depends on these exact commands. Any other command falls through to false, which the
  // page sees as "Unknown command: <name>".
  run.handler = [&](InvokeRequest& request, AppHandle& app) {
    if (request.command == "echo") {
      // Answered from a worker thread: the shell hops back to the main loop.
      auto shared = std::make_shared<InvokeRequest>(std::move(request));
      // The captured shared_ptr keeps the moved request, and with it its reply, alive after the
      // handler has returned.
      app.runtime().spawn([shared] { shared->reply.resolve(shared->args); });
      return true;
    }
    if (request.command == "special") {
      request.reply.resolve(Json{{"s", special}, {"n", nullptr}, {"f", 1.5}});
      return true;
    }
    if (request.command == "fail") {
      // The length 39 is given explicitly so that the embedded NUL and everything after it are
      // kept: 11 + 9 + 9 bytes, then the NUL, then 5 + 1 + 3 bytes.
      request.reply.reject(std::string("It failed: \"quoted\" </script>\0after\n\xe2\x80\xa8", 39));
      return true;
    }
    if (request.command == "spy") {
      // If this flag is set, a message without the right key got past the bridge.
      spied = true;
      request.reply.resolve("spied");
      return true;
    }
    return false;
  };
  auto result = run_page(std::move(run));
  ASSERT_TRUE(result.report) << "the page never reported";
  const Json& r = *result.report;
  // The key is 20 bytes long; the shortKey and longKey probes use 19 and 21 bytes.
  EXPECT_EQ(result.invoke_key.size(), 20u);
  EXPECT_EQ(r["platform"], "linux");
  EXPECT_EQ(r["frozen"], true);
  EXPECT_EQ(r["writable"], false);
  EXPECT_EQ(r["configurable"], false);
  EXPECT_EQ(r["kept"], true);
  EXPECT_EQ(r["echo"], Json({{"ok", true}, {"v", {{"a", "x"}, {"b", {1, 2}}}}}));
  // An invoke without args reaches the handler as an empty object, and echo returns it unchanged.
  EXPECT_EQ(r["noArgs"], Json({{"ok", true}, {"v", Json::object()}}));
  EXPECT_EQ(r["special"]["v"]["s"], special);
  EXPECT_EQ(r["special"]["v"]["n"], nullptr);
  EXPECT_EQ(r["special"]["v"]["f"], 1.5);
  EXPECT_EQ(r["fail"],
            Json({{"ok", false},
                  {"e", std::string("It failed: \"quoted\" </script>\0after\n\xe2\x80\xa8", 39)}}));
  EXPECT_EQ(r["unknown"], Json({{"ok", false}, {"e", "Unknown command: no_such_command"}}));
  const std::string bad_args = "Invalid command request: the arguments must be a JSON object";
  const std::string bad_name =
      "Invalid command request: the command name must be a text of 1 to 256 bytes";
  // A number as args fails the same object check that the malformed requests with text args fail.
  EXPECT_EQ(r["notObject"]["e"], bad_args);
  const std::map<std::string, std::string> expected = {
      {"cmdNumber", "Invalid command request: the command name must be a text"},
      {"cmdMissing", "Invalid command request: the command name must be a text"},
      {"cmdEmpty", bad_name},
      {"cmdHuge", bad_name},
      {"argsNotText", bad_args},
      {"argsArray", bad_args},
      {"argsBroken", bad_args},
      {"argsDeep", "Invalid command request: the arguments are nested too deeply"},
      {"argsHuge", "Invalid command request: the arguments exceed 64 MiB"},
  };
  for (const auto& [name, text] : expected) {
    EXPECT_EQ(r["malformed"][name], Json({{"ok", false}, {"e", text}})) << name;
  }
  // All seven probes must still be pending: neither resolved nor rejected, even after afterAll has
  // been answered.
  for (const auto& [name, state] : r["probes"].items()) EXPECT_EQ(state, "pending") << name;
  EXPECT_EQ(r["probes"].size(), 7u);
  EXPECT_FALSE(spied) << "a request without the key reached the handler";
  // The shell object is not exposed inside the iframe, even though it loads from the same app
  // origin.
  EXPECT_EQ(r["frameHasShell"], "undefined");
  EXPECT_EQ(r["afterAll"]["ok"], true);
}

// The engine lets its script machinery go after about ten seconds without a
// message. An answer held past that, and many calls after it, must still
// work: a script context kept by the shell and released late once broke the
// engine's allocator within a few messages.
TEST(ShellBridge, AnswersStillWorkAfterAnAnswerHeldPastTheEnginesIdleTime) {
  PageRun run;
  run.files["index.html"] = page("", "<script src=\"test.js\"></script>");
  run.files["test.js"] = script(R"JS(
    const late = await settle(S.invoke('late', {}));
    let echoed = 0;
    for (let i = 0; i < 300; ++i) {
      const back = await S.invoke('echo', { i, text: 'x'.repeat(i) });
      if (back.i === i && back.text.length === i) ++echoed;
    }
    await S.invoke('report', { late, echoed });
  )JS");
  // Echo is answered at once on the main loop. Only "late" goes to the blocking pool.
  run.handler = [&](InvokeRequest& request, AppHandle& app) {
    if (request.command == "echo") {
      request.reply.resolve(request.args);
      return true;
    }
    if (request.command != "late") return false;
    // Held from its arrival, while the page sends nothing: a bounded pause
    // longer than the engine's idle time.
    auto shared = std::make_shared<InvokeRequest>(std::move(request));
    // The 13-second sleep runs on the blocking pool, so the main loop stays free. The page, which
    // sends nothing until "late" is answered, stays silent for longer than the engine's idle time
    // of about ten seconds.
    app.runtime().spawn_blocking([shared] {
      std::this_thread::sleep_for(std::chrono::seconds(13));
      shared->reply.resolve(Json{{"after", "13 s"}, {"list", {1, 2}}});
    });
    return true;
  };
  auto result = run_page(std::move(run));
  ASSERT_TRUE(result.report) << "the page never reported";
  EXPECT_EQ((*result.report)["late"],
            Json({{"ok", true}, {"v", {{"after", "13 s"}, {"list", {1, 2}}}}}));
  // Every one of the 300 round trips must have come back intact, with texts growing from 0 to 299
  // bytes.
  EXPECT_EQ((*result.report)["echoed"], 300);
}

TEST(ShellPage, PolicyRunsOnlyHashedScripts) {
  PageRun run;
  // The test expects this inline script to run as a hashed one, so its text is kept as it is. The
  // onerror attribute on the missing image must not run.
  run.files["index.html"] = page("",
                                 "<script>window.inlineHashed = true;</script>"
                                 "<img src=\"missing.png\" onerror=\"window.attrRan = true\">"
                                 "<script src=\"csp.js\"></script>");
  run.files["csp.js"] = script(R"JS(
    const violations = [];
    document.addEventListener('securitypolicyviolation', (e) => violations.push(e.effectiveDirective));
    const s = document.createElement('script');
    s.textContent = 'window.dynamicRan = true;';
    document.body.append(s);
    let evalRan = false;
    try { new Function('return 1')(); evalRan = true; } catch (e) {}
    const fetched = await fetch('http://127.0.0.1:9/').then(() => 'reached', (e) => 'failed');
    await until(() => violations.length >= 2);
    await S.invoke('report', {
      inlineHashed: window.inlineHashed === true, dynamicRan: window.dynamicRan === true,
      attrRan: window.attrRan === true, evalRan, fetched, violations,
    });)JS");
  auto result = run_page(std::move(run));
  ASSERT_TRUE(result.report) << "the page never reported";
  const Json& r = *result.report;
  EXPECT_EQ(r["inlineHashed"], true);
  EXPECT_EQ(r["dynamicRan"], false);
  EXPECT_EQ(r["attrRan"], false);
  EXPECT_EQ(r["evalRan"], false);
  EXPECT_EQ(r["fetched"], "failed");
  // Blocked scripts report violations, and the page waits with until() for at least two of them
  // before reporting.
  EXPECT_GE(r["violations"].size(), 2u);
}

TEST(ShellPage, RefusesNavigationAwayAndNewWindows) {
  PageRun run;
  run.files["index.html"] = page("", "<script src=\"nav.js\"></script>");
  // Both window.open calls must return null, whether the target is an outside URL or the app's own
  // origin. The page must also still be on index.html after two attempts to navigate away, or it
  // would never report.
  run.files["nav.js"] = script(R"JS(
    const r = {};
    r.open = String(window.open('https://example.com/', '_blank'));
    r.openApp = String(window.open('app://localhost/index.html'));
    const a = document.createElement('a');
    a.href = 'https://example.com/';
    a.target = '_blank';
    document.body.append(a);
    a.click();
    // A navigation is asked of the shell when its timer fires; a round trip
    // through the bridge sent after that comes back only once the shell has
    // answered it, and had it gone ahead, this page would be gone.
    const answered = async () => {
      await sleep(0);
      await settle(S.invoke('barrier'));
    };
    location.href = 'https://example.com/';
    await answered();
    location.href = 'app://other/index.html';
    await answered();
    r.href = location.href;
    await S.invoke('report', r);
  )JS");
  auto result = run_page(std::move(run));
  ASSERT_TRUE(result.report) << "the page never reported (it was navigated away?)";
  const Json& r = *result.report;
  EXPECT_EQ(r["open"], "null");
  EXPECT_EQ(r["openApp"], "null");
  EXPECT_EQ(r["href"], "app://localhost/index.html");
}

TEST(ShellStart, SetupHookRunsBeforeTheFirstRequest) {
  std::atomic<bool> setup_done{false};
  std::atomic<int> setup_calls{0};
  PageRun run;
  // The earliest possible request: a head script, before the body is parsed.
  run.files["index.html"] = page("<script src=\"early.js\"></script>", "");
  run.files["early.js"] = R"JS(
    window.MarrowvaleShell.invoke('first', {}).then((seen) =>
      window.MarrowvaleShell.invoke('report', { seen }));)JS";
  std::shared_ptr<const Json> updater;
  // The updater's settings as the program's commands are handed them.
  run.setup = [&](AppHandle&) {
    updater = std::make_shared<const Json>(updater_settings_json(app_config().updater));
    // The 300 ms pause makes it likely that "first" arrives while setup is still running. The
    // answer must still be true, so the request has to wait until setup has finished.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    setup_calls++;
    setup_done = true;
  };
  run.handler = [&](InvokeRequest& request, AppHandle&) {
    if (request.command != "first") return false;
    request.reply.resolve(setup_done.load());
    return true;
  };
  // setup_calls must be exactly 1, so setup runs once per shell, not once per request.
  auto result = run_page(std::move(run));
  ASSERT_TRUE(result.report) << "the page never reported";
  EXPECT_EQ((*result.report)["seen"], true);
  EXPECT_EQ(setup_calls, 1);
  ASSERT_TRUE(updater);
  EXPECT_EQ((*updater)["windows"]["installMode"], "passive");
  // The updater settings taken during setup must carry the configured install mode and a public
  // key of 152 characters.
  EXPECT_EQ((*updater)["pubkey"].get<std::string>().size(), 152u);
}

}  // namespace
}  // namespace mv
