// velmir-check replay: what the agent would print, show, report and inject for a script
// of input events, replayed through its own handlers with a simulated clock.
#include <nlohmann/json.hpp>

#include "check/commands.h"
#include "check/policy_file.h"
#include "check/replay/engine.h"
#include "check/replay/render.h"
#include "check/replay/script.h"
#include "os/env.h"
#include "os/files.h"
#include "storage/switches.h"

namespace velmir::check {
namespace {

// The one-line description paired with the command name in replay_subcommand.
constexpr const char* kSummary = "replay a script of keys and clicks through the agent's handlers";

// Printed in full on standard output for --help, and on standard error after every usage error.
constexpr const char* kUsage =
    "velmir-check replay \u2014 what the agent would do with a script of input events\n"
    "\n"
    "USAGE:\n"
    "  velmir-check replay [--policy FILE] [--auto-redact] [--block-action override|redact|both]\n"
    "                      [--verbose] [--json] SCRIPT\n"
    "\n"
    "SCRIPT is a file, or - for standard input. Every event goes through the agent's own\n"
    "input handlers and send judgement. The clock is simulated: keys and clicks take no\n"
    "time, only `wait` moves it. Reports are printed, never sent.\n"
    "\n"
    "OPTIONS:\n"
    "  --policy FILE       a policy distribution document (JSON); its tenant bundle says which\n"
    "                      assistants are approved and which detectors of the organisation's\n"
    "                      own are judged beside the built-in three. Without it every\n"
    "                      destination is allowed and only the built-in three are judged.\n"
    "  --auto-redact       keep the redacted text after a detection (also on when\n"
    "                      VELMIR_AUTO_REDACT says yes, as for the agent)\n"
    "  --block-action A    what a block notice offers: override (Send anyway), redact (Redact)\n"
    "                      or both; default from VELMIR_BLOCK_ACTION, as for the agent\n"
    "  --verbose           print the composer's text after keys that decide nothing\n"
    "  --json              one JSON object per line instead of the readable form\n"
    "\n"
    "SCRIPT LINES (one event each; blank lines and lines starting with # are skipped; the\n"
    "text after the command's first blank is taken exactly):\n"
    "  target EXE WATCH LABEL    the composer watch publishes a target: EXE one word, WATCH one\n"
    "                            of Always, IfAITabActive, IfAIProcessRunning, IfAIPaneFocused,\n"
    "                            LABEL the destination (\"Windows Terminal \u00B7 claude\")\n"
    "  no-target                 the composer watch publishes none\n"
    "  type TEXT                 one key press per character, as the keyboard produced it\n"
    "  key NAME                  a key or chord: enter, shift+enter, ctrl+enter, backspace,\n"
    "                            ctrl+backspace, escape, delete, tab, ctrl+tab, ctrl+v,\n"
    "                            shift+insert, ctrl+shift+insert, ctrl+insert, ctrl+a,\n"
    "                            ctrl+alt+3, altgr+e, capslock, a-z, 0-9, f1-f12, left, right,\n"
    "                            up, down, home, end, pageup, pagedown, space; modifiers ctrl,\n"
    "                            shift, alt, altgr joined with +, held for that one key\n"
    "  clipboard TEXT            the clipboard now holds TEXT\n"
    "  paste TEXT                clipboard TEXT, then ctrl+v\n"
    "  click-send                a left click on the send button next to the composer\n"
    "  click                     a left click inside the composer (it may move the caret)\n"
    "  right-click               a right click in the window (a terminal pastes on it; the\n"
    "                            app's own menu may paste the clipboard into a composer)\n"
    "  composer TEXT             text the composer watch read from the composer\n"
    "  holds [TEXT]              what the composer holds when a send the keystroke buffer\n"
    "                            cannot vouch for is read; without this line it cannot be read\n"
    "  attach NAME...            files the composer watch saw attached (blank-separated names),\n"
    "                            handed to the next send from that program\n"
    "  choose send-anyway|redact a button of the block notice; the input it injects goes back\n"
    "                            through the handlers\n"
    "  credential on|off         a credential prompt is in front, or no longer\n"
    "  wait MS                   the clock moves on by MS milliseconds\n"
    "  ai-process-exits          the AI tool of the current terminal target ends\n"
    "\n"
    "OUTPUT:\n"
    "  Readable: the agent's console lines exactly as it prints them (its standard error to\n"
    "  standard error), and \"> \" lines for notices, hidden notices, reports, injected input\n"
    "  and swallowed keys or clicks.\n"
    "  --json: one object per line, in the order the agent produced them; the input record\n"
    "  of a key or click comes after everything it caused:\n"
    "    {\"kind\":\"input\",\"line\":N,\"swallowed\":BOOL}\n"
    "    {\"kind\":\"console\",\"stream\":\"stdout\"|\"stderr\",\"text\":LINE}\n"
    "    {\"kind\":\"notice\",\"variant\":\"Active\"|\"NotSent\"|\"SecondLook\"|\"Note\",\"title\":T,\"body\":B}\n"
    "    {\"kind\":\"hide_notice\"}\n"
    "    {\"kind\":\"report\",\"capture\":C,\"destination\":D,\"text\":T,\"paste\":BOOL,\n"
    "     \"attachments\":[{\"filename\":F,\"mime_type\":M}]}\n"
    "    {\"kind\":\"inject\",\"action\":\"enter\"|\"type\"|\"replace\",\"text\":T}\n"
    "\n"
    "EXIT STATUS: 0 when the script ran to its end; 2 for wrong usage or a script that\n"
    "cannot be replayed (the message names its line); 1 when a file cannot be read.\n";

// Reports the problem and then the whole usage on standard error, and gives exit status 2.
int usage_error(Io& io, const std::string& what) {
  io.console.err("velmir-check replay: " + what + "\n\n" + kUsage);
  return 2;
}

}  // namespace

// Parses the arguments, builds the replay options from them and from the environment, reads and
// checks the whole script, then replays it, printing each record as the engine produces it. Every
// failure after argument parsing returns 2: a bad policy file, a script that is unreadable or too
// large, a malformed line, or an event that cannot be replayed.
int run_replay_command(const Args& rest, Io& io, const os::Env& env) {
  std::optional<std::string> policy_file, block_action, script_path;
  bool auto_redact = false, verbose = false, json = false;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    const std::string& a = rest[i];
    // Arguments are read left to right, so --help anywhere shows the usage and exits 0, unless an
    // earlier argument has already failed.
    if (a == "--help" || a == "-h") {
      io.console.out(kUsage);
      return 0;
    }
    if (a == "--policy" || a == "--block-action") {
      // The value is the next argument whatever it looks like, so "--policy --json" takes "--json"
      // as the file name.
      if (i + 1 >= rest.size()) return usage_error(io, a + " needs a value");
      (a == "--policy" ? policy_file : block_action) = rest[++i];
    } else if (a == "--auto-redact") {
      auto_redact = true;
    } else if (a == "--verbose") {
      verbose = true;
    } else if (a == "--json") {
      json = true;
    } else if (a.size() > 1 && a[0] == '-' && a != "-") {
      return usage_error(io, "unknown option \"" + a + "\"");
    } else if (script_path) {
      return usage_error(io, "more than one script");
    } else {
      script_path = a;
    }
  }
  if (!script_path) return usage_error(io, "no script given");

