/*
 * Backs NamedMutex with a Win32 named mutex. open creates the mutex, or opens the existing one, by
 * its UTF-16 name without taking ownership. Acquire, release and close map to WaitForSingleObject,
 * ReleaseMutex and CloseHandle on the handle stored as a long long.
 */
#include <windows.h>

#include "os/named_mutex.h"
#include "text/unicode.h"

namespace velmir::os {
namespace {

// Reverses the handle-to-long-long cast made in open.
HANDLE as_handle(long long h) { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(h)); }

}  // namespace

std::optional<NamedMutex> NamedMutex::open(std::string_view name, const std::string&) {
  const std::u16string w = text::utf8_to_utf16(name);
  // FALSE means creating the mutex does not take it; only wait() does.
  HANDLE h = CreateMutexW(nullptr, FALSE, reinterpret_cast<const wchar_t*>(w.c_str()));
  if (h == nullptr) return std::nullopt;
  return NamedMutex(static_cast<long long>(reinterpret_cast<intptr_t>(h)));
}

bool NamedMutex::acquire_native(long long handle, std::chrono::milliseconds timeout) {
  // An abandoned mutex is ours now: its previous owner ended without releasing it.
  const DWORD r = WaitForSingleObject(as_handle(handle), static_cast<DWORD>(timeout.count()));
  return r == WAIT_OBJECT_0 || r == WAIT_ABANDONED;
}

void NamedMutex::release_native(long long handle) { ReleaseMutex(as_handle(handle)); }

void NamedMutex::close_native(long long handle) { CloseHandle(as_handle(handle)); }

}  // namespace velmir::os
