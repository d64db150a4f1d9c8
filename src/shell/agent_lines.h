// What the resident agent prints when it starts.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmir::shell {

struct AgentStart {
  bool api_base = false;        // an API base is configured
  bool signed_in = false;       // a session is stored
  bool auto_redact = false;     // in effect (the flag or the switch)
  bool auto_redact_switch = false;  // VELMIR_AUTO_REDACT says yes
};

// The banner, the reporting line, the auto-redact line when it applies, and "watching.".
std::string agent_start_lines(const AgentStart& start);

// After the threads are started: the block action, and who is signed in when there is an
// API base to report to.
std::string agent_account_lines(std::string_view block_action_name, bool api_base,
                                const std::optional<std::string>& email);

}  // namespace velmir::shell
