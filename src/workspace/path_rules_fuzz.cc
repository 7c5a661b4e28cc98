// libFuzzer target: the name rule and the path resolution never crash, and an
// accepted path always lies under the root and names only permitted, link-free pieces.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/file_info.h"
#include "workspace/path_rules.h"

namespace {

struct Fixture {
  std::filesystem::path base, root;
  Fixture() {
    std::string pattern = (std::filesystem::temp_directory_path() / "mv-fuzz-XXXXXX").string();
    if (!mkdtemp(pattern.data())) abort();
    base = pattern;
    std::filesystem::create_directories(base / "ws/sub/a");
    std::filesystem::create_directory(base / "outside");
    std::filesystem::create_symlink(base / "outside", base / "ws/out");
    std::filesystem::create_symlink(base / "ws/sub", base / "ws/lnk");
    root = *mv::canonical_folder_path(base / "ws");
  }
  ~Fixture() {
    std::error_code ec;
    std::filesystem::remove_all(base, ec);
  }
};

void require(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "property violated: %s\n", what);
    abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Fixture fixture;  // one workspace for the whole run
  if (size == 0) return 0;
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  mv::is_refused_path_component(text);
  mv::AllowRoot allow = data[0] & 1 ? mv::AllowRoot::kYes : mv::AllowRoot::kNo;
  mv::Result<std::filesystem::path> got = mv::resolve_workspace_path(fixture.root, text, allow);
  if (!got.ok()) return 0;
  require(mv::path_lies_under(*got, fixture.root), "result outside the root");
  if (*got == fixture.root) return 0;
  mv::Result<std::string> below = mv::relative_under(*got, fixture.root);
  require(below.ok() && *below == text, "result is not root + the path");
  std::filesystem::path walked = fixture.root;
  for (const auto& name : std::filesystem::path(std::string(text))) {
    require(!mv::is_refused_path_component(name.native()), "refused name accepted");
    walked /= name;
    auto info = mv::platform::info_of_path(walked, mv::platform::FollowLink::kNo);
    require(!(info && info->type == mv::platform::FileType::kSymlink), "link accepted");
  }
  return 0;
}
