// Win32 sources only: move-only owners for handles, windows, hooks, registry keys, BSTRs,
// child processes, a locked HGLOBAL and a COM apartment, so that each is released once, on
// every path. Sockets and WinHTTP handles have theirs beside this file (their headers
// bring rules of their own about include order).
#pragma once

#include <windows.h>
#include <objbase.h>
#include <oleauto.h>

#include <cstddef>
#include <string>
#include <utility>

namespace velmir::os::win {

// Owns one value of Traits::type. Traits gives `invalid()` (the empty value) and
// `close(value)` (true when the release succeeded). Moving hands ownership over and leaves
// the source empty, so nothing is released twice.
template <typename Traits>
class UniqueResource {
 public:
  using pointer = typename Traits::type;

  UniqueResource() noexcept = default;
  explicit UniqueResource(pointer value) noexcept : value_(value) {}
  ~UniqueResource() { reset(); }

  UniqueResource(const UniqueResource&) = delete;
  UniqueResource& operator=(const UniqueResource&) = delete;
  UniqueResource(UniqueResource&& other) noexcept : value_(other.release()) {}
  UniqueResource& operator=(UniqueResource&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }

  [[nodiscard]] pointer get() const noexcept { return value_; }
  [[nodiscard]] bool valid() const noexcept { return value_ != Traits::invalid(); }
  explicit operator bool() const noexcept { return valid(); }

  // Gives the value up without releasing it.
  [[nodiscard]] pointer release() noexcept { return std::exchange(value_, Traits::invalid()); }

  // Releases the owned value (if any) and takes `value`.
  void reset(pointer value = Traits::invalid()) noexcept {
    const pointer old = std::exchange(value_, value);
    if (old != Traits::invalid()) Traits::close(old);
  }

  // Releases now and says whether that succeeded (true when nothing was owned), for the
  // callers that must report a failed close, such as a file whose last write lands there.
  [[nodiscard]] bool close() noexcept {
    const pointer old = release();
    return old == Traits::invalid() || Traits::close(old);
  }

  // For out-parameters (CreatePipe, RegOpenKeyExW): releases the current value first.
  [[nodiscard]] pointer* put() noexcept {
    reset();
    return &value_;
  }

 private:
  pointer value_ = Traits::invalid();
};

struct HandleTraits {
  using type = HANDLE;
  static type invalid() noexcept { return nullptr; }
  static bool close(type h) noexcept { return CloseHandle(h) != 0; }
};

// CreateFileW and FindFirstFileW-style results: INVALID_HANDLE_VALUE means none.
struct FileHandleTraits {
  using type = HANDLE;
  static type invalid() noexcept { return INVALID_HANDLE_VALUE; }
  static bool close(type h) noexcept { return CloseHandle(h) != 0; }
};

struct WindowTraits {
  using type = HWND;
  static type invalid() noexcept { return nullptr; }
  static bool close(type w) noexcept { return DestroyWindow(w) != 0; }
};

struct HookTraits {
  using type = HHOOK;
  static type invalid() noexcept { return nullptr; }
  static bool close(type h) noexcept { return UnhookWindowsHookEx(h) != 0; }
};

struct RegistryKeyTraits {
  using type = HKEY;
  static type invalid() noexcept { return nullptr; }
  static bool close(type k) noexcept { return RegCloseKey(k) == ERROR_SUCCESS; }
};

struct WinEventHookTraits {
  using type = HWINEVENTHOOK;
  static type invalid() noexcept { return nullptr; }
  static bool close(type h) noexcept { return UnhookWinEvent(h) != 0; }
};

// A BSTR the caller owns: an out-parameter of a COM call (fill it through put()) or one
// from SysAllocString.
struct BstrTraits {
  using type = BSTR;
  static type invalid() noexcept { return nullptr; }
  static bool close(type s) noexcept {
    SysFreeString(s);
    return true;
  }
};

using unique_handle = UniqueResource<HandleTraits>;
using unique_hfile = UniqueResource<FileHandleTraits>;
using unique_hwnd = UniqueResource<WindowTraits>;
using unique_hhook = UniqueResource<HookTraits>;
using unique_hkey = UniqueResource<RegistryKeyTraits>;
using unique_hwineventhook = UniqueResource<WinEventHookTraits>;
using unique_bstr = UniqueResource<BstrTraits>;

// Both handles CreateProcessW hands back, each closed with its owner.
struct unique_process_information {
  unique_handle process;
  unique_handle thread;
  DWORD process_id = 0;
  DWORD thread_id = 0;

