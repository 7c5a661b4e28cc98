#include "workspace/workspace_search.h"

#include <string.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_info.h"
#include "platform/folder_listing.h"
#include "platform/guarded_open.h"
#include "workspace/file_review.h"
#include "workspace/path_rules.h"
#include "workspace/text_case.h"
#include "workspace/workspace_open.h"

namespace mv {
namespace {

constexpr std::size_t kMaxQueryChars = 200;
constexpr std::size_t kMaxListing = 500;
constexpr std::size_t kMaxExamined = 500;
constexpr std::size_t kMaxDepth = 11;
constexpr std::size_t kMaxMatches = 40;
constexpr std::size_t kMaxMatchChars = 300;

std::size_t code_points(std::string_view text) {
  std::size_t count = 0;
  for (char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

std::string first_code_points(std::string_view text, std::size_t limit) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && seen++ == limit)
      return std::string(text.substr(0, i));
  }
  return std::string(text);
}

std::size_t name_count(std::string_view relative) {
  std::size_t names = 1;
  for (char c : relative) names += c == '/';
  return names;
}

// ASCII text lower-cases byte by byte; the full mapping only where it can differ.
std::optional<std::string> lower(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return lower_case_full(text);
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

// One line of the file: [start, end) without its line feed, nor a carriage return
// right before that line feed.
struct Line {
  std::size_t start, end;
};

std::vector<Line> split_lines(std::string_view text) {
  std::vector<Line> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t feed = text.find('\n', start);
    if (feed == std::string_view::npos) {
      lines.push_back({start, text.size()});  // the text after the last feed, not empty
      break;
    }
    std::size_t end = feed > start && text[feed - 1] == '\r' ? feed - 1 : feed;
    lines.push_back({start, end});
    start = feed + 1;
  }
  return lines;
}

class Search {
 public:
  Search(const std::filesystem::path& root, std::string query)
      : root_(root), query_(std::move(query)) {}

  Result<Json> run() {
    std::vector<std::string> stack{""};
    while (!stack.empty()) {
      std::string folder = std::move(stack.back());
      stack.pop_back();
      MV_ASSIGN_OR_RETURN(UniqueFd handle,
                          open_workspace_dir(root_, folder.empty() ? root_ : root_ / folder));
      std::optional<platform::FolderListing> listing = platform::FolderListing::start(handle.get());
      if (!listing) return error("Folder unavailable");
      for (std::size_t taken = 0; taken < kMaxListing; ++taken) {
        // A listing that fails to deliver ends there: its later entries would be a guess.
        std::optional<std::string> name = listing->next();
        if (!name) break;
        if (++examined_ > kMaxExamined) return finish(true);
        std::string relative = folder.empty() ? *name : folder + "/" + *name;
        Result<std::filesystem::path> resolved =
            resolve_workspace_path(root_, relative, AllowRoot::kNo);
        if (!resolved.ok()) continue;
        platform::Opened entry =
            platform::open_beneath(handle.get(), *name, platform::OpenMode::kPath);
        std::optional<platform::FileInfo> info;
        if (entry.fd) info = platform::info_of(entry.fd.get());
        if (info && info->type == platform::FileType::kDirectory) {
          if (name_count(relative) <= kMaxDepth) stack.push_back(std::move(relative));
          continue;
        }
        if (search_file(relative)) return finish(true);
      }
    }
    return finish(false);
  }

 private:
  // True when the match limit ended the search.
  bool search_file(const std::string& relative) {
    Result<FileReview> file = read_workspace_file(root_, relative);
    if (!file.ok()) return false;
    const std::string& text = file->content;
    std::optional<std::string> lowered = lower(text);
    // Lower-casing maps no character to or from a line feed or carriage return, and
    // neither is part of a case context, so both texts split into the same lines.
    if (!lowered) return false;
    std::vector<Line> lines = split_lines(text);
    std::vector<Line> low_lines = split_lines(*lowered);
    if (lines.size() != low_lines.size()) return false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const Line& low = low_lines[i];
      if (low.end - low.start < query_.size()) continue;
      if (!::memmem(lowered->data() + low.start, low.end - low.start, query_.data(),
                    query_.size()))
        continue;
      std::string_view original(text.data() + lines[i].start, lines[i].end - lines[i].start);
      matches_.push_back(Json{{"line", i + 1},
                              {"path", relative},
                              {"text", first_code_points(original, kMaxMatchChars)}});
      if (matches_.size() >= kMaxMatches) return true;
    }
    return false;
  }

  Json finish(bool truncated) {
    Json result{{"matches", std::move(matches_)}};
    if (truncated) result["truncated"] = true;
    return result;
  }

  const std::filesystem::path& root_;
  std::string query_;
  Json matches_ = Json::array();
  std::size_t examined_ = 0;
};

}  // namespace

Result<Json> search_workspace(const std::filesystem::path& root, std::string_view query) {
  std::size_t length = code_points(query);
  if (length == 0 || length > kMaxQueryChars || !is_valid_utf8(query))
    return error("Search text must contain 1–200 characters");
  std::optional<std::string> lowered = lower(query);
  if (!lowered) return error("Search text must contain 1–200 characters");
  return Search(root, std::move(*lowered)).run();
}

}  // namespace mv
