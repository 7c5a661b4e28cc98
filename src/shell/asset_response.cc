#include "shell/asset_response.h"

namespace mv {

namespace {

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

std::string content_type_for(std::string_view key) {
  if (ends_with(key, ".html")) return "text/html; charset=utf-8";
  if (ends_with(key, ".js")) return "text/javascript; charset=utf-8";
  if (ends_with(key, ".css")) return "text/css; charset=utf-8";
  if (ends_with(key, ".png")) return "image/png";
  return "application/octet-stream";
}

bool is_page_key(std::string_view key) { return ends_with(key, ".html"); }

std::string csp_header(std::string_view policy, const std::vector<std::string>& script_hashes) {
  std::string out(policy);
  while (!out.empty() && (out.back() == ' ' || out.back() == ';')) out.pop_back();
  out += "; script-src 'self'";
  for (const auto& h : script_hashes) {
    out += ' ';
    out += h;
  }
  return out;
}

}  // namespace mv
