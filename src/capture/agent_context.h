// The main-thread record the input hooks and the notice-choice handler work on. Built
// once by the run loop before the hooks go in; no other thread touches it.
#pragma once

#include <functional>

#include "capture/buffer.h"
#include "reporting/records.h"

namespace velmir::capture {

struct AgentContext {
  KeystrokeBuffer buffer;
  // Hands a job to the reporter without waiting; empty when reporting is off.
  std::function<void(reporting::ReportJob)> reporter;
  bool verbose = false;
  bool auto_redact = false;
};

}  // namespace velmir::capture