  replay::ReplayOptions options;
  options.verbose = verbose;
  // The flag can only turn auto-redaction on; when it is absent, the environment switch decides,
  // as it does for the agent.
  options.auto_redact = auto_redact || storage::auto_redact_switch(env);
  if (!block_action) {
    // Without the flag the environment chooses, as for the agent; a flag value outside override,
    // redact and both is a usage error and does not fall back to the environment.
    options.block_action = storage::block_action(env);
  } else if (*block_action == "override") {
    options.block_action = storage::BlockAction::OverrideOnly;
  } else if (*block_action == "redact") {
    options.block_action = storage::BlockAction::RedactOnly;
  } else if (*block_action == "both") {
    options.block_action = storage::BlockAction::Both;
  } else {
    return usage_error(io, "--block-action must be override, redact or both");
  }

  if (policy_file) {
    const auto envelope = load_policy_envelope(*policy_file, "replay", io);
    // A missing envelope ends the run with status 2 before any script is read.
    if (!envelope) return 2;
    // Both the approved destinations and the extra detectors come from this one envelope. Without
    // --policy, the options keep no policy and no detectors, so every destination is allowed and
    // only the built-in detectors judge.
    options.policy = judgement::parse_tenant_policy(*envelope);
    options.detectors = judgement::compile_envelope_detectors(*envelope);
    warn_refused_detectors(options.detectors.get(), *policy_file, "replay", io);
  }

  std::string script;
  if (*script_path == "-") {
    // Standard input is read in full and only then measured against kMaxInputFileBytes; a file is
    // read with that cap passed to os::read_file.
    script = io.read_stdin();
    if (script.size() > kMaxInputFileBytes) {
      io.console.err("velmir-check replay: read standard input: larger than " + std::to_string(kMaxInputFileBytes) +
                     " bytes\n");
      return 2;
    }
  } else {
    auto text = os::read_file(*script_path, kMaxInputFileBytes);
    if (!text) {
      io.console.err("velmir-check replay: read " + *script_path + ": " + text.error() + "\n");
      return 2;
    }
    script = std::move(*text);
  }
  // The whole script is checked before the replay starts, so a malformed line prints its error and
  // no records at all.
  auto events = replay::parse_replay_script(script);
  if (!events) {
    io.console.err("velmir-check replay: " + events.error() + "\n");
    return 2;
  }

  // The sink runs once per record in the engine's order, so output appears while the replay goes
  // on.
  auto done = replay::run_replay(*events, options, [&](const replay::ReplayRecord& r) {
    // The JSON form prints every record on standard output, including the ones the readable form
    // drops.
    if (json) {
      io.console.out(replay::replay_json(r) + "\n");
      return;
    }
    auto line = replay::replay_readable(r);
    if (!line) return;
    // Only the agent's own standard-error lines go to standard error; notices, reports and other
    // "> " lines go to standard output.
    if (r.kind == replay::ReplayRecord::Kind::Console && r.to_stderr) {
      io.console.err(*line + "\n");
    } else {
      io.console.out(*line + "\n");
    }
  });
  // A replay that stops at an impossible event has already printed the records before it; the
  // error follows them, and the status is 2.
  if (!done) {
    io.console.err("velmir-check replay: " + done.error() + "\n");
    return 2;
  }
  return 0;
}

Subcommand replay_subcommand() {
  // run_replay_command takes the environment as a parameter; the registered command binds it to
  // the process environment.
  return {"replay", kSummary,
          [](const Args& rest, Io& io) { return run_replay_command(rest, io, os::process_env()); }};
}

}  // namespace velmir::check
