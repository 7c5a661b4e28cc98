#include "support/standin.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <strings.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <thread>

extern char** environ;

namespace mv::testing {

namespace {

// Hang guards only: a busy machine may take long to start node or to send a
// log of many megabytes.
constexpr auto kStartLimit = std::chrono::seconds(60);
// Five minutes for each curl transfer.
constexpr long kRequestLimitMs = 300'000;

// A non-empty MV_SOURCE_DIR takes precedence over the script path fixed at build time.
std::string script_path() {
  if (const char* dir = std::getenv("MV_SOURCE_DIR"); dir && *dir)
    return std::string(dir) + "/tests/standin/server.mjs";
  return MV_STANDIN_SCRIPT;
}

// This is the libcurl write callback: it appends each chunk to the std::string given as WRITEDATA
// and returns the full size, because a shorter return makes curl abort the transfer.
size_t collect(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

// Reads one line from fd within the deadline.
Result<std::string> read_line(int fd, std::chrono::steady_clock::time_point deadline) {
  std::string line;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return error("stand-in did not report its ports in time");
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left.count()));
    // A timeout or a poll error loops back, so the deadline check above ends the wait.
    if (r <= 0) continue;
    char c;
    ssize_t got = ::read(fd, &c, 1);
    // A read of 0 (end of file) means every write end of stdout is closed, as happens when node
    // exits.
    if (got <= 0) return error("stand-in exited before reporting its ports");
    if (c == '\n') return line;
    line.push_back(c);
  }
}

}  // namespace

