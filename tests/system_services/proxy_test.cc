// The client's proxy settings, read from the environment when it is created,
// against a real tinyproxy on loopback.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "app/api_request.h"
#include "app/app_setup.h"
#include "base/task_sync.h"
#include "platform/environment.h"
#include "support/standin_suite.h"
#include "support/temp_folder.h"

// Passed to posix_spawnp so tinyproxy inherits the test process's environment.
extern char** environ;

namespace mv {
namespace {

namespace fs = std::filesystem;
using testing::header_values;
using testing::Standin;

// Binding to port 0 lets the kernel choose a free loopback port, read back with getsockname. The
// socket is then closed, so another program may take the port before tinyproxy does; Tinyproxy
// retries for that case.
int free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

// Whether process pid itself holds a socket listening on 127.0.0.1:port:
// another program on that port does not count.
bool listens(pid_t pid, int port) {
  const fs::path proc = "/proc/" + std::to_string(pid);
  std::set<std::string> sockets;
  std::error_code ec;
  for (const auto& fd : fs::directory_iterator(proc / "fd", ec)) {
    const std::string target = fs::read_symlink(fd.path(), ec).string();
    // A socket descriptor links to "socket:[inode]": for "socket:[12345]" (14 characters),
    // substr(8, 5) gives "12345", the inode that /proc/<pid>/net/tcp lists.
    if (target.starts_with("socket:[")) sockets.insert(target.substr(8, target.size() - 9));
  }
  char local[32];
  std::snprintf(local, sizeof local, "0100007F:%04X", port);
  std::ifstream table(proc / "net" / "tcp");
  std::string line;
  std::getline(table, line);  // the heading
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, address, remote, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> address >> remote >> state >> queues >> timer >> retransmits >> uid >>
        timeout >> inode;
    // State 0A is TCP LISTEN; matching the inode against pid's own descriptors rules out another
    // process on the same address.
    if (address == local && state == "0A" && sockets.contains(inode)) return true;
  }
  return false;
}

// With WNOHANG, waitpid returns 0 while the child still runs. It returns its pid once the child
// has ended, reaping it, or -1 on error; both count as exited.
bool has_exited(pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) != 0; }

// tinyproxy in the foreground with a configuration of its own, on a port
// it is seen to hold: a port that another program took first means another try.
class Tinyproxy {
 public:
  explicit Tinyproxy(const fs::path& dir) : dir_(dir) {
    // Each failed start sets pid_ to -1, so up to 20 ports are tried until one start gets a
    // listening process.
    for (int attempt = 0; attempt < 20 && pid_ <= 0; ++attempt) start();
  }
  ~Tinyproxy() { stop(); }
  bool running() const { return pid_ > 0 && listens(pid_, port_); }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string log() const { return mv::testing::read_file(dir_ / "tinyproxy.log"); }

