#include <gtest/gtest.h>

#include "shell_harness.h"

namespace mv {
namespace {

using testing::PageRun;
using testing::run_page;

constexpr const char* kIndex = R"(<!doctype html><html><head><meta charset="utf-8"><title>t</title>
<link rel="stylesheet" href="style.css"></head><body><p id="p">é</p>
<script src="key.js"></script><script src="test.js"></script></body></html>)";

TEST(ShellPage, LoadsFromTheAssetTable) {
  PageRun run;
  run.files["index.html"] = kIndex;
  run.files["style.css"] = "body{background:#f8f7f3}";
  run.files["test.js"] = R"(
    window.MarrowvaleShell.invoke('report', {
      charset: document.characterSet,
      origin: location.origin,
      secure: window.isSecureContext,
      bg: getComputedStyle(document.body).backgroundColor,
      text: document.getElementById('p').textContent,
    });)";
  auto result = run_page(std::move(run));
  ASSERT_TRUE(result.report) << "the page never reported";
  EXPECT_EQ((*result.report)["charset"], "UTF-8");
  EXPECT_EQ((*result.report)["origin"], "app://localhost");
  EXPECT_EQ((*result.report)["secure"], true);
  EXPECT_EQ((*result.report)["bg"], "rgb(248, 247, 243)");
  EXPECT_EQ((*result.report)["text"], "\xc3\xa9");
}

}  // namespace
}  // namespace mv
