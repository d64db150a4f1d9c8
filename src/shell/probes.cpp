#include "shell/probes.h"

#include <algorithm>
#include <cstdio>
#include <functional>

#include "capture/composer_watch.h"
#include "surfaces/catalog.h"
#include "surfaces/terminals.h"
#include "surfaces/ui_tree_rules.h"
#include "text/unicode.h"

namespace velmir::shell {
namespace {

using surfaces::ProcessId;
using surfaces::WatchWhen;
using surfaces::WindowHandle;

const std::string kBlank28(28, ' ');

std::string executable_in(const surfaces::ProcessSnapshot& snapshot, ProcessId pid) {
  for (const auto& e : snapshot) {
    if (e.process_id == pid) return e.executable;
  }
  return "?";
}

std::string pid_list(const std::vector<ProcessId>& pids) {
  std::string s = "[";
  for (std::size_t i = 0; i < pids.size(); ++i) {
    if (i > 0) s += ", ";
    s += std::to_string(pids[i]);
  }
  return s + "]";
}

std::optional<std::string> tag_name(std::optional<surfaces::BrowserFocus> focus) {
  if (!focus) return std::nullopt;
  switch (*focus) {
    case surfaces::BrowserFocus::AssistantInput:
      return "assistant";
    case surfaces::BrowserFocus::AddressBar:
      return "search bar";
    case surfaces::BrowserFocus::AssistantPane:
      return "Copilot";
    case surfaces::BrowserFocus::Other:
      break;
  }
  return std::nullopt;
}

void print_terminal(surfaces::Desktop& desktop, surfaces::UiTree* tree, WindowHandle window, ProcessId pid,
                    const surfaces::Surface& surface, const surfaces::ProcessSnapshot& snapshot,
                    const std::vector<surfaces::PseudoConsole>& consoles, os::Console& console) {
  const auto sessions = surfaces::console_sessions(window, pid, snapshot, consoles);
  const auto whole = surfaces::ai_sessions(window, pid, snapshot, consoles);
  console.out("\n" + std::string(surface.display_name) + "  (hwnd " + format_window_handle(window) + ", pid " +
              std::to_string(pid) + ", " + std::to_string(sessions.size()) + " session(s))\n");
  std::size_t with_tool = 0;
  for (const auto session : sessions) {
    const auto tool = surfaces::find_ai_tool(session, snapshot);
    const std::string head = "  session " + std::to_string(session) + " (" + executable_in(snapshot, session) + "): ";
    if (tool) {
      ++with_tool;
      console.out(head + tool->tool_name + "\n");
    } else {
      console.out(head + "ordinary shell  <- blocks the watch\n");
    }
  }
  if (whole) {
    console.out("  => WATCHED - every session is running " + whole->tool_name + " (pids " +
                pid_list(whole->tool_processes) + ")\n");
    return;
  }
  if (sessions.empty()) {
    console.out("  => not watched - no session could be enumerated, so nothing can be ruled out\n");
    return;
  }
  if (with_tool == 0) {
    console.out("  => not watched - no AI CLI running\n");
    return;
  }
  const auto selected = tree ? surfaces::selected_tab_title(*tree, window) : std::nullopt;
  const auto titles = desktop.console_titles(sessions);
  for (const auto session : sessions) {
    const auto t = titles.find(session);
    console.out("  session " + std::to_string(session) + " title: " + (t != titles.end() ? t->second : "(unreadable)") +
                "\n");
  }
  if (!selected) {
    console.out("  => not watched - mixed, and no selected tab could be read\n");
    return;
  }
  const auto match = surfaces::match_tab_title(
      window, pid, snapshot, consoles, *selected,
      [&desktop](const std::vector<ProcessId>& ids) { return desktop.console_titles(ids); });
  if (!match) {
    console.out("  => not watched - selected tab '" + *selected + "' is not an assistant's (" +
                std::to_string(with_tool) + " of " + std::to_string(sessions.size()) + " session(s) are)\n");
    return;
  }
  console.out("  => WATCHED while tab '" + *selected + "' is selected - session " + std::to_string(match->session) +
              " runs " + match->tool_name + "\n");
}

}  // namespace

std::string format_window_handle(WindowHandle window) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(window));
  return buf;
}

