// Service paths whose variable parts come from the page.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace mv {

// A query value: unreserved ASCII as is, every other byte as %XX.
std::string percent_encode_query_value(std::string_view value);

// "/api/approvals", with "?status=" and the encoded status when given.
std::string approvals_path(const std::optional<std::string>& status);

// "/api/approvals/<id>/approve" or ".../reject"; bytes beyond ASCII of an
// id that passed is_approval_id are percent-encoded, as a URL path would be.
std::string decide_path(std::string_view id, bool approve);

}  // namespace mv
