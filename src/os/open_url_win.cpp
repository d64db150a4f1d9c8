/*
 * Hands an http or https address, converted to UTF-16, to the shell's "open" verb so the default
 * browser opens it.
 */
#include <windows.h>
#include <shellapi.h>

#include "os/open_url.h"
#include "text/unicode.h"

namespace velmir::os {

bool open_url(const std::string& url) {
  if (!url.starts_with("https://") && !url.starts_with("http://")) return false;
  const std::u16string w = text::utf8_to_utf16(url);
  const HINSTANCE r = ShellExecuteW(nullptr, L"open", reinterpret_cast<const wchar_t*>(w.c_str()),
                                    nullptr, nullptr, SW_SHOWNORMAL);
  // ShellExecuteW returns a value above 32 on success.
  return reinterpret_cast<intptr_t>(r) > 32;
}

}  // namespace velmir::os
