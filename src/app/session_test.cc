/*
 * Tests for reading, caching and writing the persisted session and for resolving the base URL from
 * an environment value. Each test gets a fresh temporary folder; the session file sits in an
 * application subfolder that setup is handed, and write() replaces its bytes. The tests cover how
 * read_persisted_session trims text and refuses unusable files, and show that build_app_state
 * reads the file once at start and clears stale temporaries. They also show that set_session
 * resets the per-session state and keeps owner-only modes. It still changes memory when nothing
 * can be written, and it writes sign-out in place when the folder refuses new names.
 */
#include "app/session.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "app/app_setup.h"
#include "app/session_store.h"
#include "support/temp_folder.h"

namespace mv {
namespace {

namespace fs = std::filesystem;

class SessionFileTest : public ::testing::Test {
 protected:
  // Only the paths are set here and nothing is created, so every test starts with neither the
  // subfolder nor the file present.
  void SetUp() override {
    dir_ = temp_.path();
    file_ = dir_ / "com.marrowvaleai.app" / "session";
  }
  void TearDown() override {
    // A test may have taken the folder's write bit away; the removal needs it.
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add);
  }
  // Creates the subfolder on each call and truncates the file, so every call replaces what the
  // last one wrote. Binary mode keeps bytes such as "\r\n" exactly as given.
  void write(std::string_view bytes) {
    fs::create_directories(file_.parent_path());
    std::ofstream(file_, std::ios::binary) << bytes;
  }

  testing::ScopedTempFolder temp_{"mv-session-"};
  fs::path dir_;
  fs::path file_;
};

// The same file is rewritten for each case, so no case depends on the one before. Outer white
// space, ASCII or not, is trimmed and inner space is kept. Text that is empty after trimming, or
// is not valid UTF-8, reads as none.
TEST_F(SessionFileTest, PlainTextIsReadAndTrimmed) {
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<std::string> session;
  };
  // Cases built with an explicit length keep their embedded zero bytes, which a plain C string
  // would cut short.
  const Case cases[] = {
      {"value", "tok", "tok"},
      {"line end", "tok\n", "tok"},
      {"CRLF and spaces", "  tok.1-2 \r\n", "tok.1-2"},
      {"Unicode spaces", "\u3000\u00a0tok\u2029\u0085", "tok"},
      {"inner space kept", " a b ", "a b"},
      {"UTF-8 value", "s\u00e9ssion", "s\u00e9ssion"},
      {"empty", "", std::nullopt},
      {"only white space", " \t\r\n\u2003", std::nullopt},
      {"invalid UTF-8", "to\xffk", std::nullopt},
      {"encoded surrogate", "tok\xed\xa0\x80", std::nullopt},
      {"overlong", "\xc0\xaftok", std::nullopt},
      {"binary garbage", std::string("\x00\x01\x9c\xfe\x80\x00garbage", 14), std::nullopt},
      {"sealed form without its key", std::string("\xffMVS1", 5) + std::string(60, 'x'),
       std::nullopt},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    write(k.bytes);
    EXPECT_EQ(read_persisted_session(file_), k.session);
  }
}

// Each unusable shape of the path must read as signed out rather than fail or hang.
TEST_F(SessionFileTest, UnusableFilesMeanSignedOut) {
  EXPECT_EQ(read_persisted_session(file_), std::nullopt) << "missing";

  fs::create_directories(file_);
  EXPECT_EQ(read_persisted_session(file_), std::nullopt) << "a folder";
  fs::remove(file_);

  // No writer ever opens this FIFO, so a reader that blocked on it would hang the test.
  ASSERT_EQ(::mkfifo(file_.c_str(), 0600), 0);
  EXPECT_EQ(read_persisted_session(file_), std::nullopt) << "a FIFO must not block start-up";
  fs::remove(file_);

  // One byte past 1 MiB (1,048,577 bytes) is already refused.
  write(std::string((1 << 20) + 1, 'a'));
  EXPECT_EQ(read_persisted_session(file_), std::nullopt) << "larger than any session";

  if (::geteuid() != 0) {  // root reads a 0000 file all the same
    write("tok");
    fs::permissions(file_, fs::perms::none);
    EXPECT_EQ(read_persisted_session(file_), std::nullopt) << "unreadable";
  }
}

