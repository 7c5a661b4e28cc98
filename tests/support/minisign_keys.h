// A minisign key pair made for one test with the real minisign tool, and
// signatures made with it. The secret key lives in a temporary folder that
// goes with the object.
#pragma once

#include <fcntl.h>
#include <sodium.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/temp_folder.h"

namespace mv::testing {

inline std::string base64_of(std::string_view bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

// Runs a program with arguments (no shell), standard input from /dev/null;
// true when it exits with status 0.
inline bool run_quietly(const std::vector<std::string>& args) {
  pid_t pid = ::fork();
  if (pid == 0) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int null_fd = ::open("/dev/null", O_RDWR);
    ::dup2(null_fd, 0);
    ::dup2(null_fd, 1);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class MinisignKeys {
 public:
  MinisignKeys() {
    ok_ = run_quietly({"minisign", "-G", "-W", "-f", "-p", (dir_ / "key.pub").string(), "-s",
                       (dir_ / "key.sec").string()});
  }

  bool ok() const { return ok_; }
  // The public-key file, and the same as one Base64 text (the settings form).
  std::string public_file() const { return read_file(dir_ / "key.pub"); }
  std::string public_base64() const { return base64_of(public_file()); }

  // The .minisig text over bytes: prehashed, or the legacy form.
  std::string sign(std::string_view bytes, bool legacy = false) const {
    const auto data = dir_ / "data";
    std::ofstream(data, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    const auto sig = dir_ / "data.minisig";
    std::filesystem::remove(sig);
    std::vector<std::string> args{"minisign", "-S",          "-s", (dir_ / "key.sec").string(),
                                  "-m",       data.string(), "-x", sig.string(),
                                  "-t",       "test release"};
    if (legacy) args.push_back("-l");
    if (!run_quietly(args)) return {};
    return read_file(sig);
  }

 private:
  ScopedTempFolder folder_{"mv-minisign-"};
  const std::filesystem::path& dir_ = folder_.path();
  bool ok_ = false;
};

}  // namespace mv::testing
