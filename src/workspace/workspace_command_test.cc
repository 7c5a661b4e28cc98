/*
 * Tests the workspace_command tool end to end. These cover the refusal of malformed requests, the
 * executable search over PATH tables and its verdict on each candidate, and runs under each bound.
 * The run tests check exit codes, merged output, output and time limits, stop and memory caps.
 * Each run puts a unique marker in a sleep argument or the command line, so a later scan of /proc
 * shows whether any process of the tree survived. The fixtures write scripts outside the workspace
 * and run them with sh or python3 found on the test process's own PATH.
 */
#include "workspace/workspace_command.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/utf8.h"
#include "platform/process_tree_caps.h"
#include "support/search_path.h"
#include "support/temp_workspace.h"
#include "workspace/bounded_command.h"
#include "workspace/command_bounds.h"
#include "workspace/command_output.h"
#include "workspace/executable_search.h"

namespace mv {
namespace {

namespace fs = std::filesystem;
using platform::TreeBound;

// Builds the request shape that run_bounded_command reads: an "executable" string and an
// "arguments" array.
Json command(std::string executable, std::vector<std::string> arguments) {
  return Json{{"executable", executable}, {"arguments", arguments}};
}

TEST(WorkspaceCommandChecks, RefusalTable) {
  TempWorkspace ws;
  std::atomic<bool> stop{false}, stopped{true};
  struct Case {
    std::string name;
    Json args;
    std::string expected;
    bool stop_raised = false;
  };
  // Built by hand because command() only takes strings: one holds the number 5, the other a 3-byte
  // string whose NUL the length constructor keeps.
  Json five = command("true", {});
  five["arguments"] = Json::array({5});
  Json nul = command("true", {});
  nul["arguments"] = Json::array({std::string("a\0b", 3)});
  // Each case fails at a different step: object and executable, then arguments, then name form and
  // count, then each argument, then the search, then stop. "stop raised" uses a program that is
  // found, so only stop can refuse it.
  const Case cases[] = {
      {"no executable", Json{{"arguments", Json::array()}}, "Missing executable"},
      {"executable not text", Json{{"executable", 1}, {"arguments", Json::array()}},
       "Missing executable"},
      {"args not an object", Json::array(), "Missing executable"},
      {"no arguments, bad name", Json{{"executable", "a b"}}, "Missing arguments"},
      {"arguments not array", Json{{"executable", "true"}, {"arguments", "x"}},
       "Missing arguments"},
      {"81 bytes", command(std::string(81, 'a'), {}), "Invalid command"},
      {"space", command("git status", {}), "Invalid command"},
      {"slash", command("/bin/true", {}), "Invalid command"},
      {"backslash", command("a\\b", {}), "Invalid command"},
      {"non-ASCII", command("g\xc3\xaet", {}), "Invalid command"},
      {"41 arguments", command("true", std::vector<std::string>(41, "x")), "Invalid command"},
      {"4,000 bytes", command("true", {std::string(4000, 'a')}), "Invalid argument"},
      {"a number", five, "Invalid argument"},
      {"NUL inside", nul, "Invalid argument"},
      {"empty name", command("", {}), "Executable not found on PATH outside the workspace"},
      {"unknown", command("no-such-program-mv", {}),
       "Executable not found on PATH outside the workspace"},
      {"stop raised", command("true", {}), "Task stopped", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<Json> r = workspace_command(ws.root(), c.args, testing::process_search_path(),
                                       c.stop_raised ? stopped : stop);
    // On failure r holds no JSON, so dump() is reached only when the assertion is about to report
    // an unexpected success.
    ASSERT_FALSE(r.ok()) << r->dump();
    EXPECT_EQ(r.error(), c.expected);
  }
  // The longest argument and the most arguments allowed pass.
  std::vector<std::string> many(40, "x");
  many[0] = std::string(3999, 'a');
  Result<Json> r =
      workspace_command(ws.root(), command("true", many), testing::process_search_path(), stop);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ((*r)["exitCode"], 0);
}

// The program is looked for in the PATH the run is handed, and never where
// that PATH leads into the workspace.
TEST(WorkspaceCommandChecks, LooksOnlyInTheSearchPathItIsHanded) {
  TempWorkspace ws;
  std::atomic<bool> stop{false};
  // The same script, exiting 3, sits both outside the workspace and in its bin folder; only the
  // outside copy may be found.
  for (const fs::path& folder : {ws.outside(), ws.root() / "bin"}) {
    fs::create_directories(folder);
    std::ofstream(folder / "mv-only-here") << "#!/bin/sh\nexit 3\n";
    fs::permissions(folder / "mv-only-here", fs::perms::owner_all);
  }
  struct Case {
    std::string name, search_path;
    int exit_code;  // -1: not found
  };
  const Case cases[] = {
      {"outside the workspace", ws.outside().string(), 3},
      {"inside the workspace", (ws.root() / "bin").string(), -1},
      {"the tests' own PATH", testing::process_search_path(), -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<Json> r = workspace_command(ws.root(), command("mv-only-here", {}), c.search_path, stop);
    if (c.exit_code < 0) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), "Executable not found on PATH outside the workspace");
    } else {
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_EQ((*r)["exitCode"], c.exit_code);
    }
  }
}

// Layout: a/git is a directory, b has only git.exe, c has git, and e has both. The workspace has
// bin/tool. wslink links to the workspace root and f/tool links to the workspace tool. d/tool is
// runnable, and plain/tool lacks execute permission.
class ExecutableSearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(ws_.base() / "a" / "git");
    program("b/git.exe");
    program("c/git");
    program("e/git");
    program("e/git.exe");
    fs::create_directories(ws_.root() / "bin");
    program_at(ws_.root() / "bin" / "tool");
    fs::create_symlink(ws_.root(), ws_.base() / "wslink");
    program("d/tool");
    fs::create_directories(ws_.base() / "plain");
    std::ofstream(ws_.base() / "plain" / "tool") << "not runnable";
    fs::create_directories(ws_.base() / "f");
    fs::create_symlink(ws_.root() / "bin" / "tool", ws_.base() / "f" / "tool");
  }
  void program(const std::string& relative) { program_at(ws_.base() / relative); }
  static void program_at(const fs::path& path) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "#!/bin/sh\n";
    fs::permissions(path, fs::perms::owner_all);
  }
  std::string b(const std::string& relative) const { return (ws_.base() / relative).string(); }
  TempWorkspace ws_;
};

