/*
 * Decides whether a URL's host is this computer and whether an address may go without TLS.
 * loopback_host lowercases the URL and strips the scheme, path, query, fragment, user info and
 * port. It then matches the host against localhost, [::1] or a dotted quad beginning 127.
 */
#include "os/http.h"

#include <algorithm>

namespace velmir::os {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  return out;
}

// Four decimal parts of at most 255, the first 127.
bool loopback_ipv4(std::string_view host) {
  int parts = 0;
  std::size_t start = 0;
  for (;;) {
    const auto dot = host.find('.', start);
    const std::string_view part = host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (part.empty() || part.size() > 3 || !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return false;
    }
    if (std::stoi(std::string(part)) > 255) return false;
    if (parts == 0 && part != "127") return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts == 4;
}

}  // namespace

bool loopback_host(std::string_view url) {
  const std::string u = lower(url);
  std::string_view s = u;
  if (const auto scheme = s.find("://"); scheme != std::string_view::npos) s.remove_prefix(scheme + 3);
  std::string_view authority = s.substr(0, s.find_first_of("/?#"));
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host;
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return false;
    // The brackets stay part of the host, hence the comparison with "[::1]".
    host = authority.substr(0, close + 1);
  } else {
    host = authority.substr(0, authority.find(':'));
  }
  if (host.ends_with('.')) host.remove_suffix(1);  // "localhost." is the same name
  return host == "localhost" || host == "[::1]" || loopback_ipv4(host);
}

bool cleartext_allowed(std::string_view url) {
  return !lower(url.substr(0, 7)).starts_with("http://") || loopback_host(url);
}

}  // namespace velmir::os
