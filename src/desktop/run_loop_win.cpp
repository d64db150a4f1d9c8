#include "desktop/run_loop.h"

#include <windows.h>
#include <objbase.h>

#include <atomic>
#include <cstdlib>
#include <memory>

#include "accounts/auth.h"
#include "capture/hook_renewal.h"
#include "capture/keys.h"
#include "capture/redaction.h"
#include "desktop/agent_windows.h"
#include "desktop/choice.h"
#include "desktop/hooks.h"
#include "desktop/queries.h"
#include "desktop/synthetic_input.h"
#include "desktop/watch.h"
#include "os/clock.h"
#include "os/env.h"
#include "os/files.h"
#include "os/win/handles.h"
#include "reporting/reporter.h"
#include "reporting/spool.h"
#include "runtime/reporter_thread.h"
#include "runtime/system_ports.h"
#include "shell/agent_lines.h"
#include "storage/config.h"
#include "storage/session.h"
#include "storage/switches.h"

namespace velmir::desktop {

namespace {

constexpr wchar_t kMutexName[] = L"Local\\VelmirAgent";
constexpr wchar_t kTrayClass[] = L"VelmirAgentTray";
constexpr wchar_t kMainClass[] = L"VelmirAgentMain";
constexpr UINT kSecondStart = WM_APP + 2;
constexpr UINT kQuit = WM_APP + 4;
// How long an orderly end may spend handing queued reports to the spool.
constexpr auto kSpoolOnEndBudget = std::chrono::seconds(3);

// The main thread's state, reached by the hook procedures and the agent's own window.
struct Agent {
  capture::AgentContext ctx;
  judgement::PolicyStore policy;  // written by the policy fetch, read by judgement and badges
  HookState hooks;
  std::optional<reporting::ReporterHandle> reporter;
  std::string spool_path;
  os::Console* console = nullptr;
  bool spooled_on_end = false;
};
Agent* g_agent = nullptr;  // main thread only

// Queued reports go to the spool before the process ends; at most once.
void spool_on_end() {
  if (g_agent == nullptr || !g_agent->reporter || g_agent->spooled_on_end) return;
  g_agent->spooled_on_end = true;
  const auto until = os::steady_now() + kSpoolOnEndBudget;
  reporting::spool_queued(*g_agent->reporter, g_agent->spool_path, *g_agent->console,
                          [until] { return os::steady_now() < until; });
}

LRESULT CALLBACK main_window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) noexcept {
  try {
    switch (msg) {
      case kComposerTextMessage:
        if (g_agent != nullptr) {
          capture::take_composer_text(&g_agent->ctx, g_agent->hooks.env, watch_shared().mailbox);
        }
        return 0;
      case kChoiceDoneMessage:
        if (g_agent != nullptr) finish_choice(g_agent->ctx, lp, g_agent->hooks.env.judge.err);
        return 0;
      case kQuit:
        PostQuitMessage(0);
        return 0;
      case WM_QUERYENDSESSION:
        return TRUE;
      case WM_ENDSESSION:
        // The session ends without a WM_QUIT reaching the loop.
        if (wp != 0) spool_on_end();
        return 0;
      default:
        break;
    }
  } catch (...) {
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

// The agent's own hidden window: the composer watch's hand-over arrives here whether or
// not a notice window exists, and so does the end of the session.
HWND create_main_window() {
  WNDCLASSW wc{};
  wc.lpfnWndProc = main_window_proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = kMainClass;
  RegisterClassW(&wc);
  return CreateWindowExW(0, kMainClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                         wc.hInstance, nullptr);
}

// Since the system created this process, as it recorded the creation.
long long ms_since_process_start() {
  FILETIME created{}, exited{}, kernel{}, user{}, now{};
  if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return -1;
  GetSystemTimePreciseAsFileTime(&now);
  const auto ticks = [](FILETIME f) {
    return static_cast<long long>((static_cast<unsigned long long>(f.dwHighDateTime) << 32) | f.dwLowDateTime);
  };
  return (ticks(now) - ticks(created)) / 10000;
}

capture::HookEnv make_hook_env(os::Console& console, const judgement::PolicyStore& policy) {
  capture::HookEnv env;
  capture::JudgementEnv& j = env.judge;
  j.policy = &policy;
  j.out = [&console](std::string_view t) { console.out(t); };
  j.err = [&console](std::string_view t) { console.err(t); };
  j.show_notice = [](const ui::Notice& n) { show_notice(n); };
  j.hide_notice = [] { hide_notice(); };
  j.unix_now = [] { return static_cast<std::int64_t>(os::unix_seconds_now()); };
  j.take_attachments = [](const std::string& executable) {
    return watch_shared().attachments.take_attachments(executable, os::steady_now());
  };
  env.current_target = [] {
    return watch_shared().targets.current_target(os::steady_now(),
                                                 capture::tab_switches().count.load(),
                                                 [](surfaces::ProcessId pid) { return process_is_running(pid); });
  };
  // The foreground readers and the key translation are the hooks' own (publish_hook_state).
  env.clipboard_text = [] { return clipboard_text(capture::kClipboardLimit); };
  env.on_send_button = [](std::int32_t x, std::int32_t y) {
    return watch_shared().buttons.on_send_button(x, y, os::steady_now());
  };
  env.tab_switches = &capture::tab_switches();
  env.rewrite_composer = [](const capture::ChoicePlan& plan) {
    if (g_agent != nullptr) run_plan(g_agent->ctx, plan);
  };
  return env;
}

}  // namespace

capture::HookPair agent_hooks() {
  return capture::HookPair(
      [](capture::HookKind kind) {
        HHOOK h = kind == capture::HookKind::Keyboard
                      ? SetWindowsHookExW(WH_KEYBOARD_LL, keyboard_hook_proc, nullptr, 0)
                      : SetWindowsHookExW(WH_MOUSE_LL, mouse_hook_proc, nullptr, 0);
        return reinterpret_cast<capture::HookPair::Handle>(h);
      },
      [](capture::HookPair::Handle h) { UnhookWindowsHookEx(reinterpret_cast<HHOOK>(h)); });
}

void pump_messages(capture::HookPair& hooks, UINT_PTR renewal_timer) {
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    if (capture::is_renewal_tick(msg.message, reinterpret_cast<std::uintptr_t>(msg.hwnd), msg.wParam,
                                 renewal_timer)) {
      hooks.renew();
      continue;
    }
    DispatchMessageW(&msg);
  }
}

bool acquire_single_instance() {
  // Held for the life of the process: the handle is never closed.
  HANDLE mutex = CreateMutexW(nullptr, FALSE, kMutexName);
  if (mutex == nullptr || GetLastError() != ERROR_ALREADY_EXISTS) return false;
  if (HWND tray = FindWindowW(kTrayClass, nullptr)) PostMessageW(tray, kSecondStart, 0, 0);
  return true;
}

int run_agent(bool auto_redact_flag, bool verbose, os::Console& console) {
  const os::Env& env = os::process_env();
  const bool policy_redact = storage::auto_redact_switch(env);
  const bool auto_redact = auto_redact_flag || policy_redact;
  if (acquire_single_instance()) return 0;

  const storage::Config config = storage::load_config(env);
  const std::string data_dir = storage::data_dir(env);
  std::string warnings;
  bool first_run = false;
  if (!os::exists(os::join_path(data_dir, "config.json"))) {
    first_run = !storage::load_session(env, warnings).has_value();
  }
  const bool api_base = !config.api_base.empty();
  const std::optional<storage::Session> session = storage::load_session(env, warnings);

  shell::AgentStart start;
  start.api_base = api_base;
  start.signed_in = session.has_value();
  start.auto_redact = auto_redact;
  start.auto_redact_switch = policy_redact;
  console.out(shell::agent_start_lines(start));

  // An apartment for the COM the main thread's own callbacks reach.
  (void)CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  static Agent agent;
  agent.console = &console;
  agent.ctx.buffer = capture::KeystrokeBuffer(auto_redact);
  agent.ctx.verbose = verbose;
  agent.ctx.auto_redact = auto_redact;

  if (!create_presence_controller(&agent.policy)) {
    console.err("warning: could not create the presence badge; the agent will still watch, "
                "but will not show that it is watching\n");
  }
  if (!create_notice_window()) {
    console.err("warning: could not create the notice window; detections will print only\n");
  }
  // The card's buttons act through synthetic input on whatever has the focus, so a choice
  // counts only while the held-back composer's window is still in front.
  set_choice_handler(guard_notice_choice(
      [] { return g_agent != nullptr ? &g_agent->ctx : nullptr; },
      [](int choice) {
        if (g_agent != nullptr) run_notice_choice(g_agent->ctx, choice);
      }));

  const HWND main_window = create_main_window();
  set_choice_window(main_window);
  capture::tab_switches().waker = wake_composer_watch;
  start_composer_watch(main_window);
  start_tab_watch();

  console.out(shell::agent_account_lines(storage::block_action_name(storage::block_action(env)),
                                         api_base,
                                         session ? std::optional<std::string>(session->email) : std::nullopt));
  if (api_base) {
    std::shared_ptr<accounts::AuthState> auth = runtime::make_auth_state(config, env);
    runtime::ReporterConfig rc;
    rc.api_base = config.api_base;
    rc.access_token = [auth] { return accounts::current_access_token(*auth); };
    rc.data_dir = data_dir;
    rc.env = &env;
    rc.policy = &agent.policy;
    rc.console = &console;
    auto started = runtime::start_reporter(std::move(rc));
    if (!started) {
      console.err(started.error() + "\n");
      return 1;
    }
    agent.reporter = std::move(*started);
    agent.spool_path = reporting::spool_path(data_dir);
    // Nothing leaves the machine until someone signs in: judged sends made before that
    // are counted, not queued, so a later sign-in cannot carry them out.
    const std::string session_file = storage::session_path(env);
    agent.ctx.reporter = [session_file, handle = *agent.reporter, &console](reporting::ReportJob job) {
      static std::atomic<std::uint64_t> unreported{0};
      if (!os::exists(session_file)) {
        const std::uint64_t n = unreported.fetch_add(1) + 1;
        if (g_agent != nullptr && g_agent->ctx.verbose) {
          console.out(os::note_line(os::Mark::note, "not reported: no one is signed in (" + std::to_string(n) +
                                                        " so far)"));
        }
        return;
      }
      reporting::enqueue_report(handle, std::move(job));
    };
  }

  if (!create_tray(first_run)) console.err("warning: could not create the tray icon\n");

  agent.hooks.ctx = &agent.ctx;
  agent.hooks.env = make_hook_env(console, agent.policy);
  g_agent = &agent;
  publish_hook_state(&agent.hooks);

  capture::HookPair hooks = agent_hooks();
  if (!hooks.start()) {
    console.err("could not install the keyboard hook: " + os::win::win32_error_text(GetLastError()) + "\n");
    console.err("this usually means another process owns it, or the session is elevated\n");
    std::exit(1);
  }
  if (hooks.mouse() == 0) {
    console.err("could not install the mouse hook; clicks on Send will not be judged\n");
  }
  if (verbose) {
    console.err("   \u00B7 hooks in place " + std::to_string(ms_since_process_start()) + " ms after start\n");
  }
  const UINT_PTR timer = SetTimer(nullptr, 0, static_cast<UINT>(capture::kHookRenewalPeriod.count()), nullptr);

  pump_messages(hooks, timer);

  KillTimer(nullptr, timer);
  hooks.stop();
  spool_on_end();
  return 0;
}

}  // namespace velmir::desktop
