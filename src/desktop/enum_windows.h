// EnumWindows and EnumChildWindows with a callable in place of the callback: `visit(HWND)`
// returns true to go on (a callable returning void always goes on). Nothing it throws may
// cross the system's callback: an exception ends the walk and is thrown again here, after
// the system has returned.
#pragma once

#include <windows.h>

#include <exception>
#include <type_traits>

namespace velmir::desktop {

namespace enum_detail {

template <class Visit>
struct Walk {
  Visit& visit;
  std::exception_ptr failure;
};

template <class Visit>
BOOL CALLBACK step(HWND w, LPARAM lp) noexcept {
  auto& walk = *reinterpret_cast<Walk<Visit>*>(lp);
  try {
    if constexpr (std::is_void_v<std::invoke_result_t<Visit&, HWND>>) {
      walk.visit(w);
      return TRUE;
    } else {
      return walk.visit(w) ? TRUE : FALSE;
    }
  } catch (...) {
    walk.failure = std::current_exception();
    return FALSE;
  }
}

}  // namespace enum_detail

// The top-level windows, in the system's order (top first).
template <class Visit>
void enum_windows(Visit&& visit) {
  using V = std::remove_reference_t<Visit>;
  enum_detail::Walk<V> walk{visit, nullptr};
  EnumWindows(&enum_detail::step<V>, reinterpret_cast<LPARAM>(&walk));
  if (walk.failure) std::rethrow_exception(walk.failure);
}

// The descendants of `parent`.
template <class Visit>
void enum_child_windows(HWND parent, Visit&& visit) {
  using V = std::remove_reference_t<Visit>;
  enum_detail::Walk<V> walk{visit, nullptr};
  EnumChildWindows(parent, &enum_detail::step<V>, reinterpret_cast<LPARAM>(&walk));
  if (walk.failure) std::rethrow_exception(walk.failure);
}

}  // namespace velmir::desktop
