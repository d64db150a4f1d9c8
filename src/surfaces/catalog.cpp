#include "surfaces/catalog.h"

#include <algorithm>

#include "surfaces/guarded_ui_tree.h"
#include "surfaces/terminals.h"
#include "surfaces/ui_tree.h"
#include "text/unicode.h"

namespace velmir::surfaces {
namespace {

using W = WatchWhen;

// Executable lists, one per entry; no name occurs twice.
constexpr std::string_view kChatGpt[] = {"chatgpt.exe"};
constexpr std::string_view kClaude[] = {"claude.exe"};
constexpr std::string_view kCursor[] = {"cursor.exe"};
constexpr std::string_view kPerplexity[] = {"perplexity.exe"};
constexpr std::string_view kCopilot[] = {"copilot.exe", "m365copilot.exe", "ai.exe"};
constexpr std::string_view kWindsurf[] = {"windsurf.exe"};
constexpr std::string_view kZed[] = {"zed.exe"};
constexpr std::string_view kGrok[] = {"grok.exe"};
constexpr std::string_view kLmStudio[] = {"lm studio.exe", "lmstudio.exe"};
constexpr std::string_view kJan[] = {"jan.exe"};
constexpr std::string_view kOllama[] = {"ollama app.exe", "ollama.exe"};
constexpr std::string_view kMsty[] = {"msty.exe"};
constexpr std::string_view kTypingMind[] = {"typingmind.exe"};
constexpr std::string_view kAmazonQ[] = {"amazon q.exe", "q.exe"};
constexpr std::string_view kChrome[] = {"chrome.exe"};
constexpr std::string_view kEdge[] = {"msedge.exe"};
constexpr std::string_view kBrave[] = {"brave.exe"};
constexpr std::string_view kVivaldi[] = {"vivaldi.exe"};
constexpr std::string_view kOpera[] = {"opera.exe"};
constexpr std::string_view kArc[] = {"arc.exe"};
constexpr std::string_view kComet[] = {"comet.exe"};
constexpr std::string_view kDia[] = {"dia.exe"};
constexpr std::string_view kAtlas[] = {"atlas.exe", "chatgpt atlas.exe"};
constexpr std::string_view kWord[] = {"winword.exe"};
constexpr std::string_view kExcel[] = {"excel.exe"};
constexpr std::string_view kPowerPoint[] = {"powerpnt.exe"};
constexpr std::string_view kOutlook[] = {"outlook.exe", "olk.exe"};
constexpr std::string_view kOneNote[] = {"onenote.exe"};
constexpr std::string_view kWindowsTerminal[] = {"windowsterminal.exe", "wt.exe"};
constexpr std::string_view kConhost[] = {"conhost.exe"};
constexpr std::string_view kPowerShell[] = {"powershell.exe", "pwsh.exe"};
constexpr std::string_view kCmd[] = {"cmd.exe"};
constexpr std::string_view kAlacritty[] = {"alacritty.exe"};
constexpr std::string_view kWezTerm[] = {"wezterm-gui.exe"};
constexpr std::string_view kTabby[] = {"tabby.exe"};
constexpr std::string_view kHyper[] = {"hyper.exe"};
constexpr std::string_view kVsCode[] = {"code.exe"};

constexpr Surface kCatalog[] = {
    {"ChatGPT", kChatGpt, W::Always},
    {"Claude", kClaude, W::Always},
    {"Cursor", kCursor, W::IfAIPaneFocused},
    {"Perplexity", kPerplexity, W::Always},
    {"Microsoft Copilot", kCopilot, W::Always},
    {"Windsurf", kWindsurf, W::IfAIPaneFocused},
    {"Zed", kZed, W::IfAIPaneFocused},
    {"Grok", kGrok, W::Always},
    {"LM Studio", kLmStudio, W::Always},
    {"Jan", kJan, W::Always},
    {"Ollama", kOllama, W::Always},
    {"Msty", kMsty, W::Always},
    {"TypingMind", kTypingMind, W::Always},
    {"Amazon Q", kAmazonQ, W::Always},
    {"Chrome", kChrome, W::IfAITabActive},
    {"Edge", kEdge, W::IfAITabActive},
    {"Brave", kBrave, W::IfAITabActive},
    {"Vivaldi", kVivaldi, W::IfAITabActive},
    {"Opera", kOpera, W::IfAITabActive},
    {"Arc", kArc, W::IfAITabActive},
    {"Comet", kComet, W::IfAITabActive},
    {"Dia", kDia, W::IfAITabActive},
    {"Atlas", kAtlas, W::IfAITabActive},
    {"Word", kWord, W::IfAIPaneFocused},
    {"Excel", kExcel, W::IfAIPaneFocused},
    {"PowerPoint", kPowerPoint, W::IfAIPaneFocused},
    {"Outlook", kOutlook, W::IfAIPaneFocused},
    {"OneNote", kOneNote, W::IfAIPaneFocused},
    {"Windows Terminal", kWindowsTerminal, W::IfAIProcessRunning},
    {"Console Host", kConhost, W::IfAIProcessRunning},
    {"PowerShell", kPowerShell, W::IfAIProcessRunning},
    {"Command Prompt", kCmd, W::IfAIProcessRunning},
    {"Alacritty", kAlacritty, W::IfAIProcessRunning},
    {"WezTerm", kWezTerm, W::IfAIProcessRunning},
    {"Tabby", kTabby, W::IfAIProcessRunning},
    {"Hyper", kHyper, W::IfAIProcessRunning},
    {"VS Code", kVsCode, W::IfAIProcessRunning},
};
static_assert(std::size(kCatalog) == 37);

std::string label(std::string_view display, std::string_view detail) {
  std::string l(display);
  l += LABEL_SEPARATOR;
  l += detail;
  return l;
}

}  // namespace

const std::array<std::string_view, 43> AI_CLI_NAMES = {
    "claude",      "codex",       "ollama",    "sgpt",        "llm",
    "aichat",      "mods",        "fabric",    "gemini",      "openai",
    "anthropic",   "chatgpt",     "tgpt",      "copilot",     "shell-genie",
    "smartcat",    "aider",       "cursor-agent", "cline",    "continue",
    "opencode",    "goose",       "amp",       "crush",       "gptme",
    "chatblade",   "gh-copilot",  "qchat",     "droid",       "plandex",
    "mentat",      "interpreter", "llamafile", "grok",        "codebuff",
    "refact",      "hermes",      "openclaw",  "clawdbot",    "mcp",
    "llama-cpp-python", "nanobot", "big-agi",
};

const std::array<std::string_view, 2> AI_CLI_PREFIXES = {"openclaw", "clawdbot"};

std::string_view watch_when_name(WatchWhen w) {
  switch (w) {
    case W::Always: return "Always";
    case W::IfAITabActive: return "IfAITabActive";
    case W::IfAIProcessRunning: return "IfAIProcessRunning";
    case W::IfAIPaneFocused: return "IfAIPaneFocused";
  }
  return "Always";
}

std::span<const Surface> catalog() { return kCatalog; }

const Surface* lookup_surface(std::string_view executable) {
  const std::string name = text::to_lower_ascii(text::trim(executable));
  for (const Surface& s : kCatalog) {
    for (const std::string_view exe : s.executables) {
      if (exe == name) return &s;
    }
  }
  return nullptr;
}

bool is_code_editor(std::string_view display_name) {
  const std::string_view name = text::trim(display_name);
  return name == "Cursor" || name == "Windsurf" || name == "Zed";
}

bool editor_ai_pane_focused(UiTree& tree) {
  // Names of the editors' chat and agent panels and of their input boxes, compared trimmed
  // and ASCII-lowercased. Written from the editors' documentation, not read from their UI
  // trees on a real machine: unverified.
  static constexpr std::string_view kNames[] = {
      "chat",        "composer",         "agent",        "ai pane",         "cursor chat",
      "cascade",     "windsurf cascade", "agent panel",  "assistant panel", "chat input",
      "agent input", "composer input",   "ask anything", "plan, search, build anything",
  };
  UiNode element = tree.focused_element();
  for (int depth = 0; element && depth <= 4; ++depth) {
    const std::string name = text::to_lower_ascii(text::trim(element->name()));
    if (std::find(std::begin(kNames), std::end(kNames), name) != std::end(kNames)) return true;
    element = tree.parent(element);
  }
  return false;
}

bool is_ai_browser(std::string_view display_name) {
  const std::string_view name = text::trim(display_name);
  return name == "Comet" || name == "Dia" || name == "Atlas";
}

std::string normalize_program_name(std::string_view raw) {
  std::string name = text::to_lower_ascii(text::trim(raw));
  auto drop_if = [&](std::string_view ext) {
    if (name.size() >= ext.size() && name.ends_with(ext)) {
      name.resize(name.size() - ext.size());
      return true;
    }
    return false;
  };
  // Only one extension goes: "tool.py.exe" keeps its ".py".
  for (const std::string_view ext : {".exe", ".cmd", ".bat", ".ps1"}) {
    if (drop_if(ext)) return name;
  }
  for (const std::string_view ext : {".js", ".mjs", ".cjs", ".py"}) {
    if (drop_if(ext)) return name;
  }
  return name;
}

bool is_ai_cli(std::string_view executable) {
  const std::string name = normalize_program_name(executable);
  if (std::find(AI_CLI_NAMES.begin(), AI_CLI_NAMES.end(), name) != AI_CLI_NAMES.end()) {
    return true;
  }
  for (const std::string_view family : AI_CLI_PREFIXES) {
    for (const char sep : {'-', '_', '.'}) {
      if (name.size() > family.size() && name.starts_with(family) && name[family.size()] == sep) {
        return true;
      }
    }
  }
  return false;
}

namespace {

// The UI tree cannot answer now: none at all, or a provider the guard has stopped asking
// (a pass out of its budget, or a pause after a call that ran into the time-out).
bool ui_unreadable(UiTree* ui) {
  if (ui == nullptr) return true;
  const ProviderGuard* g = provider_guard(*ui);
  return g != nullptr && (g->pass_spent || g->paused);
}

std::optional<WatchTarget> resolve_browser(const Surface& surface, WatchTarget target,
                                           ResolutionCache& cache, Desktop& desktop,
                                           ProcessId process_id, Instant now, Unwatched& why) {
  UiTree* ui = desktop.ui_tree();
  if (ui != nullptr) {
    switch (classify_browser_focus(*ui)) {
      case BrowserFocus::AssistantInput:
        target.label = label(surface.display_name, "assistant");
        return target;
      case BrowserFocus::AddressBar:
        if (!is_ai_browser(surface.display_name)) return std::nullopt;
        target.label = label(surface.display_name, "search bar");
        return target;
      case BrowserFocus::AssistantPane:
      case BrowserFocus::Other:
        break;
    }
  }
  // The organisation's extension watches AI tabs from inside this browser.
  if (desktop.extension_present(target.executable)) return std::nullopt;
  if (ui == nullptr) {
    why = Unwatched::BrowserTab;
    return std::nullopt;
  }
  auto url = read_address_bar(*ui, target.window, process_id, cache.address_bar, now);
  if (!url) {
    why = Unwatched::BrowserTab;
    return std::nullopt;
  }
  // Labels are printed and reported: they name the service, never the rest of the address.
  const auto detail = ai_url_label(*url);
  if (!detail) return std::nullopt;
  target.label = label(surface.display_name, *detail);
  target.url = std::move(url);
  return target;
}

std::optional<WatchTarget> resolve_terminal(const Surface& surface, WatchTarget target,
                                            ResolutionCache& cache, Desktop& desktop,
                                            ProcessId process_id, Instant now, Unwatched& why) {
  if (!cache.snapshot || now - cache.snapshot_taken > ResolutionCache::kSnapshotLifetime) {
    cache.snapshot = desktop.process_snapshot();
    cache.snapshot_taken = now;
  }
  const ProcessSnapshot& snapshot = *cache.snapshot;
  const auto pseudo = desktop.pseudo_consoles();

  if (auto m = ai_sessions(target.window, process_id, snapshot, pseudo)) {
    target.label = label(surface.display_name, m->tool_name);
    target.ai_tool_processes = std::move(m->tool_processes);
    return target;
  }
  // Some tab runs a tool and another a shell: only the selected tab's title can tell which
  // is in front, and without it the window cannot be watched.
  const auto mixed = [&] {
    for (const ProcessId session : console_sessions(target.window, process_id, snapshot, pseudo)) {
      if (find_ai_tool(session, snapshot)) return true;
    }
    return false;
  };
  UiTree* ui = desktop.ui_tree();
  if (ui == nullptr) {
    if (mixed()) why = Unwatched::MixedTerminal;
    return std::nullopt;
  }
  // Read the counter before the tab's name, so that a switch in between invalidates.
  const std::uint64_t mark = desktop.tab_switch_count();
  const auto tab = selected_tab(*ui, target.window);
  if (!tab) {
    if (mixed()) why = Unwatched::MixedTerminal;
    return std::nullopt;
  }

  // The same tab as last time whose session still runs a tool: a title that keeps changing
  // (a spinner, a progress count) leaves it the same target, and costs no title reading.
  std::optional<AiToolMatch> m;
  if (const auto& known = cache.tab; known && known->window == target.window && known->index == tab->index &&
                                     known->count == tab->count && known->tab_switch_mark == mark) {
    const auto sessions = console_sessions(target.window, process_id, snapshot, pseudo);
    if (std::find(sessions.begin(), sessions.end(), known->session) != sessions.end()) {
      m = find_ai_tool(known->session, snapshot);
      if (m) m->session = known->session;
    }
  }
  if (!m) {
    cache.tab.reset();
    m = match_tab_title(target.window, process_id, snapshot, pseudo, tab->title,
                        [&](const std::vector<ProcessId>& ids) { return desktop.console_titles(ids); });
    if (!m) return std::nullopt;
    cache.tab = TabIdentity{target.window, tab->index, tab->count, mark, m->session};
  }
  target.found_by_title = true;
  target.tab_switch_mark = mark;
  target.session = m->session;
  target.label = label(surface.display_name, m->tool_name);
  target.ai_tool_processes = std::move(m->tool_processes);
  return target;
}

}  // namespace

std::string_view unwatched_name(Unwatched kind) {
  switch (kind) {
    case Unwatched::BrowserTab: return "browser_tab";
    case Unwatched::EditorChat: return "editor_chat";
    case Unwatched::Elevated: return "elevated";
    case Unwatched::MixedTerminal: return "mixed_terminal";
    case Unwatched::None: break;
  }
  return "none";
}

Unwatched unwatched_in_front(Desktop& desktop, const std::optional<WatchTarget>& target, Unwatched why) {
  const bool app_or_terminal =
      (target && (target->watch == W::Always || target->watch == W::IfAIProcessRunning)) ||
      why == Unwatched::MixedTerminal;
  if (app_or_terminal) {
    const WindowHandle window = target ? target->window : desktop.foreground_window();
    const ProcessId process_id = window != 0 ? desktop.window_process_id(window) : 0;
    if (process_id != 0 && runs_above(desktop.process_integrity(process_id), desktop.own_integrity())) {
      return Unwatched::Elevated;
    }
  }
  return target ? Unwatched::None : why;
}

std::optional<WatchTarget> resolve_foreground(ResolutionCache& cache, Desktop& desktop,
                                              Instant now, Unwatched* why_out) {
  Unwatched ignored = Unwatched::None;
  Unwatched& why = why_out != nullptr ? *why_out : ignored;
  why = Unwatched::None;
  const WindowHandle window = desktop.foreground_window();
  // A result answers only for the window it was made for: after a switch, the program now
  // in front must not be taken for the AI app that was.
  // A pane result is not reused: the focus leaves the pane (for the document or the code)
  // without the window changing, and it is cheap to classify again.
  if (cache.last && cache.last->window == window && cache.last->watch != W::IfAIPaneFocused &&
      now - cache.last->made_at < cache.lifetime) {
    const bool stale_title = cache.last->found_by_title &&
                             desktop.tab_switch_count() != cache.last->tab_switch_mark;
    if (!stale_title) return cache.last;
  }

  auto resolved = [&]() -> std::optional<WatchTarget> {
    if (window == 0) return std::nullopt;
    const ProcessId process_id = desktop.window_process_id(window);
    if (process_id == 0) return std::nullopt;
    auto executable = desktop.process_executable(process_id);
    if (!executable || executable->empty()) return std::nullopt;
    const Surface* surface = lookup_surface(*executable);
    if (surface == nullptr) return std::nullopt;

    WatchTarget target;
    target.executable = text::to_lower_ascii(*executable);
    target.window = window;
    target.watch = surface->watch;
    target.made_at = now;
    switch (surface->watch) {
      case W::Always:
        target.label = std::string(surface->display_name);
        return target;
      case W::IfAITabActive:
        return resolve_browser(*surface, std::move(target), cache, desktop, process_id, now, why);
      case W::IfAIProcessRunning:
        return resolve_terminal(*surface, std::move(target), cache, desktop, process_id, now, why);
      case W::IfAIPaneFocused: {
        // Only the assistant's own pane is a prompt box: a document, or an editor's
        // source code, is not. Without UI Automation the pane cannot be told apart.
        UiTree* ui = desktop.ui_tree();
        if (ui == nullptr) {
          if (is_code_editor(surface->display_name)) why = Unwatched::EditorChat;
          return std::nullopt;
        }
        if (is_code_editor(surface->display_name)) {
          if (!editor_ai_pane_focused(*ui)) {
            // Asked of a provider that no longer answers, the pane cannot be told apart.
            if (ui_unreadable(ui)) why = Unwatched::EditorChat;
            return std::nullopt;
          }
          target.label = std::string(surface->display_name);  // the tool policies name
          return target;
        }
        if (classify_browser_focus(*ui) != BrowserFocus::AssistantPane) return std::nullopt;
        target.label = label(surface->display_name, "Copilot");
        return target;
      }
    }
    return std::nullopt;
  }();

  cache.last = resolved;  // nothing watched caches nothing
  return resolved;
}

}  // namespace velmir::surfaces
