// The pages' content security policy as its source file states it, so tests
// compare the program against the file and not against a copy of its text.
#pragma once

#include <string>

namespace mv::testing {

// The directive lines of config/content_security_policy.txt (as the build
// writes it, with the local origin) joined with "; ",
// as the build joins them (without the script-src it adds); empty when the
// file cannot be read.
std::string configured_policy();

}  // namespace mv::testing
