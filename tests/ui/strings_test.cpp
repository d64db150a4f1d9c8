#include <gtest/gtest.h>

#include <algorithm>

#include "card_samples.h"
#include "install/rules.h"
#include "text/unicode.h"
#include "ui/strings.h"
#include "ui/tray.h"

namespace velmir::ui {
namespace {

TEST(Language, ChosenFromThePreferredListThenTheDefault) {
  using L = Language;
  struct Case {
    std::vector<std::string> preferred;
    std::string default_ui;
    Language want;
  };
  const Case cases[] = {
      {{"de-DE", "en-US"}, "en-US", L::German},
      {{"en-GB", "de-DE"}, "de-DE", L::English},          // the user's order wins
      {{"pt-BR", "fr-CA", "en-US"}, "pt-BR", L::French},  // first one shipped
      {{"es-419"}, "en-US", L::Spanish},
      {{"ja"}, "", L::Japanese},
      {{"zh-CN"}, "", L::ChineseSimplified},
      {{"zh-Hans-HK"}, "", L::ChineseSimplified},  // the script beats the region
      {{"zh-TW", "ja-JP"}, "", L::Japanese},       // Traditional Chinese is not served
      {{"zh-Hant"}, "zh-HK", L::English},
      {{"ZH_sg"}, "", L::ChineseSimplified},
      {{}, "fr-FR", L::French},
      {{"pt-PT", "it-IT"}, "fr-BE", L::French},  // nothing shipped preferred: the default
      {{"pt-PT"}, "pl-PL", L::English},
      {{}, "de_DE.UTF-8", L::German},  // a POSIX locale's form
      {{"qps-ploc"}, "en-US", L::Pseudo},
      {{"qps"}, "en-US", L::English},
      {{""}, "", L::English},
  };
  for (const Case& c : cases) {
    std::string what;
    for (const auto& p : c.preferred) what += p + " ";
    EXPECT_EQ(choose_language(c.preferred, c.default_ui), c.want) << what << "| " << c.default_ui;
  }
}

// Placeholders in `s`, sorted: a translation must keep every value of the English.
std::vector<std::string> placeholders(const std::string& s) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i + 2 < s.size(); ++i) {
    if (s[i] == '{' && s[i + 2] == '}') out.push_back(s.substr(i, 3));
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(Strings, EveryLanguageHasEveryTextWithItsValues) {
  for (int k = 0; k < static_cast<int>(Text::Count_); ++k) {
    const auto key = static_cast<Text>(k);
    const std::string en = text(Language::English, key);
    ASSERT_FALSE(en.empty()) << k;
    for (Language lang : kShippedLanguages) {
      const std::string t = text(lang, key);
      EXPECT_TRUE(text::is_valid_utf8(t)) << k;
      EXPECT_EQ(placeholders(t), placeholders(en)) << language_tag(lang) << " #" << k << ": " << t;
      // Only the product's name and a list's comma may stay as in English.
      if (lang != Language::English && key != Text::ListSeparator) {
        EXPECT_NE(t, en) << language_tag(lang) << " #" << k;
      }
    }
    const std::string pseudo = text(Language::Pseudo, key);
    EXPECT_EQ(placeholders(pseudo), placeholders(en)) << k;
    if (key != Text::ListSeparator) {
      EXPECT_GE(text::scalar_count(pseudo) * 10, text::scalar_count(en) * 14) << pseudo;
    }
  }
}

TEST(Strings, FormatPutsValuesWhereTheLanguageWantsThem) {
  EXPECT_EQ(format_text(Language::English, Text::DetectedIn, {"ssn", "ChatGPT"}), "ssn detected in ChatGPT");
  EXPECT_EQ(format_text(Language::French, Text::DetectedIn, {"clé d'API", "Claude"}),
            "Donnée sensible dans Claude\u00a0: clé d'API");
  EXPECT_EQ(format_text(Language::Japanese, Text::DetectedIn, {"API キー", "Claude"}), "Claude でAPI キーを検出しました");
}

// The notices the agent builds in English come out translated in every language, category
// names included; a text the table does not know (the organisation's own message) stays.
// A change to the judgement's wording that the table does not follow fails here.
TEST(Strings, EveryNoticeTheAgentBuildsIsTranslated) {
  for (Language lang : kShippedLanguages) {
    if (lang == Language::English) continue;
    for (const test::CardSample& c : test::card_samples()) {
      const Notice n = localize_notice(c.notice, lang);
      const std::string what = c.what + " / " + std::string(language_tag(lang));
      EXPECT_EQ(n.variant, c.notice.variant);
      EXPECT_EQ(n.can_redact, c.notice.can_redact);
      for (auto [mine, english] : {std::pair{n.title, c.notice.title}, std::pair{n.body, c.notice.body},
                                   std::pair{n.detail, c.notice.detail}}) {
        if (english.empty()) continue;
        EXPECT_NE(mine, english) << what;
        for (const char* category : {"credit card", "api key", "ssn", "attachment"}) {
          EXPECT_EQ(mine.find(category), std::string::npos) << what << ": " << mine;
        }
      }
    }
  }
  const Notice block = test::judged(capture::OutcomeKind::Blocked, {"credit_card", "ssn"}, "ChatGPT");
  EXPECT_EQ(localize_notice(block, Language::German).title,
            "Kreditkartennummer, US-Sozialversicherungsnummer in ChatGPT erkannt");
  EXPECT_EQ(localize_notice(block, Language::ChineseSimplified).title, "在 ChatGPT 中检测到信用卡号、美国社会安全号码");
  // File names in a list are not categories.
  EXPECT_EQ(localize_notice_text("Sent with ssn.pdf, attachment", Language::Spanish),
            "Enviado con: ssn.pdf, archivo adjunto");
  // The organisation's message is theirs; only the agent's sentence after it is translated.
  EXPECT_EQ(localize_notice_text("Ask IT first. Press Enter again to send anyway", Language::German),
            "Ask IT first. Drücken Sie erneut die Eingabetaste, um trotzdem zu senden");
  EXPECT_EQ(localize_notice_text("Ask IT first.", Language::German), "Ask IT first.");
  EXPECT_EQ(localize_notice(block, Language::English), block);
}

// The install and removal message boxes, as the install code words them.
TEST(Strings, MessageBoxesKeepTheSystemsErrorText) {
  EXPECT_EQ(localize_message(install::removal_message({}), Language::French), "Velmir a été supprimé de cet ordinateur.");
  EXPECT_EQ(localize_message(install::removal_message({"C:\\Velmir", "Run value"}), Language::German),
            "Velmir konnte nicht alles von diesem Computer entfernen. Übrig bleiben:\n\nC:\\Velmir\nRun value");
  EXPECT_EQ(localize_message("Velmir could not be installed.\n\nAccess denied (os error 5)", Language::Japanese),
            "Velmir をインストールできませんでした。\n\nAccess denied (os error 5)");
  EXPECT_EQ(localize_message("something else", Language::Spanish), "something else");
}

TEST(Strings, TrayInTheReadersLanguage) {
  const SignedIn who = std::string("ana@example.test");
  EXPECT_EQ(tray_tooltip(who, Language::German), "Velmir: angemeldet als ana@example.test");
  EXPECT_EQ(tray_menu(who, Language::Japanese)[0].label, "ana@example.test としてサインイン中");
  EXPECT_EQ(tray_menu(std::nullopt, Language::French)[2], (TrayMenuItem{"Se connecter\u2026", kTrayCommandSignIn}));
  EXPECT_EQ(sign_in_finished_balloon(1, "ana@example.test", Language::Spanish).text,
            "Velmir está conectado como ana@example.test.");
  // The shell's fields cut what does not fit (127, 63 and 255 units): the agent's own
  // texts fit whole in every language.
  for (Language lang : kShippedLanguages) {
    for (const Balloon& b : {nudge_balloon(lang), signed_out_balloon(lang), sign_in_finished_balloon(2, "", lang),
                             sign_in_finished_balloon(3, "", lang)}) {
      EXPECT_LT(text::utf8_to_utf16(b.title).size(), 64u) << b.title;
      EXPECT_LT(text::utf8_to_utf16(b.text).size(), 256u) << b.text;
    }
    EXPECT_LT(text::utf8_to_utf16(tray_tooltip(std::nullopt, lang)).size(), 128u) << language_tag(lang);
  }
}

}  // namespace
}  // namespace velmir::ui
