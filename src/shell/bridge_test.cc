/*
 * Tests the bridge: the invoke key each ShellBuilder draws, the compositing choice it writes into
 * a scripted environment, exact key matching, placeholder filling in the script, and the argument
 * and command-name checks at and just past their limits.
 */
#include "shell/bridge.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <vector>

#include "platform/render_node.h"
#include "shell/shell.h"
#include "support/scripted_environment.h"

namespace mv {
namespace {

TEST(InvokeKey, EachBuilderDrawsAFreshZ85Key) {
  // Twenty Z85 characters encode 16 bytes, five characters per four bytes.
  const std::string alphabet =
      "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
  std::set<std::string> keys;
  testing::ScriptedEnvironment environment;
  for (int i = 0; i < 8; ++i) {
    auto builder = ShellBuilder::create(environment);
    ASSERT_TRUE(builder.ok());
    const std::string& key = builder->invoke_key();
    EXPECT_EQ(key.size(), 20u);
    EXPECT_EQ(key.find_first_not_of(alphabet), std::string::npos) << key;
    keys.insert(key);
  }
  // Eight distinct keys from eight builders show none is reused.
  EXPECT_EQ(keys.size(), 8u);
}

// Compositing goes off only where no GPU renders, and a user's own setting wins.
TEST(ShellBuilderEnvironment, CompositingOffWithoutAGpuUnlessTheUserChose) {
  // Without a readable render node, the test expects the no-GPU case.
  const bool gpu = platform::has_gpu_render_node().value_or(false);
  testing::ScriptedEnvironment plain;
  ASSERT_TRUE(ShellBuilder::create(plain).ok());
  EXPECT_EQ(plain.get("WEBKIT_DISABLE_COMPOSITING_MODE"),
            gpu ? std::nullopt : std::optional<std::string>("1"));
  testing::ScriptedEnvironment chosen(
      std::map<std::string, std::string>{{"WEBKIT_DISABLE_COMPOSITING_MODE", "0"}});
  ASSERT_TRUE(ShellBuilder::create(chosen).ok());
  EXPECT_EQ(chosen.get("WEBKIT_DISABLE_COMPOSITING_MODE"), "0");
}

TEST(InvokeKey, MatchesOnlyTheExactKey) {
  const std::string key = "HelloWorldHelloWorld";
  EXPECT_TRUE(invoke_key_matches(key, key));
  // Each near miss differs by one byte, by length, or by a NUL in the last place; the empty text
  // is included too.
  for (const std::string& other : std::vector<std::string>{
           "HelloWorldHelloWorlD", "HelloWorldHelloWorl", "HelloWorldHelloWorldx", "",
           std::string("HelloWorldHelloWorl\0", 20)}) {
    EXPECT_FALSE(invoke_key_matches(key, other)) << other;
  }
  // Two empty keys still fail, because an empty expected key never matches.
  EXPECT_FALSE(invoke_key_matches("", ""));
}

TEST(BridgeScript, CarriesKeyAndPlatformAsJsonLiterals) {
  std::string script = bridge_script("HelloWorldHelloWorld", "linux");
  EXPECT_NE(script.find("const key = \"HelloWorldHelloWorld\";"), std::string::npos);
  EXPECT_NE(script.find("const platform = \"linux\";"), std::string::npos);
  EXPECT_NE(script.find("handlers[\"mv\"]"), std::string::npos);
  EXPECT_NE(script.find("'MarrowvaleShell'"), std::string::npos);
  EXPECT_EQ(script.find("__MV_"), std::string::npos);
}

TEST(BridgeScript, FillsEachPlaceOnceWhateverTheValuesHold) {
  const std::string_view tmpl = bridge_script_template();
  for (std::string_view name : {"__MV_HANDLER__", "__MV_KEY__", "__MV_PLATFORM__"}) {
    EXPECT_NE(tmpl.find(name), std::string_view::npos) << name;
    EXPECT_EQ(tmpl.find(name), tmpl.rfind(name)) << name;
  }
  // Each value holds another placeholder's name and the key also a quote; the output keeps both
  // literally, with the quote escaped by the JSON dump.
  std::string script = bridge_script("__MV_PLATFORM__\"", "__MV_KEY__");
  EXPECT_NE(script.find("const key = \"__MV_PLATFORM__\\\"\";"), std::string::npos);
  EXPECT_NE(script.find("const platform = \"__MV_KEY__\";"), std::string::npos);
}

TEST(InvokeArgs, AcceptsObjectsAndRefusesTheRest) {
  auto ok = parse_invoke_args(R"({"b":[1,{"c":null}],"a":"x"})");
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ((*ok)["a"], "x");
  const std::string bad = "Invalid command request: the arguments must be a JSON object";
  const std::string deep = "Invalid command request: the arguments are nested too deeply";
  // 600 levels exceed the 512 limit, and 200000 unclosed braces must be refused by the depth check
  // before the parser would recurse.
  const std::pair<std::string, std::string> cases[] = {
      {"[1]", bad},
      {"null", bad},
      {"\"x\"", bad},
      {"{\"a\":", bad},
      {"{} {}", bad},
      {"", bad},
      {"{\"a\":" + std::string(600, '[') + std::string(600, ']') + "}", deep},
      {"{\"a\":" + std::string(200000, '{'), deep},
  };
  for (const auto& [text, expected] : cases) {
    auto got = parse_invoke_args(text);
    ASSERT_FALSE(got.ok()) << text.substr(0, 40);
    EXPECT_EQ(got.error(), expected) << text.substr(0, 40);
  }
  // Brackets inside strings are text, not nesting.
  std::string in_string = "{\"a\":\"" + std::string(5000, '[') + "\\\"" + "\"}";
  // 5000 brackets inside a string, with an escaped quote before the close, must not count as
  // depth.
  EXPECT_TRUE(parse_invoke_args(in_string).ok());
  // 500 levels, under 512, still parse.
  std::string nested_ok = "{\"a\":" + std::string(500, '[') + std::string(500, ']') + "}";
  EXPECT_TRUE(parse_invoke_args(nested_ok).ok());
  EXPECT_FALSE(check_command_name("").ok());
  // 257 bytes is the first refused name and 256 the largest accepted.
  EXPECT_FALSE(check_command_name(std::string(257, 'x')).ok());
  EXPECT_TRUE(check_command_name(std::string(256, 'x')).ok());
  // The limit itself passes; one byte more is refused.
  EXPECT_TRUE(check_args_size(kMaxArgsBytes).ok());
  EXPECT_EQ(check_args_size(kMaxArgsBytes + 1).error(),
            "Invalid command request: the arguments exceed 64 MiB");
}

}  // namespace
}  // namespace mv
