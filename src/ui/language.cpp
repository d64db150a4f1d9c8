/*
 * Maps Language values to tags and back. language_for_tag splits a tag into lower-cased subtags
 * and decides by the first one; for Chinese it also looks at the script and the region.
 * choose_language tries the preferred tags in order before the default UI tag.
 */
#include "ui/language.h"

#include <algorithm>

namespace velmir::ui {

// A value outside the enum gets "en".
std::string_view language_tag(Language l) {
  switch (l) {
    case Language::English: return "en";
    case Language::German: return "de";
    case Language::French: return "fr";
    case Language::Spanish: return "es";
    case Language::Japanese: return "ja";
    case Language::ChineseSimplified: return "zh-Hans";
    case Language::Pseudo: return "qps-ploc";
  }
  return "en";
}

namespace {

// The tag in lower case, its parts split at "-" or "_".
std::vector<std::string> subtags(std::string_view tag) {
  // Parts start with one empty string, so front() exists even for an empty tag. "zh_CN" gives
  // {"zh", "cn"} and "de_DE.UTF-8" gives {"de", "de"}.
  std::vector<std::string> parts(1);
  for (char c : tag) {
    if (c == '-' || c == '_') {
      parts.emplace_back();
    } else if (c == '.' || c == '@') {
      break;  // a POSIX locale's encoding or modifier ("de_DE.UTF-8")
    } else {
      // Only ASCII capitals are lowered; other bytes are copied as they are.
      parts.back() += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
  }
  return parts;
}

bool has(const std::vector<std::string>& parts, std::string_view s) {
  // The search starts after the primary subtag, so the primary itself never matches.
  return std::find(parts.begin() + 1, parts.end(), s) != parts.end();
}

}  // namespace

// An empty or unknown primary gives none, and so does "qps" without "ploc".
std::optional<Language> language_for_tag(std::string_view tag) {
  const std::vector<std::string> p = subtags(tag);
  const std::string& primary = p.front();
  if (primary == "en") return Language::English;
  if (primary == "de") return Language::German;
  if (primary == "fr") return Language::French;
  if (primary == "es") return Language::Spanish;
  if (primary == "ja") return Language::Japanese;
  if (primary == "qps" && has(p, "ploc")) return Language::Pseudo;
  if (primary == "zh") {
    // The script decides; without one, the region stands for it (Taiwan, Hong Kong and
    // Macao write traditional characters).
    if (has(p, "hans")) return Language::ChineseSimplified;
    // "zh-Hant-TW" and "zh-HK" give none. "zh", "zh-CN" and "zh-Hans-HK" give simplified Chinese,
    // because Hans is checked before any region.
    if (has(p, "hant") || has(p, "tw") || has(p, "hk") || has(p, "mo")) return std::nullopt;
    return Language::ChineseSimplified;
  }
  return std::nullopt;
}

// Preferred {"zh-TW", "de-AT"} gives German. default_ui is read only when no preferred tag
// matches.
Language choose_language(const std::vector<std::string>& preferred, std::string_view default_ui) {
  for (const std::string& tag : preferred) {
    if (auto l = language_for_tag(tag)) return *l;
  }
  return language_for_tag(default_ui).value_or(Language::English);
}

}  // namespace velmir::ui
