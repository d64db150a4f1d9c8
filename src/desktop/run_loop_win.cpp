#include "desktop/run_loop.h"

#include <windows.h>
#include <objbase.h>

#include <sddl.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <vector>

#include "accounts/auth.h"
#include "capture/hook_renewal.h"
#include "capture/keys.h"
#include "capture/redaction.h"
#include "desktop/agent_windows.h"
#include "desktop/choice.h"
#include "desktop/clipboard.h"
#include "desktop/composer_reading.h"
#include "desktop/hooks.h"
#include "desktop/notice_window.h"
#include "desktop/presence.h"
#include "desktop/queries.h"
#include "desktop/synthetic_input.h"
#include "desktop/tray.h"
#include "desktop/watch.h"
#include "desktop/window_protocol.h"
#include "os/clock.h"
#include "os/console_queue.h"
#include "os/env.h"
#include "os/files.h"
#include "os/win/handles.h"
#include "reporting/reporter.h"
#include "reporting/spool.h"
#include "runtime/reporter_thread.h"
#include "runtime/session_watch.h"
#include "runtime/system_ports.h"
#include "shell/agent_lines.h"
#include "storage/config.h"
#include "storage/session.h"
#include "storage/switches.h"

namespace velmir::desktop {

namespace {

constexpr wchar_t kMutexName[] = L"Local\\VelmirAgent";
// How long a second start waits for the agent that holds the mutex to show its window (it
// creates the mutex first and its windows a moment later).
constexpr DWORD kInstanceAnswerMs = 5000;
// How long an orderly end may spend handing queued reports to the spool.
constexpr auto kSpoolOnEndBudget = std::chrono::seconds(3);

// The main thread's state and its windows, reached by the hook procedures (through
// HookState) and the agent's own window. Built on the main thread; never freed, as the
// process ends with threads that still use it (end_process).
struct Agent {
  Agent();
  Agent(const Agent&) = delete;
  Agent& operator=(const Agent&) = delete;

  capture::AgentContext ctx;
  judgement::PolicyStore policy;  // written by the policy fetch, read by judgement and badges
  // Every judgement in this process uses the detectors of the policy in force.
  judgement::ScopedDetectorBinding detectors{policy.detectors()};
  HookState hooks;
  std::optional<reporting::ReporterHandle> reporter;
  std::string spool_path;
  os::Console* console = nullptr;
  bool spooled_on_end = false;
  capture::HookWatch hook_watch;
  // What the heartbeat says of how well this computer is watched.
  // What the watch threads and the hooks hand each other; lives as long as the process,
  // like the agent.
  WatchShared watch;
  ClipboardWatch clipboard;
  std::shared_ptr<reporting::CoverageFeed> coverage = watch.coverage;

  PresenceController presence{&policy};
  NoticeCard card;
  ChoiceWorker choices;
  AgentWindow window;
  Tray tray;
  // The hook state is complete and published: the windows' messages may act on it.
  bool published = false;
  os::ThreadChecker main_thread;

