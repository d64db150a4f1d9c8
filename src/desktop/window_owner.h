// A window as an object. WindowOwner<Derived> registers Derived's class once, creates the
// window with the object as its creation parameter, and routes every message to
// Derived::handle(HWND, UINT, WPARAM, LPARAM): the procedure stores the object on
// WM_NCCREATE (GWLP_USERDATA, from CREATESTRUCT) and finds it there afterwards. Nothing
// thrown in a handler reaches the system: the message then goes to DefWindowProc.
//
// The window belongs to the thread that creates it, and so does the object: its
// destructor (on that thread) unhooks it from the window before destroying the window, so
// no message reaches a half-destroyed object.
#pragma once

#include <windows.h>

#include "os/thread_checker.h"

namespace velmir::desktop {

template <class Derived>
class WindowOwner {
 public:
  WindowOwner(const WindowOwner&) = delete;
  WindowOwner& operator=(const WindowOwner&) = delete;

  // The window, or null before create() (or after a failed one).
  HWND hwnd() const noexcept { return hwnd_; }

  // The procedure every window of Derived's class shares.
  static LRESULT CALLBACK proc(HWND w, UINT msg, WPARAM wp, LPARAM lp) noexcept {
    Derived* self = nullptr;
    if (msg == WM_NCCREATE) {
      self = static_cast<Derived*>(reinterpret_cast<const CREATESTRUCTW*>(lp)->lpCreateParams);
      SetWindowLongPtrW(w, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
      if (self != nullptr) static_cast<WindowOwner*>(self)->hwnd_ = w;
    } else {
      self = reinterpret_cast<Derived*>(GetWindowLongPtrW(w, GWLP_USERDATA));
    }
    if (self == nullptr) return DefWindowProcW(w, msg, wp, lp);
    if (msg == WM_NCDESTROY) {
      // The window goes first (DestroyWindow from elsewhere): the object stays, windowless.
      SetWindowLongPtrW(w, GWLP_USERDATA, 0);
      if (static_cast<WindowOwner*>(self)->hwnd_ == w) static_cast<WindowOwner*>(self)->hwnd_ = nullptr;
      return DefWindowProcW(w, msg, wp, lp);
    }
    try {
      return self->handle(w, msg, wp, lp);
    } catch (...) {
      return DefWindowProcW(w, msg, wp, lp);
    }
  }

 protected:
  WindowOwner() = default;
  ~WindowOwner() { destroy(); }

  // Registers `cls` (its procedure and instance filled in here) unless registered before,
  // and creates the window for this object (a message-only one with HWND_MESSAGE as
  // `parent`). False when either fails.
  bool create(WNDCLASSEXW cls, DWORD ex_style, const wchar_t* title, DWORD style, int x, int y, int width,
              int height, HWND parent = nullptr) noexcept {
    VELMIR_CHECK_THREAD(window_thread_);
    if (hwnd_ != nullptr) return true;
    cls.cbSize = sizeof cls;
    cls.lpfnWndProc = &WindowOwner::proc;
    cls.hInstance = GetModuleHandleW(nullptr);
    if (RegisterClassExW(&cls) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return false;
    CreateWindowExW(ex_style, cls.lpszClassName, title, style, x, y, width, height, parent, nullptr, cls.hInstance,
                    static_cast<Derived*>(this));
    return hwnd_ != nullptr;
  }

  // Destroys the window; its messages from here on go to DefWindowProc.
  void destroy() noexcept {
    if (hwnd_ == nullptr) return;
    VELMIR_CHECK_THREAD(window_thread_);
    const HWND w = hwnd_;
    hwnd_ = nullptr;
    SetWindowLongPtrW(w, GWLP_USERDATA, 0);
    DestroyWindow(w);
  }

  // The thread the window belongs to: the owner's main-thread-only members check it.
  os::ThreadChecker window_thread_;

 private:
  HWND hwnd_ = nullptr;
};

}  // namespace velmir::desktop
