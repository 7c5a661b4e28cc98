// The outside automation service whose MCP server a user connects to the
// agent harness.
#pragma once

#include <string_view>

namespace mv {

// Where the user makes the MCP server token: the service's own https origin.
inline constexpr std::string_view kAutomationConnectPage = "https://mcp.zapier.com";

}  // namespace mv