  // Queued reports go to the spool before the process ends; at most once.
  void spool_on_end();
  // velmir --status's answer: the hooks' re-installs (high 32 bits) and the seconds
  // without watching (low 32 bits).
  LRESULT hook_health() const;
};

Agent::Agent()
    : window(AgentWindow::Handlers{
          .composer_text =
              [this] {
                if (published) capture::take_composer_text(&ctx, hooks.env, watch.mailbox);
              },
          .choice_done =
              [this](LPARAM lp) {
                if (published) choices.finish(ctx, lp, hooks.env.judge.err);
              },
          .reading =
              [this](WPARAM id, LPARAM lp) {
                const std::optional<std::string> text = take_reading(lp);
                if (!published) return;
                if (ctx.held_send && ctx.held_send->id == id) KillTimer(window.hwnd(), AgentWindow::kReadingTimer);
                capture::on_composer_reading(&ctx, hooks.env, id, text);
              },
          .reading_late =
              [this] {
                // Judged on what the buffer knows; a reading that comes later is dropped.
                if (published && ctx.held_send) capture::on_composer_reading(&ctx, hooks.env, ctx.held_send->id, std::nullopt);
              },
          .hook_health = [this] { return hook_health(); },
          .session_end = [this] { spool_on_end(); },
          // Read on the session thread, never here: the hooks' thread does not touch the disk.
          .session_changed = [] { runtime::session_watch().wake(); },
      }) {}

void Agent::spool_on_end() {
  VELMIR_CHECK_THREAD(main_thread);
  if (!published || !reporter || spooled_on_end) return;
  spooled_on_end = true;
  const auto until = os::steady_now() + kSpoolOnEndBudget;
  reporting::spool_queued(*reporter, spool_path, *console, [until] { return os::steady_now() < until; });
}

LRESULT Agent::hook_health() const {
  VELMIR_CHECK_THREAD(main_thread);
  if (!published) return 0;
  const capture::HookWatch& w = hook_watch;
  const std::uint64_t seconds = std::min<std::uint64_t>(w.blind_ms(GetTickCount()) / 1000, 0xFFFFFFFFu);
  return static_cast<LRESULT>((static_cast<std::uint64_t>(w.reinstalls()) << 32) | seconds);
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

capture::HookEnv make_hook_env(os::Console& console, Agent& agent) {
  capture::HookEnv env;
  capture::JudgementEnv& j = env.judge;
  j.policy = &agent.policy;
  j.out = [&console](std::string_view t) { console.out(t); };
  j.err = [&console](std::string_view t) { console.err(t); };
  j.show_notice = [&card = agent.card](const ui::Notice& n) { card.show(n); };
  j.hide_notice = [&card = agent.card] { card.hide(); };
  j.unix_now = [] { return static_cast<std::int64_t>(os::unix_seconds_now()); };
  j.take_attachments = [&watch = agent.watch](const std::string& executable) {
    return watch.attachments.take_attachments(executable, os::steady_now());
  };
  env.current_target = [&watch = agent.watch] {
    return watch.targets.current_target(os::steady_now(),
                                                 capture::tab_switches().count.load(),
                                                 [](surfaces::ProcessId pid) { return process_is_running(pid); });
  };
  // The foreground readers and the key translation are the hooks' own (publish_hook_state).
  env.clipboard_text = [&clipboard = agent.clipboard] { return clipboard.text_for_paste(); };
  env.on_send_button = [&watch = agent.watch](std::int32_t x, std::int32_t y) {
    return watch.buttons.on_send_button(x, y, os::steady_now());
  };
  env.tab_switches = &capture::tab_switches();
  env.read_composer = [&agent](const capture::HeldSend& held) {
    const HWND reply_to = agent.window.hwnd();
    SetTimer(reply_to, AgentWindow::kReadingTimer, kReadingBudgetMs, nullptr);
    // No worker: the answer "no reading" comes through the same message, after the hook.
    if (!start_composer_reading(held, reply_to)) PostMessageW(reply_to, kComposerReadingMessage, held.id, 0);
  };
  env.release_send = [](const capture::HeldSend& held) {
    if (held.click) {
      release_click();
    } else {
      release_enter(held.ctrl);
    }
    return true;
  };
  env.count_unread_send = [&coverage = *agent.coverage] { ++coverage.sends_judged_unread; };
  env.window_at = [](std::int32_t x, std::int32_t y) {
    const HWND w = WindowFromPoint(POINT{x, y});
    return reinterpret_cast<surfaces::WindowHandle>(w != nullptr ? GetAncestor(w, GA_ROOT) : nullptr);
  };
  env.rewrite_composer = [&agent](const capture::ChoicePlan& plan) {
    if (agent.published) agent.choices.run_plan(agent.ctx, plan);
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

namespace {

void check_hooks(capture::HookPair& hooks, const HookCheck& check) {
  LASTINPUTINFO info{};
  info.cbSize = sizeof info;
  if (!GetLastInputInfo(&info)) return;
  const bool dropped = check.watch->check(info.dwTime, GetTickCount());
  if (dropped) {
    hooks.renew();
    check.watch->reinstalled(GetTickCount());
  }
  if (check.coverage != nullptr) {
    check.coverage->hooks_reinstalled.store(static_cast<std::uint64_t>(check.watch->reinstalls()));
    check.coverage->seconds_unwatched.store(check.watch->blind_ms(GetTickCount()) / 1000);
  }
  if (!dropped) return;
  if (check.watch->take_warning() && check.on_warning) check.on_warning();
}

}  // namespace

void pump_messages(capture::HookPair& hooks, UINT_PTR renewal_timer, const HookCheck& check) {
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    const auto window = reinterpret_cast<std::uintptr_t>(msg.hwnd);
    if (capture::is_renewal_tick(msg.message, window, msg.wParam, renewal_timer)) {
      hooks.renew();
      continue;
    }
    if (check.watch != nullptr && check.timer != 0 &&
        capture::is_renewal_tick(msg.message, window, msg.wParam, check.timer)) {
      check_hooks(hooks, check);
      continue;
    }
    DispatchMessageW(&msg);
  }
}

std::wstring single_instance_name() {
  // Per user: a process of another account in the same session cannot squat the name.
  HANDLE token = nullptr;
  std::wstring name = kMutexName;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return name;
  const os::win::unique_handle owned(token);
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buf(size);
  if (size == 0 || !GetTokenInformation(token, TokenUser, buf.data(), size, &size)) return name;
  LPWSTR sid = nullptr;
  if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid, &sid)) return name;
  name += L"-";
  name += sid;
  LocalFree(sid);
  return name;
}

bool acquire_single_instance(os::Console& console, DWORD answer_ms) {
  // Held for the life of the process: the handle is never closed.
  const std::wstring name = single_instance_name();
  HANDLE mutex = CreateMutexW(nullptr, FALSE, name.c_str());
  const DWORD error = GetLastError();
  if (mutex != nullptr && error != ERROR_ALREADY_EXISTS) return false;
  // Someone holds the name, or it cannot be had. Only an agent that shows its window is
  // another agent; a name taken by any other program must not keep this one from running.
  const DWORD started = GetTickCount();
  HWND agent = FindWindowW(kMainClass, nullptr);
  while (agent == nullptr && mutex != nullptr && GetTickCount() - started < answer_ms) {
    Sleep(100);
    agent = FindWindowW(kMainClass, nullptr);
  }
  if (agent != nullptr) {
    if (HWND tray = FindWindowW(kTrayClass, nullptr)) PostMessageW(tray, kTraySecondStart, 0, 0);
    return true;
  }
  if (mutex == nullptr) {
    console.err("warning: could not create the single-instance lock (" + os::win::win32_error_text(error) +
                "); starting anyway\n");
  } else {
    console.err("warning: another program holds the single-instance lock but no agent answers; starting anyway\n");
  }
  return false;
}

bool acquire_single_instance(os::Console& console) { return acquire_single_instance(console, kInstanceAnswerMs); }

std::optional<shell::AgentHookHealth> running_agent_hooks() {
  HWND agent = FindWindowW(kMainClass, nullptr);
  if (agent == nullptr) return std::nullopt;
  DWORD_PTR answer = 0;
  if (SendMessageTimeoutW(agent, kHookHealth, 0, 0, SMTO_ABORTIFHUNG | SMTO_BLOCK, 2000, &answer) == 0) {
    return std::nullopt;
  }
  const auto packed = static_cast<std::uint64_t>(answer);
  return shell::AgentHookHealth{static_cast<int>(packed >> 32), packed & 0xFFFFFFFFu};
}

namespace {

// How long the end of the process waits for queued output to be written.
constexpr auto kOutputOnEndBudget = std::chrono::seconds(2);

// Ends the process without static destruction: the composer, tab, reporter and HTTP threads
// still run and use objects that destructors would take from under them. Output queued
// so far is written first, as far as the reader lets it within the budget.
[[noreturn]] void end_process(os::QueuedConsole& output, int status) {
  output.drain(kOutputOnEndBudget);
  std::_Exit(status);
}

}  // namespace

int run_agent(bool auto_redact_flag, bool verbose, os::Console& direct) {
  // The agent's output goes through a queue written by a thread of its own, so no print on
  // the hook thread waits on whoever reads standard output. Lives as long as the process.
  auto& output = *new os::QueuedConsole(direct);
  os::Console& console = output;
  const os::Env& env = os::process_env();
  const bool policy_redact = storage::auto_redact_switch(env);
  const bool auto_redact = auto_redact_flag || policy_redact;
  if (acquire_single_instance(console)) {
    output.drain(kOutputOnEndBudget);
    return 0;
  }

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
  const os::win::ComApartment apartment(COINIT_APARTMENTTHREADED);
  Agent& agent = *new Agent();
  agent.console = &console;
  agent.ctx.buffer = capture::KeystrokeBuffer(auto_redact);
  agent.ctx.verbose = verbose;
  agent.ctx.auto_redact = auto_redact;
  {
    // Whether this machine offers UI Automation at all, asked once for the heartbeat.
    std::string uia_error;
    agent.coverage->ui_automation.store(make_ui_automation_tree(uia_error) != nullptr);
  }

  if (!agent.presence.create()) {
    console.err("warning: could not create the presence badge; the agent will still watch, "
                "but will not show that it is watching\n");
  }
  if (!agent.card.create()) {
    console.err("warning: could not create the notice window; detections will print only\n");
  }
  // The card's buttons act through synthetic input on whatever has the focus, so a choice
  // counts only while the held-back composer's window is still in front.
  agent.card.set_choice_handler(guard_notice_choice(
      [&agent] { return agent.published ? &agent.ctx : nullptr; },
      [&card = agent.card] { return card.block_owner(); },
      [&agent](int choice) {
        if (agent.published) agent.choices.run_notice_choice(agent.ctx, choice);
      }));

  runtime::start_session_watch(env);
  // Without the listener every paste reads the clipboard directly, as bounded as ever.
  (void)agent.clipboard.start();
  (void)agent.window.create();
  agent.choices.set_reply_window(agent.window.hwnd());
  capture::tab_switches().waker = wake_composer_watch;
  start_composer_watch(WatchWindows{agent.window.hwnd(), &agent.card, &agent.presence, &agent.watch});
  start_tab_watch();

  console.out(shell::agent_account_lines(storage::block_action_name(storage::block_action(env)),
                                         api_base,
                                         session ? std::optional<std::string>(session->email) : std::nullopt));
  if (api_base) {
    std::shared_ptr<accounts::AuthState> auth = runtime::make_auth_state(config, env);
    // Whatever the session watch reads (at once after a sign-in or sign-out anywhere), the
    // reporter's account follows, so a send judged right after it is bound, or not, to
    // the account that is signed in now.
    runtime::session_watch().set_on_reload([auth] { (void)accounts::watch_stored_session(*auth); });
    runtime::ReporterConfig rc;
    rc.api_base = config.api_base;
    rc.access_token = [auth] { return accounts::current_access_token(*auth); };
    rc.auth = auth;
    rc.data_dir = data_dir;
    rc.env = &env;
    rc.policy = &agent.policy;
    rc.console = &console;
    rc.keep_history = true;
    rc.coverage = agent.coverage;
    auto started = runtime::start_reporter(std::move(rc));
    if (!started) {
      console.err(started.error() + "\n");
      end_process(output, 1);
    }
    agent.reporter = std::move(*started);
    agent.spool_path = reporting::spool_path(data_dir);
    // The handle decides, from memory, whether someone is signed in: a send judged while
    // no one is, is counted, not queued, so a later sign-in cannot carry it out.
    agent.ctx.reporter = [handle = *agent.reporter, &console, &agent](reporting::ReportJob job) {
      if (handle.enqueue(std::move(job)) == reporting::Handed::NotSignedIn && agent.published && agent.ctx.verbose) {
        console.out(os::note_line(os::Mark::note, "not reported: no one is signed in (" +
                                                      std::to_string(handle.unreported_now()) + " so far)"));
      }
    };
  }

  if (!agent.tray.create(first_run)) console.err("warning: could not create the tray icon\n");

  agent.hooks.ctx = &agent.ctx;
  agent.hooks.watch = &agent.hook_watch;
  agent.hooks.shared = &agent.watch;
  agent.hooks.env = make_hook_env(console, agent);
  agent.published = true;
  publish_hook_state(&agent.hooks);

  capture::HookPair hooks = agent_hooks();
  if (!hooks.start()) {
    console.err("could not install the keyboard hook: " + os::win::win32_error_text(GetLastError()) + "\n");
    console.err("this usually means another process owns it, or the session is elevated\n");
    end_process(output, 1);
  }
  if (hooks.mouse() == 0) {
    console.err("could not install the mouse hook; clicks on Send will not be judged\n");
  }
  if (verbose) {
    console.err("   \u00B7 hooks in place " + std::to_string(ms_since_process_start()) + " ms after start\n");
  }
  const UINT_PTR timer = SetTimer(nullptr, 0, static_cast<UINT>(capture::kHookRenewalPeriod.count()), nullptr);
  HookCheck check;
  check.watch = &agent.hook_watch;
  check.coverage = agent.coverage.get();
  check.timer = SetTimer(nullptr, 0, static_cast<UINT>(capture::kHookCheckPeriod.count()), nullptr);
  check.on_warning = [&console] {
    console.err("warning: the system dropped the input hooks (input arrived that they never saw); "
                "put back now\n");
  };

  pump_messages(hooks, timer, check);

  KillTimer(nullptr, check.timer);
  KillTimer(nullptr, timer);
  hooks.stop();
  agent.spool_on_end();
  end_process(output, 0);
}

}  // namespace velmir::desktop
