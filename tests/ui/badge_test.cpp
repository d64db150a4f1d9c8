#include <gtest/gtest.h>

#include <map>

#include "ui/badge.h"

namespace velmir::ui {
namespace {

TEST(Badge, Geometry) {
  const Rect work{0, 0, 1920, 1040};
  struct Case {
    std::string what;
    Rect target;
    bool compact;
    std::optional<Rect> work;
    unsigned dpi;
    Rect want;
  };
  const Case cases[] = {
      {"maximised app: tab on the right edge, centred", {0, 0, 1920, 1040}, false, work, 96,
       {1876, 417, 1914, 623}},
      {"terminal: round badge 76 left of the right edge, 50 down", {100, 100, 900, 700}, true, work,
       96, {824, 150, 880, 206}},
      {"window past the right edge: the tab stays on screen", {1500, 100, 2500, 700}, false, work,
       96, {1882, 297, 1920, 503}},
      {"no work area: 1920 x 1080 assumed", {1500, 900, 2500, 1400}, true, std::nullopt, 96,
       {1864, 950, 1920, 1006}},
      {"short window: the tab's top stays in the work area", {100, -50, 900, 100}, false, work, 96,
       {856, 0, 894, 206}},
      {"144 DPI", {0, 0, 1920, 1040}, false, Rect{0, 0, 2880, 1560}, 144, {1854, 365, 1911, 674}},
  };
  for (const Case& c : cases) EXPECT_EQ(badge_rect(c.target, c.compact, c.work, c.dpi), c.want) << c.what;
}

TEST(Badge, CoveredByAWindowAboveUnlessCloaked) {
  const Rect badge{1000, 400, 1038, 606};
  const std::vector<StackedWindow> stack = {
      {1, {0, 0, 200, 200}},         // above, elsewhere
      {2, {900, 500, 1100, 700}},    // above, overlapping
      {3, {0, 0, 1920, 1040}},       // the target
      {4, {1000, 400, 1038, 606}},   // below the target
  };
  std::map<surfaces::WindowHandle, std::optional<bool>> cloak;
  auto cloaked = [&cloak](surfaces::WindowHandle w) { return cloak[w]; };
  cloak[2] = false;
  EXPECT_FALSE(badge_uncovered(stack, 3, badge, cloaked));
  cloak[2] = true;  // on another virtual desktop
  EXPECT_TRUE(badge_uncovered(stack, 3, badge, cloaked));
  cloak[2] = std::nullopt;  // the query failed
  EXPECT_FALSE(badge_uncovered(stack, 3, badge, cloaked));
  // Touching edges is no overlap.
  EXPECT_TRUE(badge_uncovered({{2, {1038, 400, 1200, 606}}, {3, {}}}, 3, badge, cloaked));
  EXPECT_FALSE(badge_uncovered(stack, 99, badge, cloaked));  // target not in the stack
}

TEST(Badge, MarkerTargets) {
  // 10 ChatGPT app, 11 a browser in front, 12 a terminal running only AI tools, 13 a
  // terminal with a shell, 14 too narrow, 15 a pseudo console, 16 not catalogued, 17 hidden.
  MarkerScene scene;
  scene.windows = {{10, "Chrome_WidgetWin_1", 100, true},   {11, "Chrome_WidgetWin_1", 101, true},
                   {12, "CASCADIA_HOSTING_WINDOW_CLASS", 102, true},
                   {13, "ConsoleWindowClass", 103, true},    {14, "Chrome_WidgetWin_1", 104, true},
                   {15, "pseudoconsolewindow", 102, true},   {16, "Notepad", 105, true},
                   {17, "Chrome_WidgetWin_1", 106, false},   {18, "X", 0, true}};
  const std::map<surfaces::ProcessId, std::string> exe = {
      {100, "chatgpt.exe"},        {101, "chrome.exe"},  {102, "windowsterminal.exe"},
      {103, "windowsterminal.exe"}, {104, "claude.exe"}, {105, "notepad.exe"},
      {106, "chatgpt.exe"}};
  scene.executable = [&exe](surfaces::ProcessId p) -> std::optional<std::string> {
    auto it = exe.find(p);
    if (it == exe.end()) return std::nullopt;
    return it->second;
  };
  scene.window_rect = [](surfaces::WindowHandle w) -> std::optional<Rect> {
    if (w == 14) return Rect{0, 0, 239, 800};
    return Rect{0, 0, 1000, 800};
  };
  scene.all_sessions_ai = [](surfaces::WindowHandle w) { return w == 12; };
  scene.foreground = 11;
  scene.watched_window = 11;

  auto windows = [](const std::vector<MarkerTarget>& t) {
    std::vector<std::pair<surfaces::WindowHandle, std::string>> out;
    for (const auto& m : t) out.emplace_back(m.window, m.label + (m.compact ? " (round)" : ""));
    return out;
  };
  using V = std::vector<std::pair<surfaces::WindowHandle, std::string>>;
  EXPECT_EQ(windows(marker_targets(scene)),
            (V{{10, "Velmir \u00b7 ChatGPT"}, {11, "Velmir \u00b7 browser"},
               {12, "Velmir \u00b7 terminal (round)"}}));

  // The browser loses its tab when it is no longer in front; a terminal with a shell in it
  // gets one only while it is the foreground window the composer watch resolved.
  scene.foreground = 13;
  scene.watched_window = 13;
  EXPECT_EQ(windows(marker_targets(scene)),
            (V{{10, "Velmir \u00b7 ChatGPT"}, {12, "Velmir \u00b7 terminal (round)"},
               {13, "Velmir \u00b7 terminal (round)"}}));
  scene.watched_window.reset();
  EXPECT_EQ(marker_targets(scene).size(), 2u);
}

}  // namespace
}  // namespace velmir::ui

namespace velmir::ui {
namespace {

// Two displays side by side: a primary 1920 x 1080 at the origin and a 150 % one to its right.
TEST(Monitors, HoldingNearestAndPrimary) {
  const std::vector<Monitor> displays = {
      {{1920, 0, 3840, 1200}, {1920, 0, 3840, 1160}, 144, false},
      {{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 96, true},
  };
  struct Case {
    Point p;
    const Monitor* holding;
    const Monitor* nearest;
  };
  const Case cases[] = {
      {{10, 10}, &displays[1], &displays[1]},
      {{1919, 1079}, &displays[1], &displays[1]},  // the last pixel of the primary
      {{1920, 0}, &displays[0], &displays[0]},     // the first pixel of the second
      {{100, 1150}, nullptr, &displays[1]},       // below the primary, beside nothing
      {{2500, 1300}, nullptr, &displays[0]},      // below the second, which reaches lower
      {{-50, -50}, nullptr, &displays[1]},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(monitor_holding(displays, c.p), c.holding) << c.p.x << "," << c.p.y;
    EXPECT_EQ(monitor_nearest(displays, c.p), c.nearest) << c.p.x << "," << c.p.y;
  }
  EXPECT_EQ(primary_monitor(displays), &displays[1]);
  EXPECT_EQ(primary_monitor({displays[0]})->dpi, 144u);  // none marked primary: the first
  EXPECT_EQ(monitor_nearest({}, {0, 0}), nullptr);
  EXPECT_EQ(primary_monitor({}), nullptr);
}

}  // namespace
}  // namespace velmir::ui