void run_marker_probe(surfaces::Desktop& desktop, const std::vector<WindowHandle>& windows,
                      const std::vector<ui::MarkerTarget>& targets, os::Console& console) {
  console.out("visible top-level windows: " + std::to_string(windows.size()) + "\n");
  std::size_t catalogued = 0;
  for (const WindowHandle window : windows) {
    const ProcessId pid = desktop.window_process_id(window);
    const auto executable = pid != 0 ? desktop.process_executable(pid) : std::nullopt;
    const surfaces::Surface* surface = executable ? surfaces::lookup_surface(*executable) : nullptr;
    if (surface == nullptr) continue;
    ++catalogued;
    console.out("  hwnd " + format_window_handle(window) + "  " + text::pad_right(*executable, 24) + " " +
                text::pad_right(surface->display_name, 18) + " " +
                std::string(surfaces::watch_when_name(surface->watch)) + "\n");
  }
  console.out("catalogued windows: " + std::to_string(catalogued) + "\n");
  console.out("would carry a marker: " + std::to_string(targets.size()) + "\n");
  for (const ui::MarkerTarget& t : targets) {
    console.out("  hwnd " + format_window_handle(t.window) + "  " + t.label + "  compact=" +
                (t.compact ? "true" : "false") + "\n");
  }
}

void ForegroundProbe::pass(surfaces::Desktop& desktop, surfaces::UiTree* tree, surfaces::Instant now,
                           os::Console& console) {
  const WindowHandle window = desktop.foreground_window();
  const ProcessId pid = window != 0 ? desktop.window_process_id(window) : 0;
  const auto executable = pid != 0 ? desktop.process_executable(pid) : std::nullopt;
  const std::string name = executable.value_or("(none)");
  if (last_ == name) return;
  last_ = name;

  const surfaces::Surface* surface = executable ? surfaces::lookup_surface(name) : nullptr;
  if (surface == nullptr) {
    console.out(text::pad_right(name, 28) + " \u2192 not in catalog (not watched)\n");
    return;
  }
  console.out(text::pad_right(name, 28) + " \u2192 " + std::string(surface->display_name) + "  [" +
              std::string(surfaces::watch_when_name(surface->watch)) + "]\n");
  switch (surface->watch) {
    case WatchWhen::Always:
      break;
    case WatchWhen::IfAITabActive: {
      console.out(kBlank28 + (desktop.extension_present(name)
                                  ? "   extension installed \u2192 agent covers the address bar only\n"
                                  : "   no extension here \u2192 agent covers AI tabs too\n"));
      if (pid == 0) break;
      const auto url = tree ? surfaces::read_address_bar(*tree, window, pid, address_bar_, now) : std::nullopt;
      if (!url) {
        console.out(kBlank28 + "   url: (could not read address bar)\n");
      } else {
        console.out(kBlank28 + "   url: " + text::truncate_for_column(*url, 60) + "  \u2192 " +
                    (surfaces::is_ai_url(*url) ? "WATCHED" : "ignored") + "\n");
      }
      break;
    }
    case WatchWhen::IfAIProcessRunning: {
      if (pid == 0) break;
      const auto match = surfaces::ai_sessions(window, pid, desktop.process_snapshot(), desktop.pseudo_consoles());
      if (!match) {
        console.out(kBlank28 + "   ai cli: none running  \u2192 ignored\n");
      } else {
        console.out(kBlank28 + "   ai cli: " + match->tool_name + "  \u2192 WATCHED\n");
      }
      break;
    }
    case WatchWhen::IfAIPaneFocused:
      console.out(kBlank28 + "   watched only while the Copilot pane has focus\n");
      break;
  }
}

