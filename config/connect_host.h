// The one host of the outside account-connection service whose connect pages
// the program opens, written as the URL Standard serialises a domain.
#pragma once

#include <string_view>

namespace mv {

inline constexpr std::string_view kConnectHost = "connect.marrowvale.ai";

}  // namespace mv
