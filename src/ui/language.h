// Which language the agent's windows speak. Only what an employee reads follows it: the
// command line, which admins and helpdesks read and paste into tickets, stays English.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmir::ui {

enum class Language {
  English,
  German,
  French,
  Spanish,
  Japanese,
  ChineseSimplified,
  // Every string about 40% longer, with accented and wide characters: shows where a layout
  // would clip a longer translation. Chosen by Windows' own pseudo-locale tag "qps-ploc".
  Pseudo,
};

inline constexpr Language kShippedLanguages[] = {Language::English,  Language::German,
                                                 Language::French,   Language::Spanish,
                                                 Language::Japanese, Language::ChineseSimplified};

// "en", "de", "fr", "es", "ja", "zh-Hans", "qps-ploc".
std::string_view language_tag(Language l);

// The language for one BCP-47 tag as Windows names UI languages ("de-DE", "zh-Hans-CN",
// "zh_CN"): none when the agent does not ship it. Chinese counts only in its simplified
// script: a Traditional reader is better served by the next language on their list.
std::optional<Language> language_for_tag(std::string_view tag);

// The first shipped language of the user's preferred UI languages, in their order; else
// the default UI language's; else English.
Language choose_language(const std::vector<std::string>& preferred, std::string_view default_ui);

}  // namespace velmir::ui
