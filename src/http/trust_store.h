// The Mozilla root set the client trusts, embedded at build time so the
// program never depends on the system's certificate folder at run time.
#pragma once

#include <string_view>

namespace mv {

// PEM text of every root certificate.
std::string_view mozilla_roots_pem();

}  // namespace mv
