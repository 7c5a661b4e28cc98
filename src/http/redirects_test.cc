/*
 * Table-driven checks of the redirect rules: which statuses count as redirects, how check_hop
 * treats each kind of hop, and which header lines drop_for_hop keeps for each of the four Hop
 * combinations. Every case runs under SCOPED_TRACE, so a failure names the case it came from.
 */
#include "http/redirects.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mv::http_detail {
namespace {

TEST(Redirects, OnlyTheFiveRedirectStatusesLeadOn) {
  for (long status : {301L, 302L, 303L, 307L, 308L}) EXPECT_TRUE(is_redirect_status(status));
  // 300, 304, 305 and 306 sit inside the 3xx range yet are not followed.
  for (long status : {200L, 204L, 300L, 304L, 305L, 306L, 309L, 399L, 404L})
    EXPECT_FALSE(is_redirect_status(status)) << status;
}

struct HopCase {
  const char* name;
  long status;
  const char* current;  // null: libcurl knew no address
  const char* target;
  long followed;
  bool is_post;
  // When refusal is set, it holds the exact error text expected, and the two flags below go
  // unchecked; they default to false, so the cross-origin cases leave them out.
  const char* refusal;  // null: followed
  bool same_origin = false;
  bool to_get = false;
};

TEST(Redirects, HopsAreFollowedOrRefusedAsTheRulesSay) {
  // The default-port case passes because libcurl fills in 443 for both addresses; the hop-limit
  // rows show that 9 prior hops are still allowed, 10 are refused, and the limit message wins over
  // the downgrade; the POST rows show only 307 and 308 keep the body.
  const HopCase cases[] = {
      {"same origin", 302, "http://svc.test:8080/a", "http://svc.test:8080/b?x=1", 0, false,
       nullptr, true},
      {"a relative Location as libcurl resolves it", 302, "https://svc.test/a/b",
       "https://svc.test/a/c", 0, false, nullptr, true},
      {"the default port spelled out", 301, "https://svc.test/", "https://svc.test:443/x", 0, false,
       nullptr, true},
      {"scheme case", 301, "HTTP://svc.test/", "http://svc.test/x", 0, false, nullptr, true},
      {"another port", 302, "http://svc.test:8080/", "http://svc.test:8081/", 0, false, nullptr},
      {"another host", 302, "https://svc.test/", "https://other.test/", 0, false, nullptr},
      {"http up to https", 302, "http://svc.test/", "https://svc.test/", 0, false, nullptr},
      {"the ninth hop before the tenth", 302, "http://svc.test/", "http://svc.test/", 9, false,
       nullptr, true},
      {"past the hop limit", 302, "http://svc.test/", "http://svc.test/", 10, false,
       "Maximum (10) redirects followed"},
      {"the hop limit before the address", 302, "https://svc.test/", "http://svc.test/", 10, false,
       "Maximum (10) redirects followed"},
      {"https down to http", 302, "https://svc.test/", "http://svc.test/", 0, false,
       "refused a redirect from https to http"},
      {"https down to http on another host", 307, "https://svc.test/", "http://other.test/", 0,
       true, "refused a redirect from https to http"},
      {"neither http nor https", 302, "http://svc.test/", "ftp://svc.test/", 0, false,
       "redirected to an address that is not http or https"},
      {"a Location left relative", 302, "http://svc.test/a", "/b", 0, false,
       "redirected to an address that is not http or https"},
      {"no current address", 302, nullptr, "http://svc.test/", 0, false,
       "redirected to an address that is not http or https"},
      {"POST on 301", 301, "http://svc.test/", "http://svc.test/", 0, true, nullptr, true, true},
      {"POST on 302", 302, "http://svc.test/", "http://svc.test/", 0, true, nullptr, true, true},
      {"POST on 303", 303, "http://svc.test/", "http://svc.test/", 0, true, nullptr, true, true},
      {"POST on 307", 307, "http://svc.test/", "http://svc.test/", 0, true, nullptr, true, false},
      {"POST on 308", 308, "http://svc.test/", "http://svc.test/", 0, true, nullptr, true, false},
      {"GET on 303", 303, "http://svc.test/", "http://svc.test/", 0, false, nullptr, true, false},
  };
  for (const HopCase& c : cases) {
    SCOPED_TRACE(c.name);
    Result<Hop> hop = check_hop(c.status, c.current, c.target, c.followed, c.is_post);
    // A refused hop must carry exactly the expected message; continue skips the flag checks, which
    // have no Hop to read.
    if (c.refusal) {
      ASSERT_FALSE(hop.ok());
      EXPECT_EQ(hop.error(), c.refusal);
      continue;
    }
    // An unexpected refusal prints its message, and the assertion ends the whole test.
    ASSERT_TRUE(hop.ok()) << hop.error();
    EXPECT_EQ(hop->same_origin, c.same_origin);
    EXPECT_EQ(hop->to_get, c.to_get);
  }
}

TEST(Redirects, AHopCarriesOnOnlyTheHeadersItMay) {
  // Near-miss names such as Cookies and Content-Typed, and names written in lower case, check that
  // whole header names are matched regardless of case.
  const std::vector<std::string> sent = {
      "Cookie: session=1", "cookie: lower=1",   "Cookies: not-a-cookie",
      "Content-Type: a/b", "content-length: 3", "Content-Typed: kept",
      "Authorization: x",  "Accept: */*",       "Expect:",
  };
  struct Case {
    Hop hop;
    std::vector<std::string> kept;
  };
  // One case per Hop combination; each kept list follows the order of sent, since std::erase_if
  // removes lines without reordering the rest.
  const Case cases[] = {
      {{true, false}, sent},
      {{false, false},
       {"Cookies: not-a-cookie", "Content-Type: a/b", "content-length: 3", "Content-Typed: kept",
        "Authorization: x", "Accept: */*", "Expect:"}},
      {{true, true},
       {"Cookie: session=1", "cookie: lower=1", "Cookies: not-a-cookie", "Content-Typed: kept",
        "Authorization: x", "Accept: */*", "Expect:"}},
      {{false, true},
       {"Cookies: not-a-cookie", "Content-Typed: kept", "Authorization: x", "Accept: */*",
        "Expect:"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "same origin " << c.hop.same_origin << ", to GET " << c.hop.to_get);
    // drop_for_hop edits its argument in place, so each case starts from a fresh copy of the same
    // lines.
    std::vector<std::string> lines = sent;
    drop_for_hop(lines, c.hop);
    EXPECT_EQ(lines, c.kept);
  }
}

}  // namespace
}  // namespace mv::http_detail
