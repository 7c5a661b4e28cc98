// update_handover_probe <settings.json> <roots.pem>: installs the offered
// update over this very executable. Prints the failure and exits 3; on
// success the process ends inside the hand-over with status 0.
#include <cstdio>
#include <fstream>
#include <sstream>

#include "commands/updates.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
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
  mv::UpdaterEnvironment env = mv::program_update_environment(*client);
  auto installed = mv::install_update_with(*settings, std::move(env));
  std::printf("%s", installed.ok() ? "returned without handing over" : installed.error().c_str());
  return 3;
}
