/*
 * Pins the constant configuration to fixed expected values and checks that its embedded data is
 * well formed. The first test covers identity, the single window's sizes and the policy string;
 * the second decodes the update public key with libsodium's Base64 down to its raw key bytes, then
 * checks the JSON form of the settings; the third checks that the context carries PNG icon bytes.
 * The tests only read constants, so they need no order.
 */
#include "config/app_config.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <string>

#include "support/content_policy.h"

namespace mv {
namespace {

TEST(AppConfig, HoldsTheIdentityAndTheOneWindow) {
  const AppConfig& c = app_config();
  EXPECT_EQ(c.product_name, "Marrowvale AI");
  EXPECT_EQ(c.version, "2.3.1");
  EXPECT_EQ(c.identifier, "com.marrowvaleai.app");
  ASSERT_EQ(c.windows.size(), 1u);
  const WindowEntry& w = c.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "Marrowvale AI");
  EXPECT_EQ(std::make_pair(w.width, w.height), std::make_pair(980, 760));
  EXPECT_EQ(std::make_pair(w.min_width, w.min_height), std::make_pair(380, 520));
  ASSERT_NE(testing::configured_policy(), "");
  EXPECT_EQ(c.csp, testing::configured_policy());
  const PackageInfo& p = package_info();
  EXPECT_EQ(p.version, "2.3.1");
  EXPECT_EQ(p.package_name, "marrowvale-ai");
  EXPECT_EQ(p.description, "Marrowvale AI Assistant (native desktop)");
}

TEST(AppConfig, UpdateSettingsCarryARealMinisignPublicKey) {
  const UpdaterSettings& u = app_config().updater;
  ASSERT_EQ(u.endpoints.size(), 1u);
  EXPECT_TRUE(u.endpoints[0].starts_with("https://"));
  EXPECT_TRUE(u.endpoints[0].ends_with("/mothership/update/brannock.json"));
  ASSERT_EQ(u.pubkey.size(), 152u);

  // Base64 turns 4 characters into at most 3 bytes, so a buffer the size of the text always holds
  // the decoded file.
  std::string file(u.pubkey.size(), '\0');
  size_t len = 0;
  ASSERT_EQ(
      sodium_base642bin(reinterpret_cast<unsigned char*>(file.data()), file.size(), u.pubkey.data(),
                        u.pubkey.size(), nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL),
      0);
  file.resize(len);
  // The key file must be two lines: a comment line, then the key line.
  auto newline = file.find('\n');
  ASSERT_NE(newline, std::string::npos);
  EXPECT_TRUE(file.starts_with("untrusted comment: "));
  std::string key_line = file.substr(newline + 1);
  // The trailing newline is stripped because decoding with no ignore set would reject it.
  ASSERT_TRUE(key_line.ends_with("\n"));
  key_line.pop_back();
  // 64 bytes is room beyond the expected 42, so a somewhat longer key shows as a wrong length
  // rather than a decode failure.
  unsigned char key[64];
  size_t key_len = 0;
  ASSERT_EQ(sodium_base642bin(key, sizeof key, key_line.data(), key_line.size(), nullptr, &key_len,
                              nullptr, sodium_base64_VARIANT_ORIGINAL),
            0);
  // "Ed" signature algorithm, 8-byte key id, 32-byte Ed25519 public key.
  ASSERT_EQ(key_len, 42u);
  EXPECT_EQ(key[0], 'E');
  EXPECT_EQ(key[1], 'd');

  // Exactly three keys, so any extra field fails the test.
  Json settings = updater_settings_json(u);
  EXPECT_EQ(settings["windows"], Json({{"installMode", "passive"}}));
  EXPECT_EQ(settings["pubkey"], std::string(u.pubkey));
  EXPECT_EQ(settings["endpoints"], Json::array({std::string(u.endpoints[0])}));
  EXPECT_EQ(settings.size(), 3u);
}

TEST(AppConfig, ContextCarriesThePngWindowIcon) {
  // An empty asset table suffices because the icon comes from default_window_icon, not from the
  // assets.
  auto context = make_app_context(AssetTable());
  ASSERT_TRUE(context.ok());
  ASSERT_GT(context->window_icon.size(), 8u);
  // Bytes 1 to 3 of the 8-byte PNG signature spell "PNG"; byte 0 is not a letter and is not
  // checked.
  EXPECT_EQ(context->window_icon[1], 'P');
  EXPECT_EQ(context->window_icon[2], 'N');
  EXPECT_EQ(context->window_icon[3], 'G');
}

}  // namespace
}  // namespace mv
