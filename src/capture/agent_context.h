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

namespace velmir::capture {

// A rewrite of a composer waiting to be confirmed: the key-downs its keystroke path injects,
// in order, and how many of them the hooks have seen.
struct RewriteCheck {
  ComposerKey key;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> keys;  // virtual key, scan code
  std::size_t seen = 0;
  bool finished = false;  // carried out, with no read-back to go by
};

struct AgentContext {
  KeystrokeBuffer buffer;
  std::optional<RewriteCheck> rewrite_check;
  // Hands a job to the reporter without waiting; empty when reporting is off.
  std::function<void(reporting::ReportJob)> reporter;
  bool verbose = false;
  bool auto_redact = false;
};

}  // namespace velmir::capture
