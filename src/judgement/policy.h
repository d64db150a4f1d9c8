// The organisation's tenant policy: which assistants are approved or prohibited, and what
// a send to an unapproved one gets. Installed by the policy fetch, read before every send.
#pragma once

#include <atomic>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "judgement/detectors.h"

namespace velmir::judgement {

enum class VerdictKind { Allow, Warn, Block };

// "Allow", "Warn", "Block".
std::string_view verdict_kind_name(VerdictKind kind);

struct PolicyVerdict {
  VerdictKind kind = VerdictKind::Allow;
  std::string tool;                    // empty for Allow
  std::optional<std::string> message;  // shown with Warn and Block
  bool operator==(const PolicyVerdict&) const = default;
};

struct TenantRule {
  std::string severity;  // "log", "warn", "block" or "allow"
  std::optional<std::string> message;
  std::optional<std::set<std::string>> tools;  // absent: every assistant
  std::set<std::string> except_tools;
};

struct TenantPolicy {
  std::vector<TenantRule> rules;
  std::set<std::string> prohibited;
  std::optional<std::set<std::string>> approved;
};

// The tenant policy that a policy envelope carries under "tenantBundle" -> "content";
// none when the envelope has no such object. Malformed parts fall back, never fail.
std::optional<TenantPolicy> parse_tenant_policy(const nlohmann::json& envelope);

// A destination label reduced to the assistant's short lowercase name (possibly empty).
std::string canonical_tool(std::string_view destination);

// The tool of a known AI web host (or any of its subdomains), or none.
std::optional<std::string> host_tool(std::string_view host);

// Whether the destination is a web search ("... · web search"); such sends are neither
// judged by the tenant policy nor reported.
bool is_web_search(std::string_view destination);

// The verdict of a given policy; Allow without one.
PolicyVerdict policy_verdict(const TenantPolicy* policy, std::string_view destination);

// The policy in force and the organisation's presence-indicator setting. Whoever runs the
// agent owns one and hands it out: the policy fetch writes it on the reporter thread, the
// send judgement and the badge read it on others.
class PolicyStore {
 public:
  // Replaces the installed policy with what the envelope gives (possibly none), and the
  // compiled detectors with those of its "detectors" (compiled here, before the swap).
  void install(const nlohmann::json& envelope);
  // The compiled detectors of the policy in force (empty without "detectors").
  const DetectorSlot& detectors() const { return detectors_; }
  // The installed policy's verdict on a send to the destination; Allow without one.
  PolicyVerdict verdict(std::string_view destination) const;

  // The envelope's "presenceIndicatorEnabled" as last received; yes until one says otherwise.
  bool presence_indicator() const { return presence_indicator_.load(); }
  // Sets it and returns the setting it replaced.
  bool exchange_presence_indicator(bool shown) { return presence_indicator_.exchange(shown); }

 private:
  mutable std::shared_mutex lock_;
  std::optional<TenantPolicy> policy_;
  std::atomic<bool> presence_indicator_{true};
  DetectorSlot detectors_;
};

}  // namespace velmir::judgement
