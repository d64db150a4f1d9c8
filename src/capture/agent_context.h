// The main-thread record the input hooks and the notice-choice handler work on. Built
// once by the run loop before the hooks go in; no other thread touches it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "capture/buffer.h"
#include "reporting/records.h"
#include "surfaces/desktop.h"

namespace velmir::capture {

// A rewrite of a composer waiting to be confirmed: the key-downs its keystroke path injects,
// in order, and how many of them the hooks have seen.
struct RewriteCheck {
  ComposerKey key;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> keys;  // virtual key, scan code
  std::size_t seen = 0;
  bool finished = false;  // carried out, with no read-back to go by
};

// A send held back while the composer is read: what to judge once the reading is in, and
// what to let through if it is clean.
struct HeldSend {
  std::uint64_t id = 0;  // the reading it waits for
  ComposerKey key;
  std::string executable;
  std::string destination;
  surfaces::WindowHandle window = 0;  // the composer's top-level window
  // Enter (with Control or not) or a click on a send button at (x, y).
  bool click = false;
  bool ctrl = false;
  std::int32_t x = 0, y = 0;
  bool operator==(const HeldSend&) const = default;
};

struct AgentContext {
  KeystrokeBuffer buffer;
  std::optional<RewriteCheck> rewrite_check;
  // At most one send waits for a reading; any other input withdraws it.
  std::optional<HeldSend> held_send;
  std::uint64_t last_reading = 0;
  // The agent has just let a held Enter go: its own injected Enter passes unjudged.
  bool release_next_enter = false;
  // Hands a job to the reporter without waiting; empty when reporting is off.
  std::function<void(reporting::ReportJob)> reporter;
  bool verbose = false;
  bool auto_redact = false;
};

}  // namespace velmir::capture