  unique_process_information() noexcept = default;
  explicit unique_process_information(const PROCESS_INFORMATION& pi) noexcept
      : process(pi.hProcess), thread(pi.hThread), process_id(pi.dwProcessId), thread_id(pi.dwThreadId) {}
};

// A child created with CREATE_SUSPENDED. It runs once resume() succeeds; dropped before
// that, it is ended rather than left waiting for ever.
class SuspendedProcess {
 public:
  SuspendedProcess() noexcept = default;
  explicit SuspendedProcess(const PROCESS_INFORMATION& pi) noexcept : handles_(pi) {}
  ~SuspendedProcess() { end_unstarted(); }
  SuspendedProcess(SuspendedProcess&& other) noexcept
      : handles_(std::move(other.handles_)), resumed_(std::exchange(other.resumed_, false)) {}
  SuspendedProcess& operator=(SuspendedProcess&& other) noexcept {
    if (this != &other) {
      end_unstarted();
      handles_ = std::move(other.handles_);
      resumed_ = std::exchange(other.resumed_, false);
    }
    return *this;
  }

  // Lets the child run; true once it does (also when it already did).
  bool resume() noexcept {
    if (!resumed_ && handles_.thread && ResumeThread(handles_.thread.get()) != static_cast<DWORD>(-1)) {
      resumed_ = true;
    }
    return resumed_;
  }
  [[nodiscard]] bool resumed() const noexcept { return resumed_; }
  [[nodiscard]] HANDLE process() const noexcept { return handles_.process.get(); }

 private:
  void end_unstarted() noexcept {
    if (!resumed_ && handles_.process) TerminateProcess(handles_.process.get(), 1);
  }

  unique_process_information handles_;
  bool resumed_ = false;
};

// GlobalLock for the life of the scope (clipboard data, for example). get() is null when
// the lock failed; size() is the block's size in bytes.
class GlobalLockScope {
 public:
  explicit GlobalLockScope(HGLOBAL memory) noexcept
      : memory_(memory), data_(memory != nullptr ? GlobalLock(memory) : nullptr) {}
  ~GlobalLockScope() {
    if (data_ != nullptr) GlobalUnlock(memory_);
  }
  GlobalLockScope(const GlobalLockScope&) = delete;
  GlobalLockScope& operator=(const GlobalLockScope&) = delete;

  [[nodiscard]] void* get() const noexcept { return data_; }
  [[nodiscard]] std::size_t size() const noexcept {
    return data_ != nullptr ? static_cast<std::size_t>(GlobalSize(memory_)) : 0;
  }

 private:
  HGLOBAL memory_;
  void* data_;
};

// CoInitializeEx for the life of the scope, one per thread that uses COM. ok() is true
// when the call succeeded (S_OK or S_FALSE), which is exactly when CoUninitialize is owed;
// a thread already in another apartment mode gets RPC_E_CHANGED_MODE and owes nothing.
class ComApartment {
 public:
  explicit ComApartment(DWORD coinit_flags) noexcept : result_(CoInitializeEx(nullptr, coinit_flags)) {}
  ~ComApartment() {
    if (ok()) CoUninitialize();
  }
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;

  [[nodiscard]] bool ok() const noexcept { return SUCCEEDED(result_); }
  [[nodiscard]] HRESULT result() const noexcept { return result_; }

 private:
  HRESULT result_;
};

// The system's text for a Win32 (or Winsock) error code, without the closing period, then
// " (os error N)", like the POSIX texts: "Access denied (os error 5)".
std::string win32_error_text(DWORD code);

}  // namespace velmir::os::win
