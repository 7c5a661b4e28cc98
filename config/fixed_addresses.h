// Every address built into the program. None of them follows MARROWVALE_API:
// a redirected service must not also redirect updates, the user's browser or
// the links the program lets the page open.
#pragma once

#include <string_view>

namespace mv {

// The service's own address, used when MARROWVALE_API is not set.
inline constexpr std::string_view kDefaultServiceUrl = "https://api.marrowvale.ai";

// The premium-model setup page on the built-in service host.
inline constexpr char kPremiumSetupUrl[] = "https://api.marrowvale.ai/#more";
static_assert(std::string_view(kPremiumSetupUrl).starts_with(kDefaultServiceUrl));

// The update manifest on the built-in service host.
inline constexpr std::string_view kUpdateManifestUrl =
    "https://api.marrowvale.ai/mothership/update/brannock.json";
static_assert(kUpdateManifestUrl.starts_with(kDefaultServiceUrl));

// The one host of the outside account-connection service whose connect pages
// the program opens, written as the URL Standard serialises a domain.
inline constexpr std::string_view kConnectHost = "connect.marrowvale.ai";

// Where the user makes the MCP server token of the outside automation service
// connected to the agent harness: that service's own https origin.
inline constexpr std::string_view kAutomationConnectPage = "https://mcp.zapier.com";

}  // namespace mv
