/*
 * Keeps offered connect links in a Guarded set, entering each one only after passes_link_rule
 * accepts it for kConnectHost; add skips that rule.
 */
#include "app/allowed_links.h"

#include "app/link_rule.h"
#include "config/fixed_addresses.h"

namespace mv {

bool AllowedLinks::allow(const std::string& url) {
  if (!passes_link_rule(url, kConnectHost)) return false;
  add(url);
  return true;
}

void AllowedLinks::add(const std::string& url) {
  links_.with([&](auto& links) { links.insert(url); });
}

bool AllowedLinks::contains(const std::string& url) const {
  return links_.with([&](const auto& links) { return links.count(url) > 0; });
}

void AllowedLinks::clear() {
  links_.with([](auto& links) { links.clear(); });
}

}  // namespace mv
