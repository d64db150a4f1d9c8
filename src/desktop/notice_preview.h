// "--test-popup": each notice variant in turn, so that the look and the font fallback can
// be checked on a machine before the agent runs for real. Win32 only.
#pragma once

#include <functional>
#include <string_view>

namespace velmir::desktop {

using Print = std::function<void(std::string_view)>;

// 0, or 1 when the notice window cannot be created.
int run_notice_preview(const Print& out, const Print& err);

}  // namespace velmir::desktop
