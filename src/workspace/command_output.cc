#include "workspace/command_output.h"

#include <unicode/ustring.h>

#include <algorithm>
#include <vector>

namespace mv {

void CommandOutput::append(std::string_view chunk) {
  std::size_t room = kCommandOutputKept - std::min(bytes_.size(), kCommandOutputKept);
  bytes_.append(chunk.substr(0, std::min(room, chunk.size())));
}

std::string CommandOutput::first(std::size_t limit) const {
  return bytes_.substr(0, std::min(limit, bytes_.size()));
}

std::string decode_utf8_lossy(std::string_view bytes) {
  if (bytes.empty()) return std::string();
  UErrorCode status = U_ZERO_ERROR;
  std::vector<UChar> wide(bytes.size() + 1);
  int32_t wide_length = 0;
  u_strFromUTF8WithSub(wide.data(), static_cast<int32_t>(wide.size()), &wide_length, bytes.data(),
                       static_cast<int32_t>(bytes.size()), 0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) return std::string();
  std::string text(static_cast<std::size_t>(wide_length) * 3, '\0');
  int32_t text_length = 0;
  status = U_ZERO_ERROR;
  u_strToUTF8(text.data(), static_cast<int32_t>(text.size()), &text_length, wide.data(),
              wide_length, &status);
  if (U_FAILURE(status)) return std::string();
  text.resize(static_cast<std::size_t>(text_length));
  return text;
}

}  // namespace mv
