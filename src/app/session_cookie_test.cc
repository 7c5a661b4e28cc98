/*
 * Table test of find_session_cookie. Each case gives Set-Cookie values and the sid expected,
 * covering attributes, names ending in sid, empty values, order, and values skipped for bytes
 * outside tab and 32..126.
 */
#include "app/session_cookie.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace mv {
namespace {

struct CookieCase {
  const char* name;
  std::vector<std::string> values;
  std::optional<std::string> sid;
};

TEST(SessionCookieTest, TakesTheFirstUsableSid) {
  // Skipped values count for nothing: in "sid=bad\r\nX: 1" no "bad" is taken at all, and the next
  // value wins.
  const CookieCase cases[] = {
      {"with attributes", {"sid=abc123; Path=/; HttpOnly"}, "abc123"},
      {"run stops at -", {"sid=abc-def; Path=/"}, "abc"},
      {"underscore kept", {"sid=a_b_9"}, "a_b_9"},
      {"capital SID", {"SID=abc123; Path=/"}, std::nullopt},
      {"name ending in sid", {"xsid=abc123", "usersid=zz"}, std::nullopt},
      {"after another cookie", {"theme=dark;  sid=zz9"}, "zz9"},
      {"after a tab", {"a=1;\tsid=t1"}, "t1"},
      {"empty value", {"sid=; Path=/"}, std::nullopt},
      {"first of two wins", {"sid=first", "sid=second"}, "first"},
      {"byte above 126 skipped", {"sid=bad\xc3\xa9", "sid=good"}, "good"},
      {"DEL skipped", {"sid=bad\x7f", "sid=good"}, "good"},
      {"control byte skipped", {std::string("sid=bad\r\nX: 1"), "sid=good"}, "good"},
      {"only non-matching", {"other=1", "Path=/"}, std::nullopt},
      {"none", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    // The streamed name tells which row failed.
    EXPECT_EQ(find_session_cookie(c.values), c.sid) << c.name;
  }
}

}  // namespace
}  // namespace mv