TEST_F(ExecutableSearchTest, PathTable) {
  const std::string ws = ws_.root().string();
  struct Case {
    std::string executable, path, expected;  // "" when nothing is kept
  };
  // The first match in PATH order wins. "git" never matches git.exe. Every spelling of the
  // workspace bin, including through wslink and f, finds nothing. Relative or empty entries and an
  // empty PATH find nothing either.
  const Case cases[] = {
      {"git", b("a") + ":" + b("b") + ":" + b("c"), b("c/git")},
      {"git", b("c") + ":" + b("b"), b("c/git")},
      {"git", b("e"), b("e/git")},
      {"git", b("b"), ""},
      {"git.exe", b("b"), b("b/git.exe")},
      {"tool", ws + "/bin", ""},
      {"tool", ws + "/./bin", ""},
      {"tool", ws + "//bin/", ""},
      {"tool", ws + "/bin/../bin", ""},
      {"tool", b("wslink") + "/bin", ""},
      {"tool", b("f"), ""},
      {"tool", b("wslink") + "/bin:" + b("d"), b("d/tool")},
      {"tool", b("plain") + ":" + b("d"), b("d/tool")},
      {"tool", "relative::bin:", ""},
      {"tool", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.executable + " on " + c.path);
    Result<fs::path> found = find_executable(ws_.root(), c.executable, c.path);
    EXPECT_EQ(found.ok() ? found->string() : "", c.expected);
    if (!found.ok()) {
      EXPECT_EQ(found.error(), kExecutableNotFound);
    }
  }
  // A directory named like the program is refused as a candidate.
  EXPECT_FALSE(keep_executable_candidate(ws_.base() / "a" / "git", ws_.root()).ok());
}

