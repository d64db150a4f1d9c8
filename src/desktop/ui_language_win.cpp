#include "desktop/ui_language.h"

#include <windows.h>

#include <cwchar>

#include "os/wide_win.h"

namespace velmir::desktop {

std::vector<std::string> preferred_ui_languages() noexcept {
  try {
    ULONG count = 0;
    ULONG size = 0;
    if (!GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, nullptr, &size) || size == 0) return {};
    std::wstring buffer(size, L'\0');
    if (!GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, buffer.data(), &size)) return {};
    // A list of names, each ending in a null, the list in another.
    std::vector<std::string> names;
    for (const wchar_t* p = buffer.c_str(); *p != L'\0'; p += std::wcslen(p) + 1) {
      names.push_back(os::narrow(p, std::wcslen(p)));
    }
    return names;
  } catch (...) {
    return {};
  }
}

std::string default_ui_language() noexcept {
  try {
    wchar_t name[LOCALE_NAME_MAX_LENGTH] = {};
    const LCID lcid = MAKELCID(GetUserDefaultUILanguage(), SORT_DEFAULT);
    const int n = LCIDToLocaleName(lcid, name, LOCALE_NAME_MAX_LENGTH, 0);
    if (n <= 1) return {};
    return os::narrow(name, static_cast<std::size_t>(n - 1));
  } catch (...) {
    return {};
  }
}

ui::Language ui_language() noexcept {
  try {
    return ui::choose_language(preferred_ui_languages(), default_ui_language());
  } catch (...) {
    return ui::Language::English;
  }
}

}  // namespace velmir::desktop
