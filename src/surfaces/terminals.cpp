/*
 * Decides, from a process snapshot, the pseudo-console list and UI tree reads, which console
 * sessions a terminal window shows and whether each one runs an AI command-line tool.
 * console_sessions picks the sessions and find_ai_tool walks each session's process subtree.
 * ai_sessions combines them, and match_tab_title first narrows the sessions to those whose console
 * title equals the selected tab's title after tidying. Console titles travel as plain text, built
 * by title_request and title_line and read back by the two parsers. Two process-wide stores, each
 * guarded by a mutex, keep the last titles read and the known tab names between calls.
 */
#include "surfaces/terminals.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "surfaces/catalog.h"
#include "surfaces/guarded_ui_tree.h"
#include "surfaces/ui_tree.h"
#include "text/unicode.h"

namespace velmir::surfaces {

const std::array<std::string_view, 7> TAB_HOST_EXECUTABLES = {
    "wt.exe",         "code.exe",        "tabby.exe",           "hyper.exe",
    "alacritty.exe",  "wezterm-gui.exe", "windowsterminal.exe",
};

namespace {

// Bounds the walk of one session's tree, whatever the snapshot holds.
constexpr std::size_t kMaxExpansions = 4096;

bool is_tab_host(std::string_view executable) {
  // The name is trimmed and lowered, so " WT.EXE " matches, and entries in the list must stay
  // lowercase.
  const std::string name = text::to_lower_ascii(text::trim(executable));
  return std::find(TAB_HOST_EXECUTABLES.begin(), TAB_HOST_EXECUTABLES.end(), name) !=
         TAB_HOST_EXECUTABLES.end();
}

// The AI tools of all the sessions together, or nothing when one of them runs none.
std::optional<AiToolMatch> ai_tools_in_every(std::span<const ProcessId> sessions,
                                             const ProcessSnapshot& snapshot) {
  // tool_name comes from the first session that has a tool. The processes of all sessions are
  // appended in session order, and an id found in two sessions is kept twice.
  AiToolMatch all;
  for (const ProcessId session : sessions) {
    auto found = find_ai_tool(session, snapshot);
    if (!found) return std::nullopt;
    if (all.tool_name.empty()) all.tool_name = found->tool_name;
    all.tool_processes.insert(all.tool_processes.end(), found->tool_processes.begin(),
                              found->tool_processes.end());
  }
  return all;
}

}  // namespace

bool is_pseudo_console_class(std::string_view class_name) {
  return text::to_lower_ascii(class_name) == "pseudoconsolewindow";
}

bool is_credential_class(std::string_view class_name) {
  return text::to_lower_ascii(class_name).find("credential") != std::string::npos;
}

bool is_password_box(std::string_view class_name, std::uint32_t style) {
  // ES_PASSWORD means a password box only for the edit classes; other classes use the bit
  // for something else.
  constexpr std::uint32_t kEsPassword = 0x20;
  const std::string cls = text::to_lower_ascii(class_name);
  // "edit" must match exactly, while the rich-edit and Windows Forms edit classes match by prefix.
  const bool edit = cls == "edit" || cls.starts_with("richedit") || cls.starts_with("windowsforms10.edit");
  return edit && (style & kEsPassword) != 0;
}

bool runs_above(const Integrity& target, const Integrity& own) {
  // Only a known own level can be compared. An unknown or denied own integrity never places a
  // target above it.
  if (own.kind != Integrity::Kind::Level) return false;
  switch (target.kind) {
    // Being denied the target's level counts as the target running higher.
    case Integrity::Kind::Denied: return true;
    case Integrity::Kind::Level: return target.level > own.level;
    case Integrity::Kind::Unknown: break;
  }
  return false;
}

std::vector<ProcessId> console_sessions(WindowHandle window, ProcessId process_id,
                                        const ProcessSnapshot& snapshot,
                                        std::span<const PseudoConsole> pseudo_consoles) {
  std::vector<ProcessId> sessions;
  // Window 0 is never taken as a pseudo-console owner, so only the process fallback applies to it.
  if (window != 0) {
    for (const auto& pc : pseudo_consoles) {
      if (pc.owner != window) continue;
      // Several pseudo consoles with one process id give that session once, in first-seen order.
      if (std::find(sessions.begin(), sessions.end(), pc.process_id) == sessions.end()) {
        sessions.push_back(pc.process_id);
      }
    }
  }
  if (!sessions.empty()) return sessions;

  const auto self = std::find_if(snapshot.begin(), snapshot.end(),
                                 [&](const ProcessEntry& e) { return e.process_id == process_id; });
  // A tab host that owns no pseudo consoles shows no session of its own, so the result is empty
  // rather than the host's id.
  if (self == snapshot.end() || is_tab_host(self->executable)) return {};
  const std::string exe = text::to_lower_ascii(text::trim(self->executable));
  // A classic console window belongs to the console host; its session is the host's parent.
  if (exe == "openconsole.exe" || exe == "conhost.exe") return {self->parent_process_id};
  return {process_id};
}

std::optional<AiToolMatch> find_ai_tool(ProcessId root, const ProcessSnapshot& snapshot) {
  AiToolMatch match;
  auto record = [&](const ProcessEntry& e) {
    if (std::find(match.tool_processes.begin(), match.tool_processes.end(), e.process_id) !=
        match.tool_processes.end()) {
      return;
    }
    match.tool_processes.push_back(e.process_id);
    if (match.tool_name.empty()) match.tool_name = normalize_program_name(e.executable);
  };

  // Children are indexed by parent id in one pass. The root itself is tested in the same pass,
  // because the walk below tests only children.
  std::unordered_map<ProcessId, std::vector<const ProcessEntry*>> children;
  bool root_seen = false;
  for (const auto& e : snapshot) {
    children[e.parent_process_id].push_back(&e);
    if (!root_seen && e.process_id == root) {
      root_seen = true;
      if (is_ai_cli(e.executable)) record(e);
    }
  }

  // Parent ids may be stale or reused, so the "tree" can hold cycles: visit each id once
  // and bound the work.
  std::vector<ProcessId> stack{root};
  std::unordered_set<ProcessId> visited;
  std::size_t expansions = 0;
  // At most 4096 distinct ids are expanded. A larger tree returns the tools found up to that
  // point.
  while (!stack.empty() && expansions < kMaxExpansions) {
    const ProcessId id = stack.back();
    stack.pop_back();
    if (!visited.insert(id).second) continue;
    ++expansions;
    const auto it = children.find(id);
    if (it == children.end()) continue;
    for (const ProcessEntry* child : it->second) {
      // A tool's own children are walked too, so a tool started by a tool is recorded. record()
      // drops ids it already holds.
      if (is_ai_cli(child->executable)) record(*child);
      stack.push_back(child->process_id);
    }
  }
  if (match.tool_processes.empty()) return std::nullopt;
  return match;
}

std::optional<AiToolMatch> ai_sessions(WindowHandle window, ProcessId process_id,
                                       const ProcessSnapshot& snapshot,
                                       std::span<const PseudoConsole> pseudo_consoles) {
  const auto sessions = console_sessions(window, process_id, snapshot, pseudo_consoles);
  if (sessions.empty()) return std::nullopt;
  return ai_tools_in_every(sessions, snapshot);
}

std::optional<SelectedTab> selected_tab(UiTree& tree, WindowHandle window) {
  const UiNode root = tree.element_from_window(window);
  if (!root) return std::nullopt;
  std::optional<SelectedTab> selected;
  // The index counts every tab in search order, selected or not.
  const auto tabs = tree.find_all(root, TreeScope::Descendants, control_type::TabItem);
  for (std::size_t i = 0; i < tabs.size(); ++i) {
    // Only an explicit true counts, so an unknown selection state is treated as not selected.
    if (!tabs[i] || tabs[i]->is_selected() != true) continue;
    // A second selected tab voids the answer: tabs 1 and 3 both selected give none.
    if (selected) return std::nullopt;
    selected = SelectedTab{i, tabs.size(), tabs[i]->name()};
  }
  return selected;
}

std::optional<std::string> selected_tab_title(UiTree& tree, WindowHandle window) {
  auto tab = selected_tab(tree, window);
  if (!tab) return std::nullopt;
  return std::move(tab->title);
}

std::optional<TerminalTabs> read_terminal_tabs(UiTree& tree, WindowHandle window) {
  // Starting the pass gives this reading a fresh budget. The count read next is the baseline.
  start_ui_pass(&tree);
  const std::uint64_t skipped = skipped_ui_calls(&tree);
  TerminalTabs tabs;
  tabs.root = tree.element_from_window(window);
  if (!tabs.root) return std::nullopt;
  for (const UiNode& tab : tree.find_all(tabs.root, TreeScope::Descendants, control_type::TabItem)) {
    // A name read during a skip comes back empty. The check below rejects the whole list rather
    // than keep such names.
    if (tab) tabs.names.push_back(tab->name());
  }
  if (skipped_ui_calls(&tree) != skipped) return std::nullopt;
  return tabs;
}

std::string tidy_tab_title(std::string_view title) {
  std::string_view s = text::trim(title);
  while (!s.empty()) {
    const auto d = text::decode_utf8(s, 0);
    // Invalid bytes are dropped as well. For example, "⠋ build" tidies to "build".
    if (d.valid && (text::is_alphabetic(d.cp) || text::is_numeric(d.cp))) break;
    s.remove_prefix(d.len);
  }
  return std::string(text::trim(s));
}

std::optional<AiToolMatch> match_tab_title(WindowHandle window, ProcessId process_id,
                                           const ProcessSnapshot& snapshot,
                                           std::span<const PseudoConsole> pseudo_consoles,
                                           std::string_view tab_title,
                                           const TitleReader& console_titles) {
  const auto sessions = console_sessions(window, process_id, snapshot, pseudo_consoles);
  if (sessions.size() < 2 || !console_titles) return std::nullopt;
  const ConsoleTitles titles = console_titles(sessions);
  const std::string wanted = tidy_tab_title(tab_title);

  std::vector<ProcessId> kept;
  for (const ProcessId session : sessions) {
    const auto it = titles.find(session);
    // A session the reader gave no title for is dropped, not treated as a failure.
    if (it != titles.end() && tidy_tab_title(it->second) == wanted) kept.push_back(session);
  }
  if (kept.empty()) return std::nullopt;

  auto all = ai_tools_in_every(kept, snapshot);
  // session is set only here, to the first kept session in console_sessions order.
  if (all) all->session = kept.front();
  return all;
}

std::vector<ProcessId> parse_title_request(std::string_view list) {
  std::vector<ProcessId> ids;
  std::size_t pos = 0;
  // The <= lets an empty list or a trailing comma produce one last empty item, which is then
  // skipped. A leading '+' is allowed.
  while (pos <= list.size()) {
    const auto comma = list.find(',', pos);
    std::string_view item = text::trim(list.substr(pos, comma == std::string_view::npos ? std::string_view::npos : comma - pos));
    if (!item.empty() && item.front() == '+') item.remove_prefix(1);
    std::uint64_t v = 0;
    // Ten digits at most keeps v within 64 bits before the range test. "4294967296" has ten digits
    // but exceeds 0xFFFFFFFF, so it is dropped.
    bool ok = !item.empty() && item.size() <= 10;
    for (char c : item) {
      if (c < '0' || c > '9') {
        ok = false;
        break;
      }
      v = v * 10 + static_cast<unsigned>(c - '0');
    }
    if (ok && v <= 0xFFFFFFFFull) ids.push_back(static_cast<ProcessId>(v));
    if (comma == std::string_view::npos) break;
    pos = comma + 1;
  }
  return ids;
}

std::string title_request(std::vector<ProcessId> sessions) {
  // Sorting makes the same set of sessions give the same string, which is the key
  // ConsoleTitleCache compares. Duplicates are kept.
  std::sort(sessions.begin(), sessions.end());
  std::string out;
  for (std::size_t i = 0; i < sessions.size(); ++i) {
    if (i > 0) out += ',';
    out += std::to_string(sessions[i]);
  }
  return out;
}

std::string title_line(ProcessId session, std::string_view title) {
  std::string t(title);
  for (char& c : t) {
    // Tabs and line breaks would break the line format, so they become spaces.
    if (c == '\t' || c == '\r' || c == '\n') c = ' ';
  }
  return std::to_string(session) + "\t" + t + "\n";
}

ConsoleTitles parse_title_lines(std::string_view output) {
  ConsoleTitles titles;
  std::size_t pos = 0;
  while (pos < output.size()) {
    auto nl = output.find('\n', pos);
    std::string_view line = output.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    pos = nl == std::string_view::npos ? output.size() : nl + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const auto tab = line.find('\t');
    if (tab == std::string_view::npos) continue;
    const auto ids = parse_title_request(line.substr(0, tab));
    const std::string_view id_text = text::trim(line.substr(0, tab));
    // The id field must hold exactly one id and no comma, or the line is skipped. A later line for
    // the same id overwrites the earlier one.
    if (ids.size() != 1 || id_text.find(',') != std::string_view::npos) continue;
    titles[ids[0]] = std::string(line.substr(tab + 1));
  }
  return titles;
}

std::optional<ConsoleTitles> ConsoleTitleCache::get(const std::string& request, Instant now) {
  std::lock_guard lock(mutex_);
  if (!request_ || *request_ != request) return std::nullopt;
  const auto age = now - at_;
  // Titles put at t=0 are served until 1.2 s. After clear() they are served only while younger
  // than 250 ms, so a clear at 100 ms still serves a get at 200 ms.
  if (age >= kLifetime || (stale_ && age >= kMinReaderInterval)) return std::nullopt;
  return titles_;
}

void ConsoleTitleCache::put(std::string request, ConsoleTitles titles, Instant now) {
  std::lock_guard lock(mutex_);
  request_ = std::move(request);
  titles_ = std::move(titles);
  at_ = now;
  stale_ = false;
}

void ConsoleTitleCache::clear() {
  std::lock_guard lock(mutex_);
  // This only marks the titles stale. They stay for get()'s 250 ms rule.
  stale_ = true;
}

ConsoleTitleCache& console_title_cache() {
  static ConsoleTitleCache cache;
  return cache;
}

void KnownTabNames::reset(const std::vector<std::string>& names) {
  std::lock_guard lock(mutex_);
  // emplace replaces any earlier set with an empty one.
  names_.emplace();
  for (const auto& n : names) names_->insert(tidy_tab_title(n));
}

void KnownTabNames::clear() {
  std::lock_guard lock(mutex_);
  names_.reset();
}

bool KnownTabNames::add(std::string_view name) {
  std::lock_guard lock(mutex_);
  if (!names_) names_.emplace();
  // A title that counts (progress, a clock) makes a new name every time: start over
  // rather than grow without end.
  if (names_->size() >= kMaxNames) names_->clear();
  // Names are compared after tidying, so a change in a leading spinner does not make a new name.
  return names_->insert(tidy_tab_title(name)).second;
}

KnownTabNames& known_tab_names() {
  static KnownTabNames names;
  return names;
}

}  // namespace velmir::surfaces
