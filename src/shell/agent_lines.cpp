#include "shell/agent_lines.h"

#include "text/unicode.h"

namespace velmir::shell {

std::string agent_start_lines(const AgentStart& s) {
  std::string out = "velmir-agent \u00B7 Windows\n";
  out += "reporting: ";
  out += (s.api_base && s.signed_in) ? "enabled"
                                     : "disabled \u2014 detecting locally, nothing leaves this machine";
  out += "\n";
  if (s.auto_redact) {
    out += "auto-redact: ON (";
    out += s.auto_redact_switch ? "tenant policy" : "--auto-redact";
    out += ") \u2014 a detected secret is rewritten as you              type, before the send "
           "rather than after\n";
  }
  out += "watching. ctrl-c to stop.\n\n";
  return out;
}

std::string agent_account_lines(std::string_view block_action_name, bool api_base,
                                const std::optional<std::string>& email) {
  std::string out = "on a block, the notice offers: " + std::string(block_action_name) + "\n";
  if (api_base) {
    out += email ? "signed in as " + text::escape_controls(*email) + "\n" : "not signed in; the tray icon asks for it\n";
  }
  return out;
}

}  // namespace velmir::shell