 private:
  void start() {
    port_ = free_port();
    // Listen and Allow keep the proxy on loopback. ViaProxyName puts "tinyproxy" into the Via
    // header it adds. LogLevel Connect records CONNECT targets in the log that log() reads.
    std::ofstream(dir_ / "tinyproxy.conf")
        << "Port " << port_ << "\nListen 127.0.0.1\nTimeout 60\nMaxClients 200\n"
        << "Allow 127.0.0.1\nViaProxyName \"tinyproxy\"\nLogLevel Connect\n"
        << "LogFile \"" << (dir_ / "tinyproxy.log").string() << "\"\n";
    std::string conf = (dir_ / "tinyproxy.conf").string();
    const char* argv[] = {"tinyproxy", "-d", "-c", conf.c_str(), nullptr};
    const int spawned =
        posix_spawnp(&pid_, "tinyproxy", nullptr, nullptr, const_cast<char**>(argv), environ);
    if (spawned != 0) {
      pid_ = -1;
      return;
    }
    // Hang guard only: it listens or it ends.
    for (int i = 0; i < 6000 && !listens(pid_, port_); ++i) {
      if (has_exited(pid_)) {
        pid_ = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  void stop() {
    // A proxy that never started, or whose start was abandoned, has pid_ at -1 and nothing to
    // kill.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }

  fs::path dir_;
  int port_ = 0;
  pid_t pid_ = -1;
};

// Both spellings of each variable, since the cases below test which spelling the client honours.
constexpr const char* kProxyVars[] = {"all_proxy",   "ALL_PROXY",   "http_proxy", "HTTP_PROXY",
                                      "https_proxy", "HTTPS_PROXY", "no_proxy",   "NO_PROXY"};

class ProxyTest : public testing::StandinSuite {
 protected:
  static void SetUpTestSuite() {
    folder_ = new mv::testing::ScopedTempFolder("mv-proxy-");
    proxy_ = new Tinyproxy(folder_->path());
    StandinSuite::SetUpTestSuite();
  }
  static void TearDownTestSuite() {
    StandinSuite::TearDownTestSuite();
    delete proxy_;
    delete folder_;
  }
  void SetUp() override {
    ASSERT_TRUE(proxy_->running()) << "tinyproxy did not start";
    StandinSuite::SetUp();
    // An ASSERT failure inside the base SetUp returns only from that function, so the fatal
    // failure is checked here before going on.
    if (HasFatalFailure()) return;
    for (const char* v : kProxyVars) ::unsetenv(v);
  }
  void TearDown() override {
    // Clears the variables again so a test that failed midway leaves no proxy setting for the next
    // one.
    for (const char* v : kProxyVars) ::unsetenv(v);
  }

  // A state whose client was built under env; the environment is cleared
  // again right after, as a later change must not matter.
  static std::shared_ptr<AppState> state_with(
      const std::vector<std::pair<const char*, std::string>>& env, const std::string& base) {
    // The variables are set only for the build below, where the client reads them through
    // Environment::of_process.
    for (const auto& [name, value] : env) ::setenv(name, value.c_str(), 1);
    AppStateInputs in{base, std::nullopt, {}};
    in.client.extra_roots_pem = standin_->cert_pem();
    in.environment = platform::Environment::of_process();
    auto s = build_app_state(in);
    // Cleared at once after the build, so a request that still uses the proxy proves the client
    // kept its own snapshot.
    for (const char* v : kProxyVars) ::unsetenv(v);
    EXPECT_TRUE(s.ok());
    return *s;
  }

  static mv::testing::ScopedTempFolder* folder_;
  static Tinyproxy* proxy_;
};
mv::testing::ScopedTempFolder* ProxyTest::folder_ = nullptr;
Tinyproxy* ProxyTest::proxy_ = nullptr;

TEST_F(ProxyTest, PlainHttpFollowsTheEnvironmentSnapshot) {
  const std::string good = proxy_->url();
  // Nothing listens on port 1. A case that still succeeds with dead set as its proxy shows that
  // this proxy was not used.
  const std::string dead = "http://127.0.0.1:1";
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, std::string>> env;
    bool via_proxy;
  };
  // Each case expects the proxy to be used only when good is the setting that should win.
  // Otherwise the request must go direct, because a dead proxy would fail it.
  const Case cases[] = {
      {"no proxy", {}, false},
      {"http_proxy", {{"http_proxy", good}}, true},
      {"upper-case HTTP_PROXY", {{"HTTP_PROXY", good}}, true},
      {"lower case wins", {{"HTTP_PROXY", dead}, {"http_proxy", good}}, true},
      {"ALL_PROXY", {{"ALL_PROXY", good}}, true},
      {"scheme proxy before all_proxy", {{"all_proxy", dead}, {"http_proxy", good}}, true},
      {"https_proxy does not serve http", {{"https_proxy", dead}}, false},
      {"NO_PROXY", {{"http_proxy", dead}, {"NO_PROXY", "127.0.0.1"}}, false},
      {"no_proxy list", {{"http_proxy", dead}, {"no_proxy", "example.com,127.0.0.1"}}, false},
      {"no_proxy wins over NO_PROXY",
       {{"http_proxy", good}, {"NO_PROXY", "127.0.0.1"}, {"no_proxy", "example.com"}},
       true},
      {"NO_PROXY *", {{"ALL_PROXY", dead}, {"NO_PROXY", "*"}}, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // Reset per case so requests_to sees exactly this case's one request.
    standin_->reset();
    auto state = state_with(k.env, standin_->http_url());
    auto r = mv::sync_wait(api_request(*state, "GET", "/__ok"));
    ASSERT_TRUE(r.ok()) << r.error();
    Json log = standin_->requests_to("/__ok");
    ASSERT_EQ(log.size(), 1u);
    auto via = header_values(log[0], "via");
    // Only tinyproxy adds a Via header here, so a non-empty Via shows the request went through it.
    EXPECT_EQ(!via.empty(), k.via_proxy) << log[0].dump();
    if (k.via_proxy) {
      EXPECT_NE(via[0].find("tinyproxy"), std::string::npos);
    }
  }
}

TEST_F(ProxyTest, HttpsTunnelsThroughTheProxy) {
  auto state = state_with({{"https_proxy", proxy_->url()}}, standin_->https_url());
  auto r = mv::sync_wait(api_request(*state, "POST", "/__echo", Json{{"a", 1}}));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ((*r)["body"], R"({"a":1})");
  const std::string target = "127.0.0.1:" + std::to_string(standin_->https_port());
  EXPECT_NE(proxy_->log().find(target), std::string::npos) << "no CONNECT seen:\n" << proxy_->log();
}

TEST_F(ProxyTest, UnreachableProxyIsANetworkError) {
  // A dead http_proxy for an http base, with no no_proxy set, leaves the client no direct route.
  auto state = state_with({{"http_proxy", "http://127.0.0.1:1"}}, standin_->http_url());
  auto r = mv::sync_wait(api_request(*state, "GET", "/__ok"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("Network error: ", 0), 0u) << r.error();
  EXPECT_TRUE(standin_->log().empty());
}

}  // namespace
}  // namespace mv
