/*
 * Checks the extension table, including keys that only contain an extension or end near one, and
 * that the policy header is the configured policy with script-src and the index page's hashes
 * appended in table order.
 */
#include "shell/asset_response.h"

#include <gtest/gtest.h>

#include "config/app_config.h"
#include "support/content_policy.h"

namespace mv {
namespace {

TEST(AssetResponse, ContentTypeFollowsTheExtension) {
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html; charset=utf-8"}, {"/app.js", "text/javascript; charset=utf-8"},
      {"/style.css", "text/css; charset=utf-8"},   {"/img/quorl-head.png", "image/png"},
      {"/notes.txt", "application/octet-stream"},  {"/html", "application/octet-stream"},
      {"/x.js.map", "application/octet-stream"},
  };
  for (auto [key, type] : cases) EXPECT_EQ(content_type_for(key), type) << key;
  EXPECT_TRUE(is_page_key("/index.html"));
  EXPECT_FALSE(is_page_key("/index.htm"));
}

TEST(AssetResponse, IndexPolicyAddsScriptSrcWithTheHashesInOrder) {
  AssetTable table = embedded_asset_table();
  auto hashes = table.csp_hashes("/index.html");
  ASSERT_NE(testing::configured_policy(), "");
  std::string expected = testing::configured_policy() + "; script-src 'self'";
  for (const auto& h : hashes) expected += " " + h;
  EXPECT_EQ(csp_header(app_config().csp, hashes), expected);

  // A trailing "; " in the policy is trimmed, leaving one separator before script-src.
  EXPECT_EQ(csp_header("default-src 'self'; ", {"'sha256-a'", "'sha256-b'"}),
            "default-src 'self'; script-src 'self' 'sha256-a' 'sha256-b'");
}

}  // namespace
}  // namespace mv
