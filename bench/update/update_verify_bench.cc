// Median of 9 runs each: verify_minisign over a 20 MB package signed with a
// fresh key by the minisign tool, and `b2sum` of the same file (its process
// start included, as a user would run it).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "support/minisign_keys.h"
#include "update/minisign.h"

namespace {

// Sorts its own copy and returns the element at index size/2, so for an odd count such as nine it
// is the true middle; an empty vector would index out of range.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Times a single call of f in milliseconds on the steady clock, which wall-clock adjustments
// cannot move.
template <class F>
double time_ms(F&& f) {
  auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main() {
  mv::testing::MinisignKeys keys;
  if (!keys.ok()) return std::fprintf(stderr, "minisign could not make a key\n"), 1;
  // 20u << 20 is 20 × 1,048,576 = 20,971,520 bytes; the fixed seed makes every run sign and hash
  // the same bytes.
  std::string package(20u << 20, '\0');
  std::mt19937_64 rng(7);
  // Each byte keeps the low 8 bits of one 64-bit draw.
  for (char& c : package) c = static_cast<char>(rng());
  const std::string signature = keys.sign(package);
  auto key = mv::parse_minisign_key_file(keys.public_file());
  if (signature.empty() || !key.ok()) return std::fprintf(stderr, "signing failed\n"), 1;

  // mkstemp rewrites the six X's in place, so the name must live in a writable array; the
  // descriptor is closed and the file written again by name.
  char path[] = "/tmp/mv-verify-bench-XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return 1;
  close(fd);
  std::ofstream(path, std::ios::binary).write(package.data(), std::streamsize(package.size()));
  // std::system runs this through the shell, so each timing includes starting the shell as well as
  // b2sum.
  const std::string b2sum = std::string("b2sum ") + path + " > /dev/null";

  std::vector<double> verify, hash;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(package.data());
  // Each round times verify and then b2sum back to back; a failed check aborts rather than
  // recording a time for work that did not finish.
  for (int i = 0; i < 9; ++i) {
    verify.push_back(time_ms([&] {
      if (!mv::verify_minisign(*key, signature, {bytes, package.size()}).ok()) std::abort();
    }));
    hash.push_back(time_ms([&] {
      if (std::system(b2sum.c_str()) != 0) std::abort();
    }));
  }
  std::remove(path);
  const double v = median(verify), h = median(hash);
  std::printf("verify 20 MiB: %.1f ms  b2sum: %.1f ms  ratio %.2f\n", v, h, v / h);
  return 0;
}
