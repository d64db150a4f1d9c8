#include <windows.h>

#include "os/named_mutex.h"
#include "text/unicode.h"

namespace velmir::os {
namespace {

HANDLE as_handle(long long h) { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(h)); }

}  // namespace

std::optional<NamedMutex> NamedMutex::open(std::string_view name, const std::string&) {
  const std::u16string w = text::utf8_to_utf16(name);
  HANDLE h = CreateMutexW(nullptr, FALSE, reinterpret_cast<const wchar_t*>(w.c_str()));
  if (h == nullptr) return std::nullopt;
  return NamedMutex(static_cast<long long>(reinterpret_cast<intptr_t>(h)));
}

NamedMutex::NamedMutex(NamedMutex&& other) noexcept : handle_(other.handle_), held_(other.held_) {
  other.handle_ = -1;
  other.held_ = false;
}

NamedMutex::~NamedMutex() {
  if (handle_ == -1) return;
  release();
  CloseHandle(as_handle(handle_));
}

bool NamedMutex::wait(std::chrono::milliseconds timeout) {
  if (handle_ == -1) return false;
  const DWORD r = WaitForSingleObject(as_handle(handle_), static_cast<DWORD>(timeout.count()));
  held_ = r == WAIT_OBJECT_0 || r == WAIT_ABANDONED;
  return held_;
}

void NamedMutex::release() {
  if (handle_ == -1 || !held_) return;
  ReleaseMutex(as_handle(handle_));
  held_ = false;
}

}  // namespace velmir::os
