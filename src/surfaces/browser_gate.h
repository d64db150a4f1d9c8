// The browser gate: whether what the user types in a browser can be an AI prompt. Works
// on text and on the UI tree only; it never resolves names or fetches anything.
#pragma once

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "surfaces/desktop.h"

namespace velmir::surfaces {

class UiTree;

struct ParsedUrl {
  std::string host;   // without scheme, user information or port; always holds a "."
  std::string path;   // from the first "/" after the host; may be empty
  std::string query;  // from "?" up to "#"; empty without "?"
  bool operator==(const ParsedUrl&) const = default;
};

// A lenient split of what an address bar shows (with or without a scheme).
std::optional<ParsedUrl> parse_url(std::string_view text);

// Host alone, host with a path, or host with a query part ("host/?ia=chat").
extern const std::array<std::string_view, 41> AI_WEB_PATTERNS;

// Whether the text names an AI web application.
bool is_ai_url(std::string_view text);

// What a destination label shows of an AI address: its host and, for a pattern with a
// path, that path; nothing else of the address (no user, query, path parameter or token).
// None when the address is not an AI one.
std::optional<std::string> ai_url_label(std::string_view text);

// The built-in "--test-urls" cases: realistic address-bar texts and the verdict is_ai_url
// must give.
struct UrlSample {
  std::string_view text;
  bool expected;
};
extern const std::array<UrlSample, 13> URL_SAMPLES;

// Shared artifact pages of the Claude web application: (host, path prefix).
extern const std::array<std::pair<std::string_view, std::string_view>, 8> SHARED_ARTIFACT_PAGES;

// Whether the text is a shared artifact or share page (no composer of the user's own).
bool is_shared_artifact(std::string_view text);

enum class BrowserFocus : int { AddressBar = 0, AssistantInput = 1, AssistantPane = 2, Other = 3 };

// What one element is by its own identifiers alone: the assistant input, an address bar,
// an assistant pane, or none of them. Class names and automation ids, which do not change
// with the display language, come before the English names.
std::optional<BrowserFocus> classify_focus_element(std::string_view name, std::string_view automation_id,
                                                   std::string_view class_name = {});

// What the focused control of the current thread's UI tree is.
BrowserFocus classify_browser_focus(UiTree& tree);

// The last address-bar text read, per process.
struct AddressBarCache {
  static constexpr std::chrono::milliseconds kLifetime{2000};
  std::optional<std::string> text;
  ProcessId process_id = 0;
  Instant read_at{};
};

// The foreground browser's address-bar text (the first non-blank Edit value among the
// window's first eight), reusing the cache for the same process for 2 s.
std::optional<std::string> read_address_bar(UiTree& tree, WindowHandle window,
                                            ProcessId process_id, AddressBarCache& cache,
                                            Instant now);

}  // namespace velmir::surfaces
