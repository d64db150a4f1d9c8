#include "capture/choice_guard.h"

#include <charconv>
#include <cstdint>

namespace velmir::capture {

std::optional<surfaces::WindowHandle> composer_window(const ComposerKey& key) {
  const auto hash = key.rfind('#');
  if (hash == ComposerKey::npos) return std::nullopt;
  const char* first = key.data() + hash + 1;
  const char* last = key.data() + key.size();
  std::intptr_t value = 0;
  const auto [end, ec] = std::from_chars(first, last, value);
  if (ec != std::errc() || end == first || (end != last && *end != ':') || value == 0) {
    return std::nullopt;
  }
  return static_cast<surfaces::WindowHandle>(value);
}

bool choice_may_act(const ComposerKey& key, surfaces::WindowHandle block_owner,
                    surfaces::WindowHandle foreground_root) {
  if (foreground_root == 0) return false;
  const std::optional<surfaces::WindowHandle> own = composer_window(key);
  const surfaces::WindowHandle expected = own ? *own : block_owner;
  return expected != 0 && expected == foreground_root;
}

}  // namespace velmir::capture
