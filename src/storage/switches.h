// Behaviour switches read from the environment each time they are needed.
#pragma once

#include <string>
#include <string_view>

#include "os/env.h"

namespace velmir::storage {

// The buttons a block notice offers.
enum class BlockAction { OverrideOnly, RedactOnly, Both };

// "OverrideOnly", "RedactOnly", "Both".
std::string_view block_action_name(BlockAction action);

// VELMIR_BLOCK_ACTION: "override" or "redact" in any ASCII case; anything else is Both.
BlockAction block_action(const os::Env& env);

// VELMIR_AUTO_REDACT: "1", "on", "yes", "true" in any ASCII case; anything else is no.
bool auto_redact_switch(const os::Env& env);

// VELMIR_PRESENCE_INDICATOR forces yes or no; any other value, or none, follows the
// tenant policy's setting (`policy_setting`, yes until a policy says otherwise).
bool presence_indicator_enabled(const os::Env& env, bool policy_setting);

// The web console's origin: VELMIR_CONSOLE_URL; else, from the API base in effect
// (environment, then config.json): the hosted console for the hosted API, the port after the
// API's on this computer (a development setup), the API's own origin anywhere else.
std::string console_base_url(const os::Env& env);

}  // namespace velmir::storage
