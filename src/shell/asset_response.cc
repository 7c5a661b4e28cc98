#include "shell/asset_response.h"

namespace mv {

std::string content_type_for(std::string_view key) {
  if (key.ends_with(".html")) return "text/html; charset=utf-8";
  if (key.ends_with(".js")) return "text/javascript; charset=utf-8";
  if (key.ends_with(".css")) return "text/css; charset=utf-8";
  if (key.ends_with(".png")) return "image/png";
  return "application/octet-stream";
}

bool is_page_key(std::string_view key) { return key.ends_with(".html"); }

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
