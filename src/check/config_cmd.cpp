#include "check/commands.h"
#include "check/config_cmd.h"
#include "check/json_line.h"

#include <nlohmann/json.hpp>

#include "judgement/policy.h"
#include "storage/config.h"
#include "storage/switches.h"

namespace velmir::check {

std::vector<std::string> config_problems(const os::Env& env) {
  std::vector<std::string> problems;
  if (auto problem = storage::config_file_problem(env)) {
    problems.push_back(*problem + " \u2014 the built-in endpoints apply and the stored session is not used");
  }
  for (auto& refused : storage::endpoint_problems(env)) problems.push_back(std::move(refused));
  return problems;
}

std::string config_report(const os::Env& env) {
  const storage::Config config = storage::load_config(env);
  const auto file = storage::config_file_state(env);
  nlohmann::ordered_json j;
  j["data_dir"] = storage::data_dir(env);
  j["config_file"] = file.path;
  j["config_file_state"] = !file.present ? "missing" : file.problem ? "ignored" : "used";
  j["missing_keys"] = file.missing_keys;
  j["api_base"] = config.api_base;
  j["supabase_url"] = config.supabase_url;
  j["supabase_anon_key"] = config.supabase_anon_key;
  j["block_action"] = storage::block_action_name(storage::block_action(env));
  j["auto_redact"] = storage::auto_redact_switch(env);
  // A process that has fetched no policy follows the policy's default.
  j["presence_indicator"] = storage::presence_indicator_enabled(env, judgement::PolicyStore().presence_indicator());
  j["console_base_url"] = storage::console_base_url(env);
  j["problems"] = config_problems(env);
  return json_line(j);
}

int run_config_command(const Args& rest, Io& io, const os::Env& env) {
  static constexpr const char* kSummary = "print the data directory, endpoints and switches in effect";
  if (wants_help(rest)) {
    io.console.out(std::string("velmir-check config \u2014 ") + kSummary +
                   "\n\nUSAGE:\n  velmir-check config\n\n"
                   "Exit status 1 when config.json is there but cannot be used, or an endpoint\n"
                   "in effect is a plain http:// address of another computer; each problem is\n"
                   "also written to standard error.\n");
    return 0;
  }
  if (!rest.empty()) {
    io.console.err("velmir-check config: takes no arguments\n");
    return 2;
  }
  io.console.out(config_report(env));
  // The report is printed either way; the status and standard error tell a script or a
  // helpdesk that the agent cannot work with this configuration.
  const auto problems = config_problems(env);
  for (const auto& problem : problems) io.console.err("velmir-check config: " + problem + "\n");
  return problems.empty() ? 0 : 1;
}

Subcommand config_subcommand() {
  return {"config", "print the data directory, endpoints and switches in effect",
          [](const Args& rest, Io& io) { return run_config_command(rest, io, os::process_env()); }};
}

}  // namespace velmir::check