// Why a candidate is passed over: a link into the workspace counts as the workspace.
TEST_F(ExecutableSearchTest, CandidateVerdicts) {
  // A missing file counts as not runnable, and any route that resolves into the workspace counts
  // as inside it.
  const struct {
    fs::path candidate;
    std::string expected;  // "" when kept
  } cases[] = {
      {ws_.base() / "c" / "git", ""},
      {ws_.base() / "a" / "git", kNotRunnable},
      {ws_.base() / "plain" / "tool", kNotRunnable},
      {ws_.base() / "missing" / "tool", kNotRunnable},
      {ws_.root() / "bin" / "tool", kRunnableInWorkspace},
      {ws_.base() / "wslink" / "bin" / "tool", kRunnableInWorkspace},
      {ws_.base() / "f" / "tool", kRunnableInWorkspace},
  };
  for (const auto& c : cases) {
    Status kept = keep_executable_candidate(c.candidate, ws_.root());
    EXPECT_EQ(kept.ok() ? "" : kept.error(), c.expected) << c.candidate;
  }
}

// Through a stream, so that a process that ends while it is read (ESRCH)
// reads as nothing instead of throwing from the buffer.
std::string read_proc_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The process ids that a tree reported, checked against the whole process table.
bool marker_running(const std::string& marker) {
  // Only numeric names are process folders; entries like /proc/self are skipped.
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    std::getline(stat, line);
    // The state letter sits two characters after the last ')', which is searched from the end
    // because the command name may hold ')'. An unreadable stat gives an empty line and is
    // skipped.
    std::size_t close = line.rfind(')');
    // Zombies are skipped, since they have ended and only wait to be reaped.
    if (close == std::string::npos || close + 2 >= line.size() || line[close + 2] == 'Z') continue;
    if (read_proc_file(entry.path() / "cmdline").find(marker) != std::string::npos) return true;
  }
  return false;
}

std::string unique_marker() {
  static int counter = 0;
  // Gives a number sleep accepts, a little over 600 seconds, that is unique in command lines; e.g.
  // pid 4321 and the first call give "600.43211".
  return "600." + std::to_string(::getpid()) + std::to_string(++counter);
}

class CommandRunTest : public ::testing::TestWithParam<TreeBound> {
 protected:
  // Each run uses the suite's bound, so every test runs once per instantiated bound.
  CommandLimits limits() const {
    CommandLimits l;
    l.bound = GetParam();
    return l;
  }
  // Runs `sh script` with the script written outside the workspace.
  Result<Json> run_script(const std::string& script, const CommandLimits& l,
                          const std::atomic<bool>& stop, std::vector<std::string> extra = {}) {
    // A fresh numbered file for each call, so cases within one test do not overwrite each other's
    // script.
    fs::path file = ws_.outside() / ("script" + std::to_string(++scripts_) + ".sh");
    std::ofstream(file) << script;
    std::vector<std::string> arguments{file.string()};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return run_bounded_command(ws_.root(), command("sh", arguments), testing::process_search_path(),
                               stop, l);
  }
  TempWorkspace ws_;
  int scripts_ = 0;
};

