// Any policy envelope and destination: the first line is a destination label, the rest a
// JSON document. Parsing falls back on every malformed part and verdicts never crash;
// Allow carries no tool, Warn and Block always name one.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "judgement/policy.h"

using namespace velmir::judgement;

namespace {

void check(const TenantPolicy* policy, std::string_view destination) {
  const PolicyVerdict v = policy_verdict(policy, destination);
  if (v.kind == VerdictKind::Allow && (!v.tool.empty() || v.message)) std::abort();
  if (v.kind != VerdictKind::Allow && v.tool != canonical_tool(destination)) std::abort();
  if (v.kind != VerdictKind::Allow && v.tool.empty()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t nl = input.find('\n');
  const std::string_view destination = input.substr(0, nl);
  const std::string_view document = nl == std::string_view::npos ? std::string_view{} : input.substr(nl + 1);

  (void)canonical_tool(destination);
  (void)host_tool(destination);
  (void)is_web_search(destination);

  const auto doc = nlohmann::json::parse(document, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) return 0;
  const auto policy = parse_tenant_policy(doc);
  if (policy) {
    for (const auto& rule : policy->rules) {
      if (rule.severity != "log" && rule.severity != "warn" && rule.severity != "block" &&
          rule.severity != "allow") {
        std::abort();
      }
      if (rule.tools && rule.tools->empty()) std::abort();
    }
    if (policy->approved && policy->approved->empty()) std::abort();
  }
  const TenantPolicy* p = policy ? &*policy : nullptr;
  check(p, destination);
  for (const std::string_view d : {"ChatGPT", "Windows Terminal \u00B7 claude", "Chrome \u00B7 https://grok.com/",
                                   "Comet \u00B7 search bar"}) {
    check(p, d);
  }
  PolicyStore store;
  store.install(doc);
  (void)store.verdict(destination);
  return 0;
}
