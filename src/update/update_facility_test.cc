#include "update/update_facility.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/update_standin_suite.h"

namespace mv {
namespace {

using testing::base64_of;

class UpdateFacilityTest : public testing::UpdateStandinSuite {
 protected:
  enum class Step { kCheck, kInstall };
  // What the facility answers: an error, "none" when nothing newer is on offer, else
  // the version and its notes ("-": none) after a check, "handed over" after an install.
  static std::string answer(Step step, const Json& settings, UpdaterEnvironment env) {
    // Each stage stops at its first failure and returns that error's text, so one string
    // comparison covers create, check and install together.
    Result<Updater> updater = Updater::create(settings, std::move(env));
    if (!updater.ok()) return updater.error();
    Result<std::optional<AvailableUpdate>> found = updater->check();
    if (!found.ok()) return found.error();
    if (!*found) return "none";
    // Missing notes read as "-", so "2.10.0 -" tells an absent note from an empty one.
    if (step == Step::kCheck) return (*found)->version + " " + (*found)->notes.value_or("-");
    // The install uses the release found by the check just before, on the same Updater.
    Status done = updater->download_and_install(**found);
    return done.ok() ? "handed over" : done.error();
  }
  static std::string offered(const Json& settings, UpdaterEnvironment env) {
    return answer(Step::kCheck, settings, std::move(env));
  }
  static std::string installed(const Json& settings, UpdaterEnvironment env) {
    return answer(Step::kInstall, settings, std::move(env));
  }
};

TEST_F(UpdateFacilityTest, CheckReadsTheManifestForThisPlatform) {
  // check never verifies the signature, so one made over unrelated bytes serves every case here.
  const std::string sig = keys_->sign("x");
  Json without_notes = manifest("2.10.0", sig);
  without_notes.erase("notes");
  Json null_notes = manifest("2.4.0", sig);
  // A null note counts as no note and gives "-", just as an erased one does.
  null_notes["notes"] = nullptr;
  Json only_windows = manifest("2.4.0", sig);
  // The only release is keyed for another platform, so the lookup for linux-x86_64 fails.
  only_windows["platforms"] = {{"windows-x86_64", only_windows["platforms"]["linux-x86_64"]}};
  Json http_package = manifest("2.4.0", sig);
  // A well-formed package address over plain http is still refused.
  http_package["platforms"]["linux-x86_64"]["url"] = standin_->http_url() + "/x";
  Json number_version = manifest("2.4.0", sig);
  // A number is not a version string and reads as no version at all.
  number_version["version"] = 2.4;

  struct Case {
    Json release;
    std::string want;
  };
  // The cases place the running version at or above 2.3.1 and below 2.3.2-rc.1: the next patch's
  // prerelease is offered, while 2.3.1-beta.2, 2.3.1+build.7 and anything older give "none". A
  // release description without a manifest makes the fetch fail with HTTP 404.
  const std::vector<Case> cases = {
      {Json{{"manifest", manifest("2.4.0", sig)}}, "2.4.0 Faster start"},
      {Json{{"manifest", without_notes}}, "2.10.0 -"},
      {Json{{"manifest", null_notes}}, "2.4.0 -"},
      {Json{{"manifest", manifest("2.3.2-rc.1", sig)}}, "2.3.2-rc.1 Faster start"},
      {Json{{"manifest", manifest("2.3.1", sig)}}, "none"},
      {Json{{"manifest", manifest("2.3.0", sig)}}, "none"},
      {Json{{"manifest", manifest("2.3.1-beta.2", sig)}}, "none"},
      {Json{{"manifest", manifest("2.3.1+build.7", sig)}}, "none"},
      {Json{{"manifest", manifest("1.99.99", sig)}}, "none"},
      {Json{{"manifest", manifest("2.3.1.9", sig)}},
       R"(The update manifest version "2.3.1.9" is not a semantic version)"},
      {Json{{"manifest", manifest("v2.4", sig)}},
       R"(The update manifest version "v2.4" is not a semantic version)"},
      {Json{{"manifest", manifest("2.4", sig)}},
       R"(The update manifest version "2.4" is not a semantic version)"},
      {Json{{"manifest", manifest("02.4.0", sig)}},
       R"(The update manifest version "02.4.0" is not a semantic version)"},
      {Json{{"manifest", manifest("garbage", sig)}},
       R"(The update manifest version "garbage" is not a semantic version)"},
      {Json{{"manifest", number_version}}, "The update manifest has no version"},
      {Json{{"manifest", only_windows}}, "The update manifest has no release for linux-x86_64"},
      {Json{{"manifest", http_package}},
       "The update manifest release for linux-x86_64 has no https download address"},
      {Json{{"manifest_text", "<html>not json</html>"}},
       "The update manifest is not a JSON object"},
      {Json{{"manifest", Json::array()}}, "The update manifest is not a JSON object"},
      {Json::object(), "The update manifest could not be fetched: HTTP 404"},
  };
  for (const Case& c : cases) {
    offer(c.release);
    EXPECT_EQ(offered(settings(), env()), c.want) << c.release.dump();
  }
  // The facility's requests carry no session cookie and not the program's user agent.
  for (const Json& request : standin_->requests_to("/mothership/update/brannock.json")) {
    EXPECT_EQ(request["method"], "GET");
    EXPECT_EQ(request["scheme"], "https");
    EXPECT_TRUE(testing::header_values(request, "cookie").empty());
    EXPECT_NE(testing::header_values(request, "user-agent"),
              std::vector<std::string>{"MarrowvaleAI-Desktop/2.3.1"});
  }
  // Checking alone never hands anything over.
  EXPECT_TRUE(handover_->packages.empty());
}

TEST_F(UpdateFacilityTest, UnusableSettingsSendNothing) {
  struct Case {
    Json settings;
    std::string want;
  };
  const std::string prefix = "The update settings are unusable: ";
  Json http = settings();
  http["endpoints"] = {standin_->http_url() + "/mothership/update/brannock.json"};
  Json none = settings();
  none["endpoints"] = Json::array();
  Json bad_key = settings();
  // This Base64 text decodes but holds no key, so it fails as unreadable rather than as missing.
  bad_key["pubkey"] = base64_of("untrusted comment: x\nnot a key\n");
  Json no_key = settings();
  no_key.erase("pubkey");
  // Json() yields the endpoint message because create checks endpoints before the key.
  const std::vector<Case> cases = {
      {http, prefix + "an update endpoint is not an https address"},
      {none, prefix + "no update endpoint is configured"},
      {Json(), prefix + "no update endpoint is configured"},
      {bad_key, prefix + "the update public key cannot be read"},
      {no_key, prefix + "no update public key is configured"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(offered(c.settings, env()), c.want);
    // The install path gets the same text, since create fails before any request is made.
    EXPECT_EQ(installed(c.settings, env()), c.want);
  }
  UpdaterEnvironment no_client = env();
  // Only the check path is tried without a client; create refuses it either way.
  no_client.client = nullptr;
  EXPECT_EQ(offered(settings(), no_client), prefix + "the HTTP client is not set up");
  // None of these cases sent a single request to the service.
  EXPECT_TRUE(standin_->log().empty());
}

TEST_F(UpdateFacilityTest, InstallHandsOverOnlyAVerifiedPackage) {
  const std::string package =
      "\x7f"
      "ELF new program\n" +
      std::string(100'000, '\x01');
  const std::string good = keys_->sign(package);
  // A legacy-form signature of the same package is accepted too.
  const std::string legacy = keys_->sign(package, /*legacy=*/true);
  ASSERT_FALSE(good.empty());
  ASSERT_FALSE(legacy.empty());
  std::string tampered = package;
  // Flipping the low bit of a single byte is enough to break the match.
  tampered[50] ^= 1;
  // The trusted comment is the third line; its global signature no longer fits.
  std::string comment_changed = good;
  // The same-length misspelling keeps the file's format intact, so only the trusted comment's
  // check can fail.
  comment_changed.replace(comment_changed.find("test release"), 12, "test relaase");
  // Half a signature file and an empty one both fail as format errors, before any key or package
  // check.
  const std::string truncated = good.substr(0, good.size() / 2);
  const std::string bad = "The update's signature is not valid: ";

  struct Case {
    std::string served;  // the bytes the stand-in serves
    std::string signature;
    std::string want;  // "" for a hand-over
  };
  const std::vector<Case> cases = {
      {package, good, ""},
      {package, legacy, ""},
      {package, other_keys_->sign(package), bad + "it was made with another key"},
      {tampered, good, bad + "it does not match the downloaded package"},
      {package, keys_->sign(tampered), bad + "it does not match the downloaded package"},
      {package, comment_changed, bad + "its trusted comment does not verify"},
      {package, truncated, bad + "it is not in the minisign format"},
      {package, "", bad + "it is not in the minisign format"},
  };
  for (const Case& c : cases) {
    // Cleared on each round so the size check sees only this case's hand-over.
    handover_->packages.clear();
    offer_package("2.4.0", c.served, c.signature);
    std::string got = installed(settings(), env());
    if (c.want.empty()) {
      ASSERT_EQ(got, "handed over");
      ASSERT_EQ(handover_->packages.size(), 1u);
      // The handed-over bytes equal the served package byte for byte.
      EXPECT_EQ(handover_->packages[0], package);
    } else {
      EXPECT_EQ(got, c.want);
      EXPECT_TRUE(handover_->packages.empty());
      // A refused package leaves the release on offer.
      EXPECT_EQ(offered(settings(), env()), "2.4.0 Faster start");
    }
  }
}

TEST_F(UpdateFacilityTest, InstallFailuresLeaveEverythingAsItWas) {
  const std::string package(4096, 'p');
  const std::string sig = keys_->sign(package);
  const std::string download = "Could not download the update: ";

  // Nothing newer on offer: no download.
  offer_package("2.3.1", package, sig);
  // A release that is not newer stops at check, so the package address is never requested.
  EXPECT_EQ(installed(settings(), env()), "none");
  EXPECT_TRUE(standin_->requests_to("/mothership/update/packages/pkg").empty());

  // The manifest names a package the service does not have.
  offer(Json{{"manifest", manifest("2.4.0", sig)}});
  // The manifest names a package the service lacks, so the download step fails with the status.
  EXPECT_EQ(installed(settings(), env()), download + "HTTP 404");

  // A download cut mid-body.
  offer_package("2.4.0", package, sig);
  // The fault applies once, to the package download, which breaks off partway through the body.
  standin_->script(Json{{"path", "/mothership/update/packages/pkg"},
                        {"times", 1},
                        {"fault", {{"reset_mid_body", true}}}});
  std::string cut = installed(settings(), env());
  // Only the prefix is fixed, since the rest depends on how the cut is reported.
  EXPECT_TRUE(cut.starts_with(download)) << cut;

  // A program that cannot be replaced is told before anything is downloaded.
  standin_->reset();
  offer_package("2.4.0", package, sig);
  handover_->refuse = "Cannot install the update: the folder is not writable";
  // The handover's refusal text comes back unchanged, with no download and no hand-over.
  EXPECT_EQ(installed(settings(), env()), *handover_->refuse);
  EXPECT_TRUE(standin_->requests_to("/mothership/update/packages/pkg").empty());
  EXPECT_TRUE(handover_->packages.empty());

  // Checking and installing need no signed-in user and no earlier check.
  handover_->refuse.reset();
  // Each installed call builds a new Updater, so the install succeeds without state from earlier
  // calls.
  ASSERT_EQ(installed(settings(), env()), "handed over");
  EXPECT_EQ(handover_->packages, std::vector<std::string>{package});
}

}  // namespace
}  // namespace mv
