/*
 * Decodes standard padded Base64 with libsodium, and refuses any text it leaves partly unread.
 */
#include <sodium.h>

#include "platform/base64.h"

namespace mv::platform {

Result<std::string> decode_base64(std::string_view text) {
  // Each group of four characters gives at most three bytes, plus three spare: 8 characters give
  // room for 9.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t len = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), nullptr, &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return error("not Base64");
  }
  out.resize(len);
  return out;
}

}  // namespace mv::platform