TEST_P(CommandRunTest, EndsByItself) {
  std::atomic<bool> stop{false};
  struct Case {
    std::string name, script;
    int exit_code;
    std::string output;
  };
  const std::string cut = std::string(49999, 'a');
  // SIGSEGV ends the shell itself, so the code is 128 plus the signal, e.g. 139 for 11. cat
  // returns at once only because stdin is the null device; otherwise it would block until the time
  // limit.
  const Case cases[] = {
      {"own exit code", "printf 0123456789; exit 7", 7, "0123456789"},
      {"killed by another signal", "kill -SEGV $$", 128 + SIGSEGV, ""},
      {"standard input is the null device", "cat; echo done", 0, "done\n"},
      {"working folder is the workspace", "pwd", 0, ws_.root().string() + "\n"},
      {"status 255", "exit 255", 255, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<Json> r = run_script(c.script, limits(), stop);
    ASSERT_TRUE(r.ok()) << r.error();
    // The whole dump is compared, so no extra key may appear and "bounds" must match the test's
    // bound exactly.
    EXPECT_EQ(r->dump(), Json({{"bounds", command_bounds_text(platform::caps_of(GetParam()))},
                               {"cancelled", false},
                               {"exitCode", c.exit_code},
                               {"limited", false},
                               {"output", c.output}})
                             .dump());
  }
  // Arguments reach the program unchanged, one each, with no shell in between.
  Result<Json> r = run_bounded_command(
      ws_.root(), command("printf", {"%s|", "a b", "\"q\"", "", "$HOME", "*", "\xc3\xa9"}),
      testing::process_search_path(), stop, limits());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ((*r)["output"], "a b|\"q\"||$HOME|*|\xc3\xa9|");
  // Both streams land in the one buffer.
  Result<Json> both = run_script("printf out; printf err >&2", limits(), stop);
  ASSERT_TRUE(both.ok());
  std::string text = (*both)["output"];
  // The two streams come through separate pipes, so their order in the buffer is not fixed.
  EXPECT_TRUE(text == "outerr" || text == "errout") << text;
}

TEST_P(CommandRunTest, LimitsEndTheWholeTree) {
  std::atomic<bool> stop{false};
  struct Case {
    std::string name, script;
    std::chrono::milliseconds run_time;
    std::string output;  // "" to leave unchecked
  };
  // 50000 bytes of the repeating "0123456789\n" that yes prints: what survives the output cut.
  std::string pattern;
  while (pattern.size() < 50000) pattern += "0123456789\n";
  pattern.resize(50000);
  const std::string m1 = unique_marker(), m2 = unique_marker(), m3 = unique_marker();
  const Case cases[] = {
      {"output limit", "sleep " + m1 + " & yes 0123456789 | head -c 200000; sleep " + m1,
       std::chrono::seconds(600), pattern},
      {"character cut at the limit",
       "sleep " + m2 + " & head -c 49999 /dev/zero | tr '\\0' a; printf '\\303\\251xyz'; sleep " +
           m2,
       std::chrono::seconds(600), std::string(49999, 'a') + "\xef\xbf\xbd"},
      {"time limit", "trap '' TERM; sleep " + m3 + " & (setsid sleep " + m3 + " &); sleep " + m3,
       std::chrono::milliseconds(300), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CommandLimits l = limits();
    l.run_time = c.run_time;
    Result<Json> r = run_script(c.script, l, stop);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ((*r)["limited"], true);
    EXPECT_EQ((*r)["cancelled"], false);
    EXPECT_EQ((*r)["exitCode"], 1);
    if (!c.output.empty()) {
      EXPECT_EQ((*r)["output"], c.output);
    }
  }
  // Checked after all cases, so survivors of any case fail the test.
  for (const std::string& marker : {m1, m2, m3}) EXPECT_FALSE(marker_running(marker)) << marker;
}

TEST_P(CommandRunTest, ChildrenOfAnEndedProcessEndWithIt) {
  std::atomic<bool> stop{false};
  const std::string marker = unique_marker();
  // The shell exits 3 at once, leaving a background sleep and a setsid'd one that the run must
  // end.
  Result<Json> r =
      run_script("sleep " + marker + " & (setsid sleep " + marker + " &); exit 3", limits(), stop);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ((*r)["exitCode"], 3);
  EXPECT_EQ((*r)["limited"], false);
  EXPECT_FALSE(marker_running(marker));
}

// The tree signals through a FIFO that every member is up; only then is stop raised.
TEST_P(CommandRunTest, StopEndsEscapedTrees) {
  struct Case {
    std::string name, script;
    int ready;  // lines the tree writes to the FIFO once up
  };
  const std::string m = unique_marker();
  const Case cases[] = {
      {"ignores SIGTERM", "trap '' TERM; sleep " + m + " & echo up > \"$1\"; wait", 1},
      {"setsid and double fork",
       "(setsid sh -c 'trap \"\" TERM; sleep " + m + " & (sleep " + m +
           " &); echo up > \"$1\"; wait' sh \"$1\" &); sleep " + m + " & echo up > \"$1\"; wait",
       2},
      // As many as the tree may hold where its processes are capped at 64.
      {"many at once",
       "i=0; while [ $i -lt " + std::string(GetParam() == TreeBound::kProcessGroup ? "100" : "60") +
           " ]; do sleep " + m + " & i=$((i+1)); done; echo up > \"$1\"; wait",
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path fifo = ws_.outside() / "ready";
    // mkfifo fails on an existing path, so the previous case's FIFO is removed first.
    fs::remove(fifo);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Held open for writing too, so the reader never sees an end between writers.
    UniqueFd ready(::open(fifo.c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_TRUE(ready.valid());
    std::atomic<bool> stop{false};
    Result<Json> result = error("not run");
    // The run blocks until the tree ends, so it runs on its own thread while this one waits for
    // the ready lines.
    std::thread run([&] { result = run_script(c.script, limits(), stop, {fifo.string()}); });
    int lines = 0;
    while (lines < c.ready) {
      pollfd wait{ready.get(), POLLIN, 0};
      // A 60-second timeout so a tree that never comes up fails the test instead of hanging it.
      ASSERT_EQ(::poll(&wait, 1, 60000), 1) << "the tree never came up";
      char buffer[256];
      ssize_t n = ::read(ready.get(), buffer, sizeof buffer);
      for (ssize_t i = 0; i < n; ++i) lines += buffer[i] == '\n';
    }
    stop = true;
    run.join();
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ((*result)["cancelled"], true);
    EXPECT_EQ((*result)["exitCode"], 1);
    EXPECT_FALSE(marker_running(m));
  }
}

TEST_P(CommandRunTest, MemoryIsCappedInsideTheTree) {
  std::atomic<bool> stop{false};
  const char* script = "import sys\nb = bytearray(int(sys.argv[1]) << 20)\nprint('kept')\n";
  fs::path file = ws_.outside() / "alloc.py";
  std::ofstream(file) << script;
  // 600 MiB fails with MemoryError and 100 MiB fits, so the cap lies between them; a memory
  // failure does not count as "limited".
  Result<Json> big = run_bounded_command(ws_.root(), command("python3", {file.string(), "600"}),
                                         testing::process_search_path(), stop, limits());
  ASSERT_TRUE(big.ok()) << big.error();
  EXPECT_NE((*big)["exitCode"], 0);
  EXPECT_NE((*big)["output"].get<std::string>().find("MemoryError"), std::string::npos);
  EXPECT_EQ((*big)["limited"], false);
  Result<Json> fits = run_bounded_command(ws_.root(), command("python3", {file.string(), "100"}),
                                          testing::process_search_path(), stop, limits());
  ASSERT_TRUE(fits.ok()) << fits.error();
  EXPECT_EQ((*fits)["output"], "kept\n");
}

// The bounds that cap the whole tree, each where this machine allows it.
class TreeLimitTest : public CommandRunTest {
 protected:
  void SetUp() override {
    // Starts /bin/true with the tested bound and skips the case if that fails or falls back to a
    // process group, which has no whole-tree cap.
    Result<platform::StartedTree> tree =
        platform::ProcessTree::start({"/bin/true", {}, "/", GetParam()});
    if (!tree.ok() || tree->tree->bound() == TreeBound::kProcessGroup)
      GTEST_SKIP() << "this bound is not available here";
  }
  Result<Json> run_python(const std::string& script, std::vector<std::string> arguments) {
    fs::path file = ws_.outside() / ("script" + std::to_string(++scripts_) + ".py");
    std::ofstream(file) << script;
    // The script file goes first, then the script's own arguments.
    arguments.insert(arguments.begin(), file.string());
    std::atomic<bool> stop{false};
    // Python starts slowly on a busy machine; the run's own limit must not end it.
    CommandLimits l = limits();
    l.run_time = std::chrono::minutes(10);
    return run_bounded_command(ws_.root(), command("python3", arguments),
                               testing::process_search_path(), stop, l);
  }
};

TEST_P(TreeLimitTest, ForkBombStaysAtTheCapAndEndsWithTheRun) {
  const std::string marker = unique_marker();
  // Forked children share the parent's command line, so the marker passed as an argument is in
  // every child even though the script never reads it. Failed forks are counted out, and "made"
  // counts only successes.
  Result<Json> r = run_python(
      "import os, sys, time\n"
      "made = 0\n"
      "for _ in range(200):\n"
      "    try:\n"
      "        pid = os.fork()\n"
      "    except OSError:\n"
      "        continue\n"
      "    if pid == 0:\n"
      "        time.sleep(600)\n"
      "        os._exit(0)\n"
      "    made += 1\n"
      "print(made)\n",
      {marker});
  ASSERT_TRUE(r.ok()) << r.error();
  // The first process and 63 of its children make 64.
  EXPECT_EQ((*r)["output"], "63\n");
  EXPECT_FALSE(marker_running(marker));
}

TEST_P(TreeLimitTest, TwoChildrenCannotBothHoldTheirMemory) {
  // The second starts only once the first holds its 300 MiB, written to every page.
  Result<Json> r = run_python(
      "import subprocess, sys\n"
      "hold = \"import sys\\nb = bytearray(b'x') * (300 << 20)\\nprint('held', flush=True)\\n"
      "sys.stdin.read()\\n\"\n"
      "def start():\n"
      "    child = subprocess.Popen([sys.executable, '-c', hold], stdin=subprocess.PIPE,\n"
      "                             stdout=subprocess.PIPE)\n"
      "    child.stdout.readline()\n"
      "    return child\n"
      "first = start()\n"
      "second = start()\n"
      "first.stdin.close()\n"
      "second.stdin.close()\n"
      "print(first.wait(), second.wait())\n",
      {});
  ASSERT_TRUE(r.ok()) << r.error();
  const std::string ends = (*r)["output"];
  // Popen reports -9 for a child killed by SIGKILL; exactly one of the two is killed, since both
  // cannot hold 300 MiB under the tree's cap.
  EXPECT_TRUE(ends == "-9 0\n" || ends == "0 -9\n") << r->dump();
}

// Only the bounds that cap the whole tree; each is skipped where SetUp finds it unavailable.
INSTANTIATE_TEST_SUITE_P(Caps, TreeLimitTest,
                         ::testing::Values(TreeBound::kAuto, TreeBound::kDelegatedGroup,
                                           TreeBound::kLegacyGroups),
                         [](const ::testing::TestParamInfo<TreeBound>& param) {
                           return param.param == TreeBound::kAuto             ? "Auto"
                                  : param.param == TreeBound::kDelegatedGroup ? "DelegatedGroup"
                                                                              : "LegacyGroups";
                         });

// Names only the two bounds that CommandRunTest is instantiated with.
std::string bound_name(const ::testing::TestParamInfo<TreeBound>& param) {
  return param.param == TreeBound::kAuto ? "OwnGroup" : "ProcessGroup";
}

INSTANTIATE_TEST_SUITE_P(Bounds, CommandRunTest,
                         ::testing::Values(TreeBound::kAuto, TreeBound::kProcessGroup), bound_name);

// The run is held the way the user approved, or with no less, and its result says
// which bounds held it.
TEST(CommandBoundsTest, TheRunKeepsToTheWayShownAndSaysWhichBoundsHeldIt) {
  TempWorkspace ws;
  std::atomic<bool> stop{false};
  const std::string whole = command_bounds_text(platform::TreeCaps::kWholeTree);
  const std::string each = command_bounds_text(platform::caps_of(TreeBound::kProcessGroup));
  // True when this machine can bound the tree with groups, as pick_tree_bound chooses the first
  // way that works.
  const bool groups_here = platform::pick_tree_bound() != TreeBound::kProcessGroup;
  struct Case {
    TreeBound shown;
    std::string bounds;  // "" where the run cannot start here
  };
  // A process group is always available. kLegacyGroups runs under a whole-tree bound only where
  // groups exist, and otherwise cannot start. kAuto takes whichever is here.
  const Case cases[] = {
      {TreeBound::kProcessGroup, each},
      {TreeBound::kLegacyGroups, groups_here ? whole : ""},
      {TreeBound::kAuto, groups_here ? whole : each},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.shown));
    Result<Json> r = workspace_command(ws.root(), command("true", {}),
                                       testing::process_search_path(), stop, nullptr, c.shown);
    if (c.bounds.empty()) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), "Cannot start command");
      continue;
    }
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ((*r)["bounds"], c.bounds);
    EXPECT_EQ((*r)["exitCode"], 0);
  }
}

TEST(CommandOutputTest, BufferKeepsOneBytePastTheLimit) {
  // 50000 + "bc" + "d" leaves kCommandOutputKept bytes, and first(kCommandOutputLimit) gives back
  // only the 50000 'a'.
  CommandOutput output;
  output.append(std::string(50000, 'a'));
  output.append("bc");
  output.append("d");
  EXPECT_EQ(output.size(), kCommandOutputKept);
  EXPECT_EQ(output.first(kCommandOutputLimit), std::string(50000, 'a'));
  // A trailing lone C3 and a leading FF each become U+FFFD, while the valid euro sign after FF is
  // kept.
  EXPECT_EQ(lossy_text("ok\xc3"), "ok\xef\xbf\xbd");
  EXPECT_EQ(lossy_text("\xff\xe2\x82\xac"), "\xef\xbf\xbd\xe2\x82\xac");
}

}  // namespace
}  // namespace mv
