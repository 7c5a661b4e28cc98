/*
 * Table tests for the identifier rules and for the path builders of service_paths.h. Each case is
 * named for the character it probes and says whether the rule accepts it.
 */
#include "app/identifier_rules.h"

#include <gtest/gtest.h>

#include <string>

#include "app/service_paths.h"

namespace mv {
namespace {

struct IdCase {
  const char* name;
  std::string id;
  bool ok;
};

TEST(IdentifierRulesTest, ApprovalIds) {
  // Spaces, a direction override and a zero-width joiner fail even though they lie beyond ASCII,
  // because only alphabetic and number characters pass there. Broken and overlong UTF-8 fail as
  // well, along with any ASCII punctuation other than "-".
  const IdCase cases[] = {
      {"ascii and hyphen", "ab-12", true},
      {"empty", "", true},
      {"accented letter", "caf\xc3\xa9", true},
      {"arabic-indic digit", "\xd9\xa3", true},
      {"roman numeral (Nl)", "\xe2\x85\xa2", true},
      {"superscript two (No)", "\xc2\xb2", true},
      {"CJK ideograph", "\xe6\x97\xa5", true},
      {"underscore", "a_b", false},
      {"dot", "a.b", false},
      {"dot dot", "..", false},
      {"slash", "a/b", false},
      {"blank", "a b", false},
      {"no-break space",
       "a\xc2\xa0"
       "b",
       false},
      {"tab", "a\tb", false},
      {"NUL", std::string("a\0b", 3), false},
      {"right-to-left override",
       "a\xe2\x80\xae"
       "b",
       false},
      {"zero-width joiner",
       "a\xe2\x80\x8d"
       "b",
       false},
      {"percent", "a%2F", false},
      {"broken UTF-8", "a\xc3", false},
      {"overlong slash", "\xc0\xaf", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_approval_id(c.id), c.ok) << c.name;
}

TEST(IdentifierRulesTest, PollIds) {
  const IdCase cases[] = {
      {"letters digits - _", "aZ09-_", true},
      {"empty", "", true},
      {"dot", "a.b", false},
      {"blank", "a b", false},
      {"non-ASCII letter", "\xc3\xa9", false},
      {"ampersand", "a&id=b", false},
      {"hash", "a#b", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_poll_id(c.id), c.ok) << c.name;
}

TEST(IdentifierRulesTest, UuidLikeIds) {
  const IdCase cases[] = {
      {"uuid", "123e4567-e89b-12d3-a456-426614174000", true},
      {"upper case", "123E4567-E89B-12D3-A456-426614174ABC", true},
      {"36 hex digits", std::string(36, 'a'), true},
      {"36 hyphens", std::string(36, '-'), true},
      {"35 bytes", std::string(35, 'a'), false},
      {"37 bytes", std::string(37, 'a'), false},
      {"g", std::string(35, 'a') + "g", false},
      {"slash", std::string(35, 'a') + "/", false},
      {"non-ASCII", std::string(34, 'a') + "\xc3\xa9", false},
      {"empty", "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_uuid_like_id(c.id), c.ok) << c.name;
}

// No status leaves out the query, while an empty status keeps "status=". Everything except "-",
// ".", "_" and "~" is percent-encoded, bytes beyond ASCII included, so "a b&c" gives "a%20b%26c".
TEST(ServicePathsTest, ApprovalsQuery) {
  EXPECT_EQ(approvals_path(std::nullopt), "/api/approvals");
  EXPECT_EQ(approvals_path("pending"), "/api/approvals?status=pending");
  EXPECT_EQ(approvals_path(""), "/api/approvals?status=");
  EXPECT_EQ(approvals_path("a b&c"), "/api/approvals?status=a%20b%26c");
  EXPECT_EQ(approvals_path("-._~+=/?#%"), "/api/approvals?status=-._~%2B%3D%2F%3F%23%25");
  EXPECT_EQ(approvals_path("\xc3\xa9\n"), "/api/approvals?status=%C3%A9%0A");
}

// The id is not checked here: an empty id yields "//" in the path, and only its bytes beyond ASCII
// are percent-encoded.
TEST(ServicePathsTest, DecidePathEncodesOnlyBeyondAscii) {
  EXPECT_EQ(decide_path("ab-12", true), "/api/approvals/ab-12/approve");
  EXPECT_EQ(decide_path("ab-12", false), "/api/approvals/ab-12/reject");
  EXPECT_EQ(decide_path("", true), "/api/approvals//approve");
  EXPECT_EQ(decide_path("caf\xc3\xa9", false), "/api/approvals/caf%C3%A9/reject");
}

}  // namespace
}  // namespace mv
