#include <windows.h>
#include <dpapi.h>

#include <memory>
#include <string>

#include "os/protect.h"

namespace velmir::os {
namespace {

// Runs CryptProtectData or CryptUnprotectData the same way for both: no description,
// no extra entropy, no prompt, and DPAPI's output buffer freed with LocalFree.
template <typename Fn>
bool run_dpapi(std::string_view in, std::string& out, Fn fn) {
  // DATA_BLOB lengths are 32 bits: a longer input would be cut, not refused.
  if (in.size() > MAXDWORD) return false;
  DATA_BLOB input{static_cast<DWORD>(in.size()), reinterpret_cast<BYTE*>(const_cast<char*>(in.data()))};
  DATA_BLOB output{0, nullptr};
  if (!fn(&input, &output)) return false;
  // Freed even when the copy below throws.
  const std::unique_ptr<BYTE, decltype(&LocalFree)> owned(output.pbData, LocalFree);
  out.assign(reinterpret_cast<const char*>(output.pbData), output.cbData);
  return true;
}

}  // namespace

std::expected<std::string, std::string> protect(std::string_view plain) {
  std::string out;
  const bool ok = run_dpapi(plain, out, [](DATA_BLOB* in, DATA_BLOB* o) {
    return CryptProtectData(in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, o) != 0;
  });
  if (!ok) return std::unexpected(std::string("DPAPI encrypt failed"));
  return out;
}

std::expected<std::string, std::string> unprotect(std::string_view blob) {
  std::string out;
  const bool ok = run_dpapi(blob, out, [](DATA_BLOB* in, DATA_BLOB* o) {
    return CryptUnprotectData(in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, o) != 0;
  });
  if (!ok) return std::unexpected(std::string("DPAPI decrypt failed"));
  return out;
}

}  // namespace velmir::os
