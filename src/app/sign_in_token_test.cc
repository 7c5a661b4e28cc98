/*
 * Table tests for find_sign_in_token, plus a long text of near-miss runs that must yield no token.
 */
#include "app/sign_in_token.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace mv {
namespace {

// Sixteen hexadecimal digits, the shortest run that counts as a token.
const std::string k16 = "0123456789abcdef";

struct TokenCase {
  const char* name;
  std::string link;
  std::optional<std::string> token;
};

TEST(SignInTokenTest, FindsTheFirstLongHexRun) {
  // A run of fifteen never counts. A longer run is taken whole. The earliest qualifying run wins
  // even when "token=" comes later. Case is kept, and a non-hex byte ends the run.
  const TokenCase cases[] = {
      {"after token=", "token=" + k16, k16},
      {"bare run", k16, k16},
      {"full link", "https://svc.example/auth?token=" + k16, k16},
      {"fifteen digits", "token=" + k16.substr(0, 15), std::nullopt},
      {"fifteen then sixteen", "abcdef012345678 x " + k16, k16},
      {"longer run taken whole", "token=" + k16 + "ff", k16 + "ff"},
      {"earlier run in the path wins", "https://s/aaaaaaaaaaaaaaaa1/x?token=" + k16,
       "aaaaaaaaaaaaaaaa1"},
      {"upper case kept", "token=ABCDEF0123456789", "ABCDEF0123456789"},
      {"run stops at a non-hex byte", k16 + "g" + k16, k16},
      {"no digits", "https://svc.example/auth?token=", std::nullopt},
      {"empty", "", std::nullopt},
      {"bytes beyond ASCII around it", "\xff\xfe token=" + k16 + "\xc3", k16},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(find_sign_in_token(c.link), c.token) << c.name;
  }
}

TEST(SignInTokenTest, ManyShortRunsGiveNoToken) {
  // Fifteen-digit runs over and over, as in a pasted log: none may be taken.
  std::string text;
  // 100,000 repeats of 16 bytes, 1,600,000 bytes in all; each run is one digit short and ends at a
  // dash.
  for (int i = 0; i < 100'000; ++i) text += "0123456789abcde-";
  EXPECT_EQ(find_sign_in_token(text), std::nullopt);
}

}  // namespace
}  // namespace mv
