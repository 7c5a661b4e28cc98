#include "workspace/native_approval.h"

#include "base/utf8.h"
#include "workspace/command_bounds.h"
#include "workspace/shown_text.h"

namespace mv {

namespace {

// The user reads this text: it names the account of the system it runs on.
constexpr std::string_view kSystemAccount = "your Linux account";

Result<std::string> shown(const std::string& value) {
  Result<std::string> text = shown_text(value);
  if (!text.ok()) return error(kApprovalRefused);
  return std::move(*text);
}

Result<std::string> member_json(const Json& args, const char* key) {
  if (!args.is_object()) return std::string("null");
  auto it = args.find(key);
  if (it == args.end()) return std::string("null");
  return shown(dump_json(*it));
}

}  // namespace

Result<std::string> approval_text(std::string_view tool, const std::filesystem::path& root,
                                  const Json& args, platform::TreeCaps caps) {
  MV_ASSIGN_OR_RETURN(const std::string folder, shown(path_text(root)));
  if (tool == "workspace_command") {
    MV_ASSIGN_OR_RETURN(const std::string executable, member_json(args, "executable"));
    MV_ASSIGN_OR_RETURN(const std::string arguments, member_json(args, "arguments"));
    return "Run this command as " + std::string(kSystemAccount) + "?\nFolder: " + folder +
           "\nExecutable: " + executable + "\nArguments: " + arguments +
           "\nThis is not an OS sandbox; commands may access files outside this folder."
           "\nLimit: " +
           command_bounds_text(caps);
  }
  MV_ASSIGN_OR_RETURN(const std::string path, member_json(args, "path"));
  return "Approve this reviewed file change?\nFolder: " + folder + "\nPath: " + path +
         "\nPrevious contents will be backed up.";
}

Status ask_native_approval(platform::Desktop& desktop, const std::string& text,
                           const std::atomic<bool>& stop) {
  auto answer = desktop.ask_approval(text);
  if (!answer.ok()) return error("Cannot show native approval");
  // The stop flag is read once the answer is in: a stop raised while the
  // prompt was open turns a later Yes into a refusal.
  if (trim_white_space(answer->out) == "Yes" && !stop.load()) return ok_status();
  return error(kApprovalRefused);
}

}  // namespace mv
