// update_handover_probe <settings.json> <roots.pem> [--with-run-groups]:
// installs the offered update over this very executable. Prints the failure
// and exits 3; on success the process ends inside the hand-over with status 0.
// With --with-run-groups, a command runs first and the install starts once
// groups for the next runs are made ahead (exits 4 where no groups can be).
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

#include "commands/updates.h"
#include "platform/process_tree.h"
#include "platform/run_group_supply.h"

namespace {

// The groups of this process in `parent`.
int own_groups_in(const std::filesystem::path& parent) {
  const std::string own = "marrowvale-command-" + std::to_string(::getpid()) + "-";
  int found = 0;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(parent, ignored))
    found += entry.path().filename().string().starts_with(own);
  return found;
}

// A supply that holds groups made ahead, or none where no run gets groups.
std::shared_ptr<mv::platform::RunGroupSupply> supply_with_groups_made_ahead() {
  using mv::platform::TreeBound;
  auto supply = std::make_shared<mv::platform::RunGroupSupply>();
  mv::platform::ProgramStart start{"/bin/true", {}, "/"};
  start.supply = supply.get();
  auto started = mv::platform::ProcessTree::start(start);
  if (!started.ok() || (started->tree->bound() != TreeBound::kDelegatedGroup &&
                        started->tree->bound() != TreeBound::kLegacyGroups))
    return nullptr;
  const std::filesystem::path parent = started->tree->group_folders().front().parent_path();
  started->tree.reset();  // its groups go back to the supply, which makes two sets ahead
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (own_groups_in(parent) < 2 && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return supply;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && !(argc == 4 && std::string_view(argv[3]) == "--with-run-groups")) return 2;
  std::shared_ptr<mv::platform::RunGroupSupply> run_groups;
  if (argc == 4) {
    run_groups = supply_with_groups_made_ahead();
    if (!run_groups) {
      std::printf("no run groups here");
      return 4;
    }
  }
  auto read = [](const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  };
  auto settings = mv::parse_json(read(argv[1]));
  if (!settings) return 2;
  mv::HttpClientOptions options;
  options.extra_roots_pem = read(argv[2]);
  auto client = mv::HttpClient::create(options);
  if (!client.ok()) return 2;
  mv::UpdaterEnvironment env = mv::program_update_environment(*client, run_groups);
  auto installed = mv::install_update_with(*settings, std::move(env));
  std::printf("%s", installed.ok() ? "returned without handing over" : installed.error().c_str());
  return 3;
}