// Setup keeps the value it read: rewriting the file afterwards does not change current().
TEST_F(SessionFileTest, SetupReadsTheFileOnce) {
  write("persisted\n");
  // Setup gets the folder, not the file, and finds the file named session inside it.
  auto state = build_app_state({"http://127.0.0.1:1", file_.parent_path(), {}});
  ASSERT_TRUE(state.ok()) << state.error();
  EXPECT_EQ((*state)->session.current(), "persisted");
  write("changed");
  EXPECT_EQ((*state)->session.current(), "persisted");
}

// Two rounds: sign in with "new", then sign out with none. Before each round the allowed links,
// the selection and the stop flag are dirtied again, so the checks show that set_session itself
// reset them.
TEST_F(SessionFileTest, SetSessionResetsEverythingThatBelongsToASession) {
  auto built = build_app_state({"", file_.parent_path(), {}});
  ASSERT_TRUE(built.ok());
  AppState& state = **built;
  for (std::optional<std::string> value :
       {std::optional<std::string>("new"), std::optional<std::string>()}) {
    state.allowed_links.add("https://a/");
    state.local_runs.select(SelectedWorkspace{"/w", "id", "old"});
    state.local_runs.clear_stop();
    set_session(state, value);
    EXPECT_EQ(state.session.current(), value);
    EXPECT_TRUE(state.allowed_links.all().empty());
    EXPECT_FALSE(state.local_runs.selection().has_value());
    EXPECT_TRUE(state.local_runs.stop_raised());
    ASSERT_TRUE(fs::is_regular_file(file_));
    // After every change the file is 0600 and its folder 0700, whether or not a value was stored.
    EXPECT_EQ(fs::status(file_).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::status(file_.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
  }
  // After the final sign-out round the file exists and is empty.
  EXPECT_EQ(fs::file_size(file_), 0u) << "signed out leaves an empty file";
}

// The tests of this program see no secret store (tests/support/no_desktop_keyring.cc).
TEST_F(SessionFileTest, WithoutSecretStoreTheValueStaysInMemoryOnly) {
  // With no secret store the value reaches memory, but only an empty file reaches disk.
  auto built = build_app_state({"", file_.parent_path(), {}});
  ASSERT_TRUE(built.ok());
  set_session(**built, std::string("never-in-the-clear"));
  EXPECT_EQ((*built)->session.current(), "never-in-the-clear");
  ASSERT_TRUE(fs::is_regular_file(file_));
  EXPECT_EQ(fs::file_size(file_), 0u);
}

TEST_F(SessionFileTest, WriteFailuresAreIgnored) {
  // The session path is a folder: nothing can be written, memory still changes.
  fs::create_directories(file_);
  auto built = build_app_state({"", file_.parent_path(), {}});
  ASSERT_TRUE(built.ok());
  set_session(**built, std::string("v"));
  EXPECT_EQ((*built)->session.current(), "v");
  // The folder standing at the file's path is left in place, not replaced by a file.
  EXPECT_TRUE(fs::is_directory(file_));

  // No session file at all.
  auto memory_only = build_app_state({"", std::nullopt, {}});
  ASSERT_TRUE(memory_only.ok());
  set_session(**memory_only, std::string("v"));
  EXPECT_EQ((*memory_only)->session.current(), "v");
}

TEST_F(SessionFileTest, ALinkAtThePathIsNeverFollowed) {
  // Any one-line file of the user's would otherwise become the cookie.
  const fs::path target = dir_ / "elsewhere.txt";
  std::ofstream(target) << "not-a-session\n";
  fs::create_directories(file_.parent_path());
  // The link points outside the session folder at a one-line file that would otherwise pass as a
  // valid session.
  fs::create_symlink(target, file_);
  EXPECT_EQ(read_persisted_session(file_), std::nullopt);
  auto built = build_app_state({"", file_.parent_path(), {}});
  ASSERT_TRUE(built.ok());
  // Setup meets the same link and starts signed out.
  EXPECT_EQ((*built)->session.current(), std::nullopt);
}

TEST_F(SessionFileTest, StartRemovesTheTemporariesACrashLeft) {
  write("kept");
  const fs::path folder = file_.parent_path();
  // Both names are ".session-" followed by exactly six letters or digits, so setup removes them.
  for (const char* name : {".session-a1B2c3", ".session-zzzzzz"})
    std::ofstream(folder / name) << "half-written";
  // Near misses and links stay: only our own temporaries are ours to remove.
  std::ofstream(folder / ".session-toolong") << "x";
  std::ofstream(folder / "session-abcdef") << "x";
  fs::create_directories(dir_ / "outside");
  std::ofstream(dir_ / "outside" / "f") << "x";
  // The name matches the pattern but the entry is a link, so it stays, and its target outside
  // survives too.
  fs::create_symlink(dir_ / "outside" / "f", folder / ".session-link00");
  auto built = build_app_state({"", file_.parent_path(), {}});
  ASSERT_TRUE(built.ok());
  EXPECT_EQ((*built)->session.current(), "kept");
  std::set<std::string> left;
  // The folder's entries as they stand after setup has run.
  for (const auto& e : fs::directory_iterator(folder)) left.insert(e.path().filename());
  EXPECT_EQ(left, (std::set<std::string>{"session", ".session-toolong", "session-abcdef",
                                         ".session-link00"}));
  EXPECT_TRUE(fs::exists(dir_ / "outside" / "f"));
}

// A folder that refuses new names but holds a writable session file: the
// sign-out is written into the file itself. Root ignores folder modes, so
// there the sign-out runs in a child that has become an ordinary user.
TEST_F(SessionFileTest, SignOutPersistsWhenTheFolderRefusesNewNames) {
  write("signed-in-value");
  const fs::path folder = file_.parent_path();
  auto built = build_app_state({"", file_.parent_path(), {}});
  ASSERT_TRUE(built.ok());
  ASSERT_EQ((*built)->session.current(), "signed-in-value");
  ::chmod(folder.c_str(), 0500);
  if (::geteuid() != 0) {
    set_session(**built, std::nullopt);
  } else {
    // As root, the file is handed to this unprivileged id so that the child can write the file but
    // not the root-owned folder.
    constexpr uid_t kNobody = 65534;
    // The folder stays root's, so the child cannot make it writable again.
    ASSERT_EQ(::chown(file_.c_str(), kNobody, kNobody), 0);
    ::chmod(folder.c_str(), 0755);
    ::chmod(dir_.c_str(), 0711);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The group is dropped first because, once the user id is no longer root, setgid would be
      // refused. Exit codes 2 and 3 tell setup failures apart from a sign-out that itself ended
      // badly.
      if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(2);
      // The folder must really refuse, or the test proves nothing.
      if (::access(folder.c_str(), W_OK) == 0 || ::access(file_.c_str(), W_OK) != 0) ::_exit(3);
      set_session(**built, std::nullopt);
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
  }
  ::chmod(folder.c_str(), 0700);
  // An empty file in place of the old value is what the next start reads as signed out.
  EXPECT_EQ(fs::file_size(file_), 0u);
  EXPECT_EQ(read_persisted_session(file_), std::nullopt) << "the next start is signed out";
}

// An unset value (null) gives the default URL. Trailing slashes are stripped, so "///" becomes
// empty. Surrounding spaces are kept. A value that is not valid UTF-8 also falls back to the
// default.
TEST(BaseUrl, FromTheEnvironmentValue) {
  struct Case {
    const char* value;
    std::string url;
  };
  const Case cases[] = {
      {nullptr, "https://api.marrowvale.ai"},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
      {"http://127.0.0.1:8080//", "http://127.0.0.1:8080"},
      {"https://h/base/", "https://h/base"},
      {"///", ""},
      {"", ""},
      {" http://h ", " http://h "},
      {"http://h\xff/", "https://api.marrowvale.ai"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.value ? k.value : "(unset)");
    EXPECT_EQ(resolve_base_url(k.value), k.url);
  }
}

}  // namespace
}  // namespace mv
