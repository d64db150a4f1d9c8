// Any address-bar text: parse_url, is_ai_url and is_shared_artifact never crash, and a
// parsed address keeps the shape the rest of the gate relies on.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "surfaces/browser_gate.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto url = velmir::surfaces::parse_url(text);
  const bool ai = velmir::surfaces::is_ai_url(text);
  const bool shared = velmir::surfaces::is_shared_artifact(text);
  if (!url) {
    if (ai || shared) std::abort();  // no host, no verdict
    return 0;
  }
  if (url->host.empty() || url->host.find('.') == std::string::npos) std::abort();
  if (url->host.find_first_of(":/?#") != std::string::npos) std::abort();
  if (!url->query.empty() && url->query.front() != '?') std::abort();
  if (url->query.find('#') != std::string::npos) std::abort();
  for (const char c : url->host + url->path + url->query) {
    if (c >= 'A' && c <= 'Z') std::abort();
  }
  if (text.size() < url->host.size() + url->path.size() + url->query.size()) std::abort();
  return 0;
}
