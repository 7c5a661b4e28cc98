#include "workspace/workspace_search.h"

#include <string.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "platform/file_info.h"
#include "platform/folder_listing.h"
#include "workspace/ascii_match.h"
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

std::size_t name_count(std::string_view relative) {
  std::size_t names = 1;
  for (char c : relative) names += c == '/';
  return names;
}

// ASCII text lower-cases byte by byte, here eight bytes at a time; the full mapping
// only where it can differ.
Result<std::string> lower(std::string_view text) {
  unsigned char seen = 0;
  for (char c : text) seen |= static_cast<unsigned char>(c);
  if (seen & 0x80) return lower_case_full(text);
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  std::string out(text);
  std::size_t i = 0;
  for (; i + 8 <= out.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, out.data() + i, 8);
    // Bytes below 0x80 leave no carry between lanes: the top bit of each lane says
    // "at least 'A'" and "above 'Z'".
    std::uint64_t at_least_a = word + kOnes * (0x80 - 'A');
    std::uint64_t above_z = word + kOnes * (0x7F - 'Z');
    std::uint64_t upper = at_least_a & ~above_z & (kOnes * 0x80);
    word |= upper >> 2;
    std::memcpy(out.data() + i, &word, 8);
  }
  for (; i < out.size(); ++i)
    if (out[i] >= 'A' && out[i] <= 'Z') out[i] = static_cast<char>(out[i] + 32);
  return out;
}

// Where the line that starts at `start` ends: its line feed (or the end of the text),
// and its content end, without a carriage return right before that line feed.
struct LineEnd {
  std::size_t feed, content;
};

LineEnd line_end(std::string_view text, std::size_t start) {
  const void* feed = std::memchr(text.data() + start, '\n', text.size() - start);
  std::size_t at = feed ? static_cast<const char*>(feed) - text.data() : text.size();
  std::size_t content = feed && at > start && text[at - 1] == '\r' ? at - 1 : at;
  return {at, content};
}

// The start of the line after the one that starts at `start`.
std::size_t next_line(std::string_view text, std::size_t start) {
  return line_end(text, start).feed + 1;
}

class Search {
 public:
  Search(const std::filesystem::path& root, std::string query)
      : root_(root), query_(std::move(query)), ascii_query_(is_ascii(query_)) {}

  Result<Json> run() {
    std::vector<std::string> stack{""};
    while (!stack.empty()) {
      std::string folder = std::move(stack.back());
      stack.pop_back();
      MV_ASSIGN_OR_RETURN(UniqueFd handle,
                          open_workspace_dir(root_, folder.empty() ? root_ : root_ / folder));
      Result<platform::FolderListing> listing = platform::FolderListing::open(handle);
      if (!listing.ok()) return error("Folder unavailable");
      for (std::size_t taken = 0; taken < kMaxListing; ++taken) {
        // A listing that fails to deliver ends there: its later entries would be a guess.
        Result<std::optional<std::string>> next = listing->next();
        if (!next.ok() || !*next) break;
        const std::string& name = **next;
        if (++examined_ > kMaxExamined) return finish(true);
        std::string relative = folder.empty() ? name : folder + "/" + name;
        // The folder itself passed the rules when it was opened; its entries add only
        // their name, checked through the held folder.
        Result<WorkspaceEntry> entry = check_entry(handle, relative, name);
        if (!entry.ok()) continue;
        if (entry->info && entry->info->type == platform::FileType::kDirectory) {
          if (name_count(relative) <= kMaxDepth) stack.push_back(std::move(relative));
          continue;
        }
        if (search_file(relative, *entry)) return finish(true);
      }
    }
    return finish(false);
  }

 private:
  // True when the match limit ended the search.
  bool search_file(const std::string& relative, const WorkspaceEntry& entry) {
    // Read as inspection reads, but a search has no use for the hash.
    Result<std::string> file = read_checked_file(root_, entry);
    if (!file.ok()) return false;
    const std::string& text = *file;
    if (is_ascii(text)) {  // valid UTF-8, and its own lower-casing byte for byte
      if (!ascii_query_) return false;
      return search_text(relative, text, text, [&](std::size_t from) {
        return find_ascii_ignoring_case(text, from, query_);
      });
    }
    if (!is_valid_utf8(text)) return false;
    Result<std::string> lowered_text = lower(text);
    if (!lowered_text.ok()) return false;
    const std::string_view low(*lowered_text);
    return search_text(relative, low, text, [&](std::size_t from) {
      const void* hit =
          ::memmem(low.data() + from, low.size() - from, query_.data(), query_.size());
      return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - low.data())
                 : std::string_view::npos;
    });
  }

  // Lower-casing maps no character to or from a line feed or carriage return, and
  // neither takes part in a case context, so line n of one text is line n of the
  // other. The query is looked for in the whole text and each hit placed in its line.
  template <class Find>
  bool search_text(const std::string& relative, std::string_view low, std::string_view original,
                   Find find) {
    std::size_t line = 1, low_start = 0, original_start = 0, from = 0;
    while (from < low.size()) {
      std::size_t at = find(from);
      if (at == std::string_view::npos) break;
      for (LineEnd end = line_end(low, low_start); end.feed < at; end = line_end(low, low_start)) {
        low_start = end.feed + 1;
        original_start = next_line(original, original_start);
        ++line;
      }
      LineEnd end = line_end(low, low_start);
      if (at + query_.size() > end.content) {  // runs into the line's ending
        from = at + 1;
        continue;
      }
      LineEnd original_end = line_end(original, original_start);
      std::string_view stored =
          original.substr(original_start, original_end.content - original_start);
      matches_.push_back(Json{
          {"line", line}, {"path", relative}, {"text", first_scalars(stored, kMaxMatchChars)}});
      if (matches_.size() >= kMaxMatches) return true;
      from = end.feed + 1;  // one match per line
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
  bool ascii_query_;  // else it cannot occur in lower-cased ASCII text
  Json matches_ = Json::array();
  std::size_t examined_ = 0;
};

}  // namespace

Result<Json> search_workspace(const std::filesystem::path& root, std::string_view query) {
  std::size_t length = code_points(query);
  if (length == 0 || length > kMaxQueryChars || !is_valid_utf8(query))
    return error("Search text must contain 1–200 characters");
  Result<std::string> lowered = lower(query);
  if (!lowered.ok()) return error("Search text must contain 1–200 characters");
  return Search(root, std::move(*lowered)).run();
}

}  // namespace mv
