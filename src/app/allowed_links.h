// The connect pages the service offered in this session: the only links the
// page may have opened.
#pragma once

#include <set>
#include <string>

#include "base/guarded.h"

namespace mv {

class AllowedLinks {
 public:
  // passes_link_rule on kConnectHost; a passing url is kept exactly as given.
  bool allow(const std::string& url);
  // Keeps url as given, with no rule (tests).
  void add(const std::string& url);
  bool contains(const std::string& url) const;
  std::set<std::string> all() const { return links_.get(); }
  // The session they were offered in has ended.
  void clear();

 private:
  Guarded<std::set<std::string>> links_;
};

}  // namespace mv
