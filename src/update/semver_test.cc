/*
 * Checks parse_version and compare_versions from the outside: a table of strings that must parse
 * and strings that must not, then a chain of versions in which every pair must compare in chain
 * order.
 */
#include "update/semver.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mv {
namespace {

TEST(SemverTest, ParsesOnlyTheStrictForm) {
  // The accepted set includes prerelease identifiers with hyphens, build metadata, and a major
  // number at the largest 64-bit unsigned value.
  for (const char* good : {"0.0.0", "2.3.1", "2.10.0", "10.20.30", "1.0.0-alpha", "1.0.0-alpha.1",
                           "1.0.0-0.3.7", "1.0.0-x-y-z.--", "1.0.0+20130313144700",
                           "1.0.0-beta+exp.sha.5114f85", "18446744073709551615.0.0"}) {
    EXPECT_TRUE(parse_version(good).ok()) << good;
  }
  // Rejected are missing or extra parts, prefixes and spaces, leading zeros, empty identifiers,
  // characters outside the allowed set, a second '+', a major one past the 64-bit maximum, and
  // non-ASCII bytes.
  for (const char* bad : {"",
                          "2",
                          "2.4",
                          "2.3.1.9",
                          "v2.4.0",
                          "V2.4.0",
                          "2.4.0 ",
                          " 2.4.0",
                          "02.4.0",
                          "2.04.0",
                          "2.4.00",
                          "2.4.-1",
                          "2.4.0-",
                          "2.4.0+",
                          "2.4.0-01",
                          "2.4.0-a..b",
                          "2.4.0-a_b",
                          "2.4.0+a+b",
                          "garbage",
                          "2.4.x",
                          "18446744073709551616.0.0",
                          "1.0.0-\xc3\xa9"}) {
    EXPECT_FALSE(parse_version(bad).ok()) << bad;
  }
  EXPECT_EQ(parse_version("v2.4").error(), "\"v2.4\" is not a semantic version");
}

TEST(SemverTest, PrecedenceTable) {
  // Each version is older than the next (semver.org's own chain included).
  const std::vector<const char*> chain = {
      "0.9.99",     "1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta",
      "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",
      "1.0.0",      "2.3.0",        "2.3.1-rc.1",    "2.3.1",
      "2.3.2",      "2.4.0",        "2.10.0",        "10.0.0"};
  // Every ordered pair is compared, the diagonal included, so the 16 versions give 256 checks
  // covering equality and both directions.
  for (std::size_t i = 0; i < chain.size(); ++i) {
    for (std::size_t j = 0; j < chain.size(); ++j) {
      int c = compare_versions(*parse_version(chain[i]), *parse_version(chain[j]));
      int want = i < j ? -1 : (i > j ? 1 : 0);
      // Only the sign of the result is tested, so any negative or positive value passes.
      EXPECT_EQ(c < 0 ? -1 : (c > 0 ? 1 : 0), want) << chain[i] << " vs " << chain[j];
    }
  }
  // Build metadata takes no part in precedence: "+a" and "+b" compare equal.
  EXPECT_EQ(compare_versions(*parse_version("2.3.1+a"), *parse_version("2.3.1+b")), 0);
}

}  // namespace
}  // namespace mv
