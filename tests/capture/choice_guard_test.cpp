#include <gtest/gtest.h>

#include "capture/choice_guard.h"

namespace velmir::capture {
namespace {

TEST(ChoiceGuard, WindowFromTheComposerKey) {
  struct Case {
    std::string key;
    std::optional<surfaces::WindowHandle> want;
  };
  const Case cases[] = {
      {"chatgpt.exe#65552", 65552},
      {"windowsterminal.exe#131330:4242", 131330},  // a terminal tab's session
      {"chatgpt.exe", std::nullopt},                // text read from the composer
      {"chatgpt.exe#", std::nullopt},
      {"chatgpt.exe#12x", std::nullopt},
      {"chatgpt.exe#0", std::nullopt},
      {"odd#name.exe#77", 77},
  };
  for (const Case& c : cases) EXPECT_EQ(composer_window(c.key), c.want) << c.key;
}

TEST(ChoiceGuard, ActsOnlyWhileTheComposersWindowIsInFront) {
  EXPECT_TRUE(choice_may_act("chatgpt.exe#500", 0, 500));
  // The user clicked the card after switching to another program.
  EXPECT_FALSE(choice_may_act("chatgpt.exe#500", 500, 900));
  // No window in the key: the window that was in front when the card appeared decides.
  EXPECT_TRUE(choice_may_act("chatgpt.exe", 700, 700));
  EXPECT_FALSE(choice_may_act("chatgpt.exe", 700, 900));
  EXPECT_FALSE(choice_may_act("chatgpt.exe", 0, 900));
  EXPECT_FALSE(choice_may_act("chatgpt.exe#500", 500, 0));  // nothing in front
}

}  // namespace
}  // namespace velmir::capture
