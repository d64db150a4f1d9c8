#include "check/commands.h"
#include "check/config_cmd.h"
#include "check/json_line.h"

#include <nlohmann/json.hpp>

#include "judgement/policy.h"
#include "storage/config.h"
#include "storage/switches.h"

namespace velmir::check {

std::string config_report(const os::Env& env) {
  const storage::Config config = storage::load_config(env);
  nlohmann::ordered_json j;
  j["data_dir"] = storage::data_dir(env);
  j["api_base"] = config.api_base;
  j["supabase_url"] = config.supabase_url;
  j["supabase_anon_key"] = config.supabase_anon_key;
  j["block_action"] = storage::block_action_name(storage::block_action(env));
  j["auto_redact"] = storage::auto_redact_switch(env);
  // A process that has fetched no policy follows the policy's default.
  j["presence_indicator"] = storage::presence_indicator_enabled(env, judgement::PolicyStore().presence_indicator());
  j["console_base_url"] = storage::console_base_url(env);
  return json_line(j);
}

Subcommand config_subcommand() {
  static constexpr const char* kSummary = "print the data directory, endpoints and switches in effect";
  return {"config", kSummary, [](const Args& rest, Io& io) {
            if (wants_help(rest)) {
              io.console.out(std::string("velmir-check config \u2014 ") + kSummary +
                             "\n\nUSAGE:\n  velmir-check config\n");
              return 0;
            }
            if (!rest.empty()) {
              io.console.err("velmir-check config: takes no arguments\n");
              return 2;
            }
            io.console.out(config_report(os::process_env()));
            return 0;
          }};
}

}  // namespace velmir::check