void run_terminal_probe(surfaces::Desktop& desktop, surfaces::UiTree* tree,
                        const std::vector<WindowHandle>& visible_windows, os::Console& console) {
  const auto snapshot = desktop.process_snapshot();
  const auto consoles = desktop.pseudo_consoles();
  bool any = false;
  for (const WindowHandle window : visible_windows) {
    const ProcessId pid = desktop.window_process_id(window);
    const auto executable = pid != 0 ? desktop.process_executable(pid) : std::nullopt;
    const surfaces::Surface* surface = executable ? surfaces::lookup_surface(*executable) : nullptr;
    if (surface == nullptr || surface->watch != WatchWhen::IfAIProcessRunning) continue;
    any = true;
    print_terminal(desktop, tree, window, pid, *surface, snapshot, consoles, console);
  }
  if (!any) console.out("no terminal windows open\n");
  console.out(
      "\n"
      "A terminal window is captured when every session it draws is running an\n"
      "AI CLI, or, in a window mixing assistants and shells, while the selected\n"
      "tab's title matches only sessions running one. A tab switch ends the\n"
      "watch at once (tabwatch).\n"
      "See docs/terminal-capture.md.\n");
}

std::vector<FocusElement> focus_chain(surfaces::UiTree& tree) {
  std::vector<FocusElement> chain;
  surfaces::UiNode element = surfaces::focused_control(tree);
  for (int depth = 0; element && depth <= 4; ++depth) {
    FocusElement e;
    e.depth = depth;
    e.password = surfaces::might_be_password(*element);
    if (!e.password) e.name = element->name();
    e.class_name = element->class_name();
    e.control_type = element->control_type();
    e.automation_id = element->automation_id();
    e.tag = tag_name(surfaces::classify_focus_element(e.name, e.automation_id, e.class_name));
    chain.push_back(std::move(e));
    element = tree.parent(element);
  }
  return chain;
}

FocusReading read_focus(surfaces::UiTree& tree) {
  FocusReading r;
  r.window_level = surfaces::focus_is_window_level(tree, tree.focused_element());
  if (!r.window_level) r.chain = focus_chain(tree);
  return r;
}

namespace {

std::string shape_line(surfaces::UiElement& e) {
  return "type=" + std::to_string(e.control_type()) + " class=" + e.class_name() +
         " id=" + text::truncate_for_column(e.automation_id(), 64) + " framework=" + e.framework_id();
}

}  // namespace

std::string tree_dump(surfaces::UiTree& tree, WindowHandle foreground, const std::string& executable) {
  std::string out = "velmir-agent \u00b7 focus tree of " + executable + " (window " +
                    format_window_handle(foreground) + "); names and values are left out\n";
  surfaces::UiNode focused = tree.focused_element();
  if (!focused) {
    out += "focus: none\n";
  } else if (surfaces::focus_is_window_level(tree, focused)) {
    out += "focus: unknown (the desktop or a whole window; " + shape_line(*focused) + ")\n";
  } else {
    std::vector<std::string> path;
    for (surfaces::UiNode e = focused; e && path.size() < static_cast<std::size_t>(kTreeDumpDepth);
         e = tree.parent(e)) {
      path.push_back(shape_line(*e) + (surfaces::might_be_password(*e) ? " password" : ""));
    }
    out += "focus path, from the top down to the focused control:\n";
    for (std::size_t i = path.size(); i-- > 0;) {
      out += std::string(2 * (path.size() - i), ' ') + path[i] + (i == 0 ? "  <- focus" : "") + "\n";
    }
  }
  out += "window tree (at most " + std::to_string(kTreeDumpElements) + " elements, " +
         std::to_string(kTreeDumpDepth) + " levels):\n";
  surfaces::UiNode root = foreground != 0 ? tree.element_from_window(foreground) : nullptr;
  if (!root) return out + "  (the window has no element)\n";
  std::size_t count = 0;
  bool cut = false;
  std::function<void(const surfaces::UiNode&, int)> walk = [&](const surfaces::UiNode& e, int depth) {
    if (count >= kTreeDumpElements) {
      cut = true;
      return;
    }
    ++count;
    out += std::string(2 * static_cast<std::size_t>(depth + 1), ' ') + shape_line(*e) +
           (surfaces::might_be_password(*e) ? " password" : "") + "\n";
    if (depth + 1 >= kTreeDumpDepth) return;
    for (const auto& c : tree.find_all(e, surfaces::TreeScope::Children, std::nullopt)) {
      if (c) walk(c, depth + 1);
    }
  };
  walk(root, 0);
  if (count == 1) out += "  (no children found)\n";
  if (cut) out += "  (cut at " + std::to_string(kTreeDumpElements) + " elements)\n";
  return out;
}

