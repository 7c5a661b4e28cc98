// Character rules for the identifiers that commands put into service paths.
#pragma once

#include <string_view>

namespace mv {

// Approval ids: ASCII letters and digits, "-", and beyond ASCII the letters
// (Alphabetic) and numbers (Nd, Nl, No). The empty id passes.
bool is_approval_id(std::string_view id);

// Google poll ids: ASCII letters, digits, "-" and "_". The empty id passes.
bool is_poll_id(std::string_view id);

// Model profile and task ids: exactly 36 bytes, each a hexadecimal digit or
// "-" (a UUID's length and characters, the dashes anywhere).
bool is_uuid_like_id(std::string_view id);

}  // namespace mv
