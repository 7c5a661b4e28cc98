// The user's second confirmation of a file write or a command run, in a
// Yes/No prompt of the desktop.
#pragma once

#include <atomic>
#include <filesystem>
#include <string>

#include "base/json.h"
#include "base/result.h"
#include "platform/desktop.h"
#include "platform/process_tree_caps.h"

namespace mv {

inline constexpr char kApprovalRefused[] = "User cancelled the native approval. Do not retry.";

// The prompt's text for "workspace_write" or "workspace_command": the args'
// members as compact JSON (null when missing), lines joined by one line feed.
// The folder and the members are shown as shown_text() writes them: no value
// can add a line, turn text around or hide a part. A command's "Limit:" line
// names what `caps` bounds, and nothing more; by default only what every way of
// running applies. Fails with kApprovalRefused when one of them is too long to
// be shown whole, since a Yes must only ever approve what the user could read.
Result<std::string> approval_text(std::string_view tool, const std::filesystem::path& root,
                                  const Json& args,
                                  platform::TreeCaps caps = platform::TreeCaps::kMemoryOfEach);

// Approved only when the prompt answered exactly "Yes" and stop is still
// lowered once it did; waits for the user without limit.
Status ask_native_approval(platform::Desktop& desktop, const std::string& text,
                           const std::atomic<bool>& stop);

}  // namespace mv