bool FocusProbe::pass(const std::string& executable, const FocusReading& focus, os::Console& console) {
  const auto& chain = focus.chain;
  std::string signature = executable + (focus.window_level ? "|window" : "|");
  for (std::size_t i = 0; i < chain.size(); ++i) {
    if (i > 0) signature += ">";
    signature += chain[i].name + ":" + chain[i].automation_id;
  }
  if (last_ == signature) return false;
  last_ = signature;

  console.out(executable + "\n");
  if (focus.window_level) {
    console.out("  focus unknown: the app names the desktop or its whole window, no control\n");
  } else if (chain.empty()) {
    console.out("  (nothing focused, or the app does not expose it)\n");
  }
  for (const auto& e : chain) {
    std::string line = "  ";
    line += e.depth == 0 ? "focus  " : "parent ";
    line += text::pad_right(e.password ? std::string("(password field)") : text::truncate_for_column(e.name, 34), 34);
    line += " id=" + text::pad_right(text::truncate_for_column(e.automation_id, 18), 18);
    line += " type=" + std::to_string(e.control_type);
    if (e.tag) line += "  \u2192 WATCHED as " + *e.tag;
    console.out(line + "\n");
  }
  console.out("\n");
  return true;
}

void SendProbe::pass(surfaces::UiTree& tree, const std::string& executable, os::Console& console) {
  if (executable.empty() || executable == last_) return;
  last_ = executable;
  console.out("\u2500\u2500 " + executable + " " +
              (surfaces::lookup_surface(executable) ? "(watched)" : "(not watched)") + "\n");
  // A window named as the focus would make the search cover the whole window or desktop.
  surfaces::UiNode root = tree.focused_element();
  if (!root) return;
  if (surfaces::focus_is_window_level(tree, root)) {
    console.out("   focus unknown: no control to search around\n");
    return;
  }
  for (int i = 0; i < 3; ++i) {
    surfaces::UiNode up = tree.parent(root);
    if (!up) break;
    root = up;
  }
  const auto buttons = tree.find_all(root, surfaces::TreeScope::Descendants, surfaces::control_type::Button);
  console.out("   " + std::to_string(buttons.size()) + " button(s) near the composer\n");
  for (std::size_t i = 0; i < buttons.size() && i < 20; ++i) {
    if (!buttons[i]) continue;
    std::string name = buttons[i]->name();
    const bool send = capture::is_send_button_name(name);
    if (name.empty()) name = "(unnamed)";
    const auto rect = buttons[i]->bounding_rectangle().value_or(surfaces::UiRect{});
    const std::string width = std::to_string(rect.right - rect.left);
    console.out("     " + text::pad_right(name, 34) + " " + std::string(width.size() < 4 ? 4 - width.size() : 0, ' ') +
                width + "x" + text::pad_right(std::to_string(rect.bottom - rect.top), 4) + " " +
                (send ? "\u2190 treated as SEND" : "") + "\n");
  }
}

}  // namespace velmir::shell
