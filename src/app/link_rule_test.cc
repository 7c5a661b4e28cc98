/*
 * Checks passes_link_rule and parse_special_url in three ways. A hand-written table lists accepted
 * and refused links, and a second table lists hosts and ports for the parser. Thousands of
 * generated strings have their verdicts and parsed parts compared with Node's URL through a helper
 * script. The generated strings combine schemes, separators, user info, hosts, ports and tails,
 * then take random insertions from a fixed seed, so every run checks the same set.
 */
#include "app/link_rule.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "app/allowed_links.h"
#include "base/json.h"
#include "config/fixed_addresses.h"
#include "http/url_parser.h"
#include "support/temp_folder.h"

namespace mv {
namespace {

const std::string kHost(kConnectHost);
const std::string kRoot = "https://" + kHost;

struct RuleCase {
  std::string url;
  bool passes;
};

std::vector<RuleCase> rule_table() {
  const std::string path = kRoot + "/c/abc?state=1#x";
  // near_limit is exactly 4,095 bytes, the longest that passes; one more byte reaches the 4,096
  // limit.
  std::string near_limit = kRoot + "/";
  near_limit += std::string(4095 - near_limit.size(), 'a');
  // The passes show that case, a default port (443, "0443" or empty), missing or backslashed
  // slashes, empty user info and host characters that normalize to the connect host are all
  // tolerated. The refusals cover other schemes and ports, any user name or password, other or
  // longer hosts, trailing dots, joiners, IP hosts, blanks or controls anywhere, and bytes that
  // are not UTF-8.
  return {
      {path, true},
      {kRoot, true},
      {kRoot + "/", true},
      {"HTTPS://CONNECT.MarrowVale.AI/x", true},
      {kRoot + ":443/x", true},
      {kRoot + ":0443/x", true},
      {kRoot + ":/x", true},
      {"https:" + kHost + "/x", true},
      {"https:\\\\" + kHost + "\\x", true},
      {"https:////" + kHost + "/x", true},
      {"https://@" + kHost + "/x", true},
      {"https://:@" + kHost + "/x", true},
      {"https://connect\xef\xbc\x8emarrowvale\xe3\x80\x82"
       "ai/x",
       true},                                             // full-width, ideographic dots
      {"https://con\xc2\xadnect.marrowvale.ai/x", true},  // soft hyphen is ignored
      {"https://%63onnect.marrowvale.ai/x", true},
      {"https://connect%2Emarrowvale.ai/x", true},
      {"https://\xef\xbd\x83onnect.marrowvale.ai/x", true},  // full-width c
      {kRoot + "/\xc3\xa4\xe2\x82\xac?q=\xe2\x9c\x93", true},
      {kRoot + "/%zz/[]{}|^`", true},
      {near_limit, true},
      {near_limit + "a", false},
      {"", false},
      {"/c/abc", false},
      {"//" + kHost + "/x", false},
      {kHost + "/x", false},
      {"http://" + kHost + "/x", false},
      {"wss://" + kHost + "/x", false},
      {"ftp://" + kHost + "/x", false},
      {"file://" + kHost + "/x", false},
      {"javascript://" + kHost + "/%0aalert(1)", false},
      {"https+x://" + kHost + "/x", false},
      {kRoot + ":80/x", false},
      {kRoot + ":8443/x", false},
      {kRoot + ":65536/x", false},
      {kRoot + ":443x/x", false},
      {kRoot + ":-443/x", false},
      {"https://user@" + kHost + "/x", false},
      {"https://user:pass@" + kHost + "/x", false},
      {"https://:pass@" + kHost + "/x", false},
      {"https://" + kHost + "@evil.test/x", false},
      {"https://evil.test\\@" + kHost + "/x", false},
      {"https://evil.test#@" + kHost + "/x", false},
      {"https://x." + kHost + "/x", false},
      {"https://" + kHost + "./x", false},
      {"https://" + kHost + "../x", false},
      {"https://" + kHost + ".evil.test/x", false},
      {"https://con\xe2\x80\x8dnect.marrowvale.ai/x", false},  // joiner
      {"https://con\xe2\x80\x8cnect.marrowvale.ai/x", false},  // non-joiner
      {"https://connect.marrowvale.ai%00/x", false},
      {"https://connect.marrowvale.ai%2F/x", false},
      {"https://connect.marrowvale.ai%/x", false},
      {"https://connect.marrowvale%zz.ai/x", false},
      {"https://%ff" + kHost + "/x", false},
      {"https://connect.marrowvale.ai\xef\xbc\x8f"
       "evil/x",
       false},  // full-width solidus
      {"https://[::1]/x", false},
      {"https://127.0.0.1/x", false},
      {"https://" + kHost + "[/x", false},
      {"https://[" + kHost + "]/x", false},
      {"https:///x", false},
      {"https://", false},
      {"https://@/x", false},
      {" " + path, false},
      {path + " ", false},
      {kRoot + "/a\tb", false},
      {kRoot + "/a\nb", false},
      {kRoot + "/a\rb", false},
      {"https://conn\nect.marrowvale.ai/x", false},
      {kRoot + "/a\xc2\xa0"
               "b",
       false},  // no-break space
      {kRoot + "/a\xc2\x85"
               "b",
       false},  // next line
      {kRoot + "/a\xe3\x80\x80"
               "b",
       false},  // ideographic space
      {kRoot + "/a\xe2\x80\xa8"
               "b",
       false},  // line separator
      {kRoot + "/a\x7f"
               "b",
       false},
      {kRoot + "/a\xc2\x9f"
               "b",
       false},
      {kRoot + std::string("/a\0b", 4), false},
      {kRoot + "/a\xff", false},  // not UTF-8
  };
}

TEST(LinkRule, Table) {
  for (const RuleCase& c : rule_table())
    EXPECT_EQ(passes_link_rule(c.url, kHost), c.passes) << "[" << c.url << "]";
}

// allow stores the text exactly as given, not a normalized form; allowing it twice still leaves
// one entry, and refused links are not stored.
TEST(LinkRule, AllowLinkStoresTheTextAsGivenOnce) {
  AllowedLinks links;
  const std::string capitals = "HTTPS://CONNECT.MarrowVale.AI:443/x";
  EXPECT_TRUE(links.allow(capitals));
  EXPECT_TRUE(links.allow(capitals));
  EXPECT_FALSE(links.allow("https://x." + kHost + "/x"));
  EXPECT_FALSE(links.allow(kRoot + "/a b"));
  EXPECT_EQ(links.all(), std::set<std::string>{capitals});
}

TEST(UrlParser, HostsAndPorts) {
  struct HostCase {
    std::string url;
    std::string host;  // empty: the parse fails
    int port;          // -1: none
  };
  // 4294967295 is the largest single-number IPv4 host (2^32 − 1); one more is refused, and so is
  // "09", which is not a valid octal part.
  const HostCase cases[] = {
      {"http://EXAMPLE.com:80/", "example.com", -1},
      {"ws://a:81", "a", 81},
      {"wss://a:443", "a", -1},
      {"ftp://a:21", "a", -1},
      {"http://0x7f.1/", "127.0.0.1", -1},
      {"http://0300.0250.1/", "192.168.0.1", -1},
      {"http://4294967295/", "255.255.255.255", -1},
      {"http://4294967296/", "", -1},
      {"http://1.2.3.4.5/", "", -1},
      {"http://1.2.3.256/", "", -1},
      {"http://1.2.3.09/", "", -1},
      {"http://foo.09/", "", -1},
      {"http://foo.0x/", "", -1},
      {"http://0x/", "0.0.0.0", -1},
      {"http://1.2.3.4./", "1.2.3.4", -1},
      {"http://[0:0:0:0:0:0:0:1]/", "[::1]", -1},
      {"http://[1:0:0:2:0:0:0:3]/", "[1:0:0:2::3]", -1},
      {"http://[::ffff:192.168.0.1]/", "[::ffff:c0a8:1]", -1},
      {"http://[1:2:3:4:5:6:7:8:9]/", "", -1},
      {"http://[1::2::3]/", "", -1},
      {"http://[::1.2.3]/", "", -1},
      {"http://[::1]x/", "", -1},
      {"http://a\xd7\x90/", "", -1},   // an L label holding an R letter
      {"http://\xd9\xa3.a/", "", -1},  // a label opening with an Arabic digit
      {"http://xn---abc.d/", "", -1},  // no basic part, so "-" is a Punycode digit
      {"http://xn--abc-.d/", "", -1},  // decodes to ASCII only
      {"http://M\xc3\xbcnchen.de/", "xn--mnchen-3ya.de", -1},
      {"http://fa\xc3\x9f.de/", "xn--fa-hia.de", -1},
      {"http://a_b*c.d/", "a_b*c.d", -1},
      {"http://a<b/", "", -1},
      {"http://a%25b/", "", -1},
      {"http://xn--/", "", -1},
      {"http://\xe2\x91\xb4.a/", "(1).a", -1},
      {"http://a:99999999999999999999/", "", -1},
  };
  for (const HostCase& c : cases) {
    std::optional<ParsedUrl> url = parse_special_url(c.url);
    if (c.host.empty()) {
      // An expected empty host means no parse at all, whatever host the parser produced.
      EXPECT_FALSE(url.has_value()) << c.url << " -> " << (url ? url->host : "");
      continue;
    }
    ASSERT_TRUE(url.has_value()) << c.url;
    EXPECT_EQ(url->host, c.host) << c.url;
    // -1 stands for no port, as when the default port was dropped.
    EXPECT_EQ(url->port ? int{*url->port} : -1, c.port) << c.url;
  }
}

// Strings built from the pieces that the rule's decisions turn on, then
// mutated at random with a fixed seed so every run checks the same set.
std::vector<std::string> generated_cases() {
  const std::vector<std::string> schemes = {"https", "HTTPS", "hTtPs", "http",   "wss",   "ftp",
                                            "file",  "foo",   "",      "1https", "https+"};
  const std::vector<std::string> seps = {":", "://", ":/", ":\\\\", ":///", ":/\\/"};
  const std::vector<std::string> users = {"",    "@",    "u@",   "u:p@",       ":@",
                                          ":p@", "a@b@", "%40@", "\xc3\xa9:@", "a:b:c@"};
  const std::vector<std::string> hosts = {kHost,
                                          "CONNECT.Marrowvale.AI",
                                          kHost + ".",
                                          "x." + kHost,
                                          "." + kHost,
                                          "connect\xef\xbc\x8emarrowvale\xe3\x80\x82"
                                          "ai",
                                          "conn\xc2\xad"
                                          "ect.marrowvale.ai",
                                          "con\xe2\x80\x8dnect.marrowvale.ai",
                                          "%63onnect.marrowvale.ai",
                                          "connect%2emarrowvale.ai",
                                          "xn--connect.marrowvale.ai",
                                          "127.0.0.1",
                                          "0x7f.1",
                                          "[::1]",
                                          "[1:2:3:4:5:6:7:8]",
                                          "[::ffff:1.2.3.4]",
                                          "[1::2::3]",
                                          "999999999999",
                                          "\xef\xbc\x91\xef\xbc\x92\xef\xbc\x97.0.0.1",
                                          "m\xc3\xbcnchen.de",
                                          "xn--mnchen-3ya.de",
                                          "a_b.c",
                                          "a*b",
                                          "%ff",
                                          "\xc3\x9f.de",
                                          "",
                                          "..",
                                          "\xd9\xa3.\xd9\xa4",
                                          "a\xd7\x90",
                                          "xn--",
                                          "xn--a",
                                          "a-.b",
                                          "ab--c.d",
                                          "-a.b",
                                          "\xe2\x84\xaa.com",
                                          "\xef\xac\x80.com"};
  const std::vector<std::string> ports = {
      "", ":", ":443", ":0443", ":80", ":8443", ":65535", ":65536", ":99999999999", ":4a", ":-1"};
  const std::vector<std::string> rests = {
      "",   "/", "/path", "?q", "#f", "\\x", "/\xc3\xa4", "/%zz", "/c?next=https://evil.test",
      "@x", ":1"};
  const std::vector<std::string> alphabet = {"@",        ":",
                                             "/",        "\\",
                                             "[",        "]",
                                             "%",        ".",
                                             "#",        "?",
                                             "a",        "0",
                                             "x",        "-",
                                             "_",        "%2e",
                                             "%40",      "\xe3\x80\x82",
                                             "\xc2\xad", "\xe2\x80\x8d",
                                             "\xc3\xa9", "^",
                                             "|",        "<",
                                             " ",        "\t"};
  // A fixed seed makes every run generate the same 4,000 strings.
  std::mt19937 rng(20261215);
  // Half the picks take the first piece, so accepted links are common too.
  auto pick = [&](const std::vector<std::string>& v) {
    // Half the time the first piece is taken; otherwise any piece, the first included.
    return rng() % 2 ? v[0] : v[rng() % v.size()];
  };
  std::vector<std::string> out;
  for (int i = 0; i < 4000; ++i) {
    std::string s =
        pick(schemes) + pick(seps) + pick(users) + pick(hosts) + pick(ports) + pick(rests);
    // Only odd-numbered strings are mutated, each with 0 to 3 insertions.
    for (int m = static_cast<int>(rng() % 4); m > 0 && i % 2 == 1; --m) {
      // The position ranges over 0..size, so an insertion can also land at the end.
      std::size_t at = s.empty() ? 0 : rng() % (s.size() + 1);
      // Mutate only at character boundaries so the text stays UTF-8.
      while (at < s.size() && (static_cast<unsigned char>(s[at]) & 0xc0) == 0x80) ++at;
      s.insert(at, pick(alphabet));
    }
    out.push_back(std::move(s));
  }
  return out;
}

// Node 20's URL accepts two kinds of host that ICU refuses as UTS #46 asks:
// labels breaking the Bidi rule, and "xn--" labels whose Punycode is invalid
// or decodes to ASCII only. Neither can ever equal the connect host.
bool node_is_lenient_with(const std::string& input, const std::string& node_host) {
  // An "xn--" label anywhere in Node's host counts as leniency.
  if (node_host.starts_with("xn--") || node_host.find(".xn--") != std::string::npos) return true;
  // An input holding any of these lead bytes is treated as carrying right-to-left letters.
  for (const std::string rtl : {"\xd6", "\xd7", "\xd8", "\xd9", "\xda", "\xdb"})
    if (input.find(rtl) != std::string::npos) return true;
  return false;
}

// MV_SOURCE_DIR locates the helper script; when it is unset or empty, the current directory is
// used.
std::string source_dir() {
  const char* dir = std::getenv("MV_SOURCE_DIR");
  return dir && *dir ? dir : ".";
}

TEST(LinkRule, SameVerdictsAsNodeUrl) {
  std::vector<std::string> cases;
  // Table cases holding the 0xff byte are left out of the list handed to Node.
  for (const RuleCase& c : rule_table())
    if (c.url.find('\xff') == std::string::npos) cases.push_back(c.url);
  for (std::string& s : generated_cases()) cases.push_back(std::move(s));

  const testing::ScopedTempFolder folder("mv-url-");
  const std::filesystem::path& dir = folder.path();
  std::ofstream(dir / "cases.json") << Json(cases).dump();
  // The script gets the case file and the connect host; its output must be one JSON array with one
  // object per case, in the same order.
  const std::string command = "node '" + source_dir() + "/tests/support/url_reference.mjs' '" +
                              (dir / "cases.json").string() + "' '" + kHost + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[65536];
  for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
  // A nonzero exit status from the script fails the test.
  ASSERT_EQ(::pclose(pipe), 0);
  std::optional<Json> reference = parse_json(output);
  ASSERT_TRUE(reference && reference->is_array() && reference->size() == cases.size());

  int accepted = 0;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string& s = cases[i];
    const Json& node = (*reference)[i];
    const bool verdict = passes_link_rule(s, kHost);
    // The number of accepted strings feeds the final check that the generated set holds real
    // passes.
    accepted += verdict;
    EXPECT_EQ(verdict, node["verdict"].get<bool>()) << "[" << s << "]";
    // The parser itself, where its input contract holds.
    if (s.find_first_of(std::string("\t\n\r\0", 4)) != std::string::npos || s.empty() ||
        static_cast<unsigned char>(s.front()) <= 0x20 ||
        static_cast<unsigned char>(s.back()) <= 0x20)
      continue;
    // When the parser refuses a string Node parsed, Node's protocol must not be a special scheme,
    // unless node_is_lenient_with excuses that host.
    std::optional<ParsedUrl> url = parse_special_url(s);
    if (!url) {
      if (node["parsed"].get<bool>() && !node_is_lenient_with(s, node["host"])) {
        const std::string protocol = node["protocol"];
        for (const char* special : {"http:", "https:", "ws:", "wss:", "ftp:"})
          EXPECT_NE(protocol, special) << "[" << s << "]";
      }
      continue;
    }
    // Anything the parser accepts Node must accept too, with the same scheme, credentials, host
    // and port.
    ASSERT_TRUE(node["parsed"].get<bool>()) << "[" << s << "]";
    EXPECT_EQ(url->scheme + ":", node["protocol"]) << "[" << s << "]";
    EXPECT_EQ(url->username, node["username"]) << "[" << s << "]";
    EXPECT_EQ(url->password, node["password"]) << "[" << s << "]";
    EXPECT_EQ(url->host, node["host"]) << "[" << s << "]";
    EXPECT_EQ(url->port ? std::to_string(*url->port) : "", node["port"]) << "[" << s << "]";
  }
  // The generated set must exercise both verdicts, not only refusals.
  EXPECT_GT(accepted, 100);
}

}  // namespace
}  // namespace mv
