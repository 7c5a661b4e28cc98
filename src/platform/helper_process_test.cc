/*
 * Runs real programs through run_child and checks what the child sees of signals, argv[0], its
 * environment and its input. It also checks what comes back as the exit status, and the texts of a
 * failed start and of too much output.
 */
#include "platform/helper_process.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace mv::platform {
namespace {

// The status line of the child's own /proc entry, as a signal bit mask.
unsigned long long child_mask(const std::string& status, const std::string& field) {
  // Reads the hex mask after a field such as SigIgn; a missing field gives all bits set, so the
  // expectations fail.
  std::size_t at = status.find(field + ":\t");
  if (at == std::string::npos) return ~0ull;
  return std::strtoull(status.c_str() + at + field.size() + 2, nullptr, 16);
}

// Signal n is bit n-1 of the mask, as the status lines write it.
unsigned long long bit(int sig) { return 1ull << (sig - 1); }

// Ignored signals stay ignored, but SIGPIPE; the signal mask is emptied.
TEST(HelperProcessTest, ChildKeepsIgnoredSignalsButSigpipeAndBlocksNone) {
  struct sigaction ignore {
  }, old_usr1{}, old_pipe{};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGUSR1, &ignore, &old_usr1);
  ::sigaction(SIGPIPE, &ignore, &old_pipe);
  sigset_t block, old_mask;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR2);
  ::pthread_sigmask(SIG_BLOCK, &block, &old_mask);
  // cat prints its own status, so the masks read are the child's, started while the caller ignored
  // SIGUSR1 and SIGPIPE and blocked SIGUSR2.
  Result<HelperOutput> run = run_child({"/bin/cat", {"/proc/self/status"}, {}});
  ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  ::sigaction(SIGUSR1, &old_usr1, nullptr);
  ::sigaction(SIGPIPE, &old_pipe, nullptr);
  ASSERT_TRUE(run.ok()) << run.error();
  // Of the two ignored signals, only SIGUSR1 may still be ignored in the child.
  EXPECT_EQ(child_mask(run->out, "SigIgn") & (bit(SIGUSR1) | bit(SIGPIPE)), bit(SIGUSR1));
  EXPECT_EQ(child_mask(run->out, "SigBlk"), 0u);
}

struct HelperCase {
  const char* name;
  ChildSpec spec;
  std::string out;
  std::optional<int> exit_status;  // none: a signal ended it
};

TEST(HelperProcessTest, ChildRunsWithItsNameEnvironmentAndNoInput) {
  const HelperCase cases[] = {
      {"argv[0] is the program's file name", {"/bin/sh", {"-c", "printf %s \"$0\""}, {}}, "sh", 0},
      {"an added variable replaces the program's own",
       {"/bin/sh", {"-c", "printf %s \"$HOME\""}, {{"HOME", "/elsewhere"}}},
       "/elsewhere",
       0},
      {"standard input is empty", {"/bin/sh", {"-c", "cat; printf end"}, {}}, "end", 0},
      {"the exit status comes back", {"/bin/sh", {"-c", "printf x; exit 3"}, {}}, "x", 3},
      {"a signal's end has no exit status",
       {"/bin/sh", {"-c", "printf y; kill -9 $$"}, {}},
       "y",
       std::nullopt},
  };
  for (const HelperCase& c : cases) {
    Result<HelperOutput> run = run_child(c.spec);
    ASSERT_TRUE(run.ok()) << c.name << ": " << run.error();
    EXPECT_EQ(run->out, c.out) << c.name;
    EXPECT_EQ(run->exit_status, c.exit_status) << c.name;
  }
}

TEST(HelperProcessTest, ChildThatCannotRunOrSaysTooMuchFailsWithTheReason) {
  Result<HelperOutput> missing = run_child({"/nonexistent/helper", {}, {}});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "cannot start the helper: No such file or directory");
  // cat from /dev/zero never stops, so only the output limit ends this run.
  Result<HelperOutput> flood = run_child({"/bin/sh", {"-c", "exec cat /dev/zero"}, {}});
  ASSERT_FALSE(flood.ok());
  EXPECT_EQ(flood.error(), "the helper wrote too much");
}

}  // namespace
}  // namespace mv::platform
