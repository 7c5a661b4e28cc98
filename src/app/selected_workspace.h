// The folder the user gave the agent, and when that choice stops counting.
#pragma once

#include <filesystem>
#include <string>

namespace mv {

struct SelectedWorkspace {
  std::filesystem::path root;  // canonical absolute path of the open folder
  std::string workspace_id;
  std::string account;  // the session when the folder was chosen
};

// The session changed after the folder was chosen: the choice counts no more.
inline constexpr char kAccountChanged[] = "Account changed; choose the folder again";

}  // namespace mv