Result<std::unique_ptr<Standin>> Standin::start() {
  int out[2], in[2];
  // O_CLOEXEC keeps the parent's pipe ends out of the child; the dup2 actions below give the child
  // its own copies on 0 and 1, and dup2 clears that flag on the copies.
  if (::pipe2(out, O_CLOEXEC) != 0) return error("pipe failed");
  if (::pipe2(in, O_CLOEXEC) != 0) {
    ::close(out[0]);
    ::close(out[1]);
    return error("pipe failed");
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  std::string script = script_path();
  const char* argv[] = {"node", script.c_str(), "--port", "0", "--exit-with-stdin", nullptr};
  pid_t pid;
  int rc = posix_spawnp(&pid, "node", &fa, nullptr, const_cast<char**>(argv), environ);
  // Afterwards the parent closes the child's ends, so a read on out[0] sees end of file once node
  // exits.
  posix_spawn_file_actions_destroy(&fa);
  ::close(in[0]);
  ::close(out[1]);
  if (rc != 0) {
    ::close(in[1]);
    ::close(out[0]);
    return error("could not start node");
  }
  // From here the object owns pid_ and stdin_fd_, so any later error return destroys it and stops
  // and reaps node.
  std::unique_ptr<Standin> s(new Standin);
  s->pid_ = pid;
  s->stdin_fd_ = in[1];
  auto line = read_line(out[0], std::chrono::steady_clock::now() + kStartLimit);
  ::close(out[0]);
  if (!line.ok()) return std::move(line).take_error();
  auto ports = parse_json(*line);
  // Expects a line such as {"http":40123,"https":40124}; only the http field's type is checked.
  if (!ports || !ports->is_object() || !(*ports)["http"].is_number_integer())
    return error("stand-in printed an unexpected line: " + *line);
  s->http_port_ = (*ports)["http"].get<int>();
  s->https_port_ = (*ports)["https"].get<int>();
  // Fetched through fetch, which uses the HTTP side and so needs no certificate.
  auto pem = s->fetch("GET", "/__cert");
  if (!pem.ok()) return std::move(pem).take_error();
  s->cert_pem_ = std::move(*pem);
  return s;
}

Standin::~Standin() {
  if (stdin_fd_ >= 0) ::close(stdin_fd_);
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  // Up to 200 checks 10 ms apart, about two seconds, before SIGKILL and a blocking reap.
  for (int i = 0; i < 200; ++i) {
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
}

std::string Standin::http_url() const { return "http://127.0.0.1:" + std::to_string(http_port_); }
std::string Standin::https_url() const {
  return "https://127.0.0.1:" + std::to_string(https_port_);
}

Result<std::string> Standin::fetch(std::string_view method, std::string_view path,
                                   std::string_view body) const {
  CURL* h = curl_easy_init();
  if (!h) return error("curl_easy_init failed");
  std::string url = http_url() + std::string(path);
  std::string out;
  std::string m(method);
  std::string b(body);
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  // An empty proxy string turns off every proxy, including any set in environment variables, so
  // requests go straight to loopback.
  curl_easy_setopt(h, CURLOPT_PROXY, "");
  // Stops libcurl from using signals for its timeouts, which is needed when tests run several
  // threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, kRequestLimitMs);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &out);
  if (m == "POST") {
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(b.size()));
    // The size is set first so bodies containing NUL bytes are sent whole, and COPYPOSTFIELDS
    // makes libcurl keep its own copy of the body.
    curl_easy_setopt(h, CURLOPT_COPYPOSTFIELDS, b.c_str());
  }
  CURLcode rc = curl_easy_perform(h);
  curl_easy_cleanup(h);
  // Only transport errors fail here; an HTTP error status still returns its body as the result.
  if (rc != CURLE_OK) return error(curl_easy_strerror(rc));
  return out;
}

namespace {

// A control request that failed fails the test with its cause: an empty log
// in its place would read as "no requests".
Json read_log(const Standin& s, const std::string& target) {
  auto text = s.fetch("GET", target);
  if (!text.ok()) {
    ADD_FAILURE() << "could not read the stand-in's log (" << target << "): " << text.error();
    return Json::array();
  }
  auto j = parse_json(*text);
  if (!j || !j->is_object() || !(*j)["requests"].is_array()) {
    ADD_FAILURE() << "the stand-in's log is not a request list (" << text->size() << " bytes)";
    return Json::array();
  }
  return std::move((*j)["requests"]);
}

void control(const Standin& s, std::string_view path, std::string_view body) {
  auto done = s.fetch("POST", path, body);
  if (!done.ok()) ADD_FAILURE() << "stand-in " << path << " failed: " << done.error();
}

}  // namespace

Json Standin::log() const { return read_log(*this, "/__log"); }

Json Standin::requests_to(std::string_view path) const {
  std::string target = "/__log?path=";
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (unsigned char c : path) {
    // Keeps the RFC 3986 unreserved characters and '/', and percent-encodes every other byte with
    // its high and low nibble; for example a space becomes %20 and '?' becomes %3F.
    if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
      target.push_back(static_cast<char>(c));
    } else {
      target += {'%', kHex[c >> 4], kHex[c & 15]};
    }
  }
  return read_log(*this, target);
}

void Standin::reset() const { control(*this, "/__reset", "{}"); }

void Standin::script(const Json& s) const { control(*this, "/__script", dump_json(s)); }

// Wraps the three values into one script entry whose fault answers with the given status and JSON
// body.
void Standin::answer(std::string_view path, int status, const Json& json, int times) const {
  script({{"path", path}, {"times", times}, {"fault", {{"status", status}, {"json", json}}}});
}

std::vector<std::string> header_values(const Json& logged_request, std::string_view name) {
  std::vector<std::string> out;
  // Each logged header is a [name, value] pair; comparing the lengths first makes strncasecmp
  // match whole names only, so "cookie" never matches "cookie2".
  for (const Json& h : logged_request["headers"]) {
    const std::string& n = h[0].get_ref<const std::string&>();
    if (n.size() == name.size() && ::strncasecmp(n.data(), name.data(), n.size()) == 0)
      out.push_back(h[1].get<std::string>());
  }
  return out;
}

}  // namespace mv::testing
