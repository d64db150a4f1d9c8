// The organisation's own detectors: keywords, patterns with validators and proximity
// words, and the packs the agent ships, delivered in the tenant bundle's "detectors".
// A policy is input from outside: each element is checked and compiled on its own (a bad
// one is refused and named, never the whole policy), within fixed counts and a memory
// budget, off the hook thread; the hook thread only ever runs a compiled set.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "judgement/detect.h"

namespace velmir::judgement {

// Bounds on what one policy may ask for.
inline constexpr std::size_t kMaxDetectors = 100;           // elements of "detectors"
inline constexpr std::size_t kMaxKeywords = 10000;          // keywords of all elements together
inline constexpr std::size_t kMaxKeywordBytes = 256;        // one keyword or phrase
inline constexpr std::size_t kMaxCategoryChars = 40;
inline constexpr std::size_t kMaxPatterns = 50;             // "pattern" elements, and pack entries
inline constexpr std::size_t kMaxPatternBytes = 2000;
inline constexpr std::size_t kMaxNearKeywords = 100;        // per pattern
inline constexpr std::size_t kMaxNearWithin = 1000;         // characters
inline constexpr std::int64_t kPatternMemoryBytes = 1 << 20;  // RE2's budget for each pattern
inline constexpr std::size_t kMaxProgramSize = 500;         // RE2 instructions of one pattern
inline constexpr std::size_t kMaxPolicyProgramSize = 4000;  // of all patterns together

enum class DetectorAction { Block, Log };

// One element that was installed, as --status and the heartbeat name it.
struct InstalledDetector {
  std::string category;
  DetectorAction action = DetectorAction::Block;
  std::string kind;  // "keywords", "pattern" or "builtin"
  std::string what;  // "12 keywords", "pattern CUST-[0-9]{8}", "builtin iban"
};

// One element that was refused, and why.
struct RefusedDetector {
  std::size_t index = 0;  // its place in "detectors", from 0
  std::string category;   // as given when it was a string, else empty
  std::string reason;
};

// "detectors[1] \"customer_id\": pattern does not compile: missing )"
std::string describe_refused(const RefusedDetector& r);
// "customer_id (log): pattern CUST-[0-9]{8}"
std::string describe_installed(const InstalledDetector& d);

class DetectorSet;

// The detectors of a tenant bundle's content: none when the content has no "detectors"
// key (the built-in three alone, exactly as without a policy). A "detectors" that is not
// an array gives a set that installs nothing and says so.
std::shared_ptr<const DetectorSet> compile_detectors(const nlohmann::json& content);
// The same from a whole policy envelope ("tenantBundle" -> "content").
std::shared_ptr<const DetectorSet> compile_envelope_detectors(const nlohmann::json& envelope);

class DetectorSet {
 public:
  ~DetectorSet();
  DetectorSet(const DetectorSet&) = delete;
  DetectorSet& operator=(const DetectorSet&) = delete;

  const std::vector<InstalledDetector>& installed() const { return installed_; }
  const std::vector<RefusedDetector>& refused() const { return refused_; }
  // The "detectors" value it was compiled from, as compact JSON: a policy fetched again
  // with the same detectors keeps the compiled set.
  const std::string& source() const { return source_; }

  struct Impl;

 private:
  friend std::shared_ptr<const DetectorSet> compile_detectors(const nlohmann::json& content);
  friend std::vector<Finding> scan_all(std::string_view text, const DetectorSet* tenant, bool held_only);
  DetectorSet();

  std::vector<InstalledDetector> installed_;
  std::vector<RefusedDetector> refused_;
  std::string source_;
  std::unique_ptr<Impl> impl_;
};

// Every finding of the built-in three and of the tenant's detectors (block and log; only
// block with `held_only`): the built-ins first, in their order, then the tenant's in policy
// order, each in text order.
std::vector<Finding> scan_all(std::string_view text, const DetectorSet* tenant, bool held_only = false);

// What the judgement acts on with a given set: findings of the built-ins and of "block"
// detectors; their sorted categories; the text with them replaced by "[REDACTED]".
std::vector<Finding> scan(std::string_view text, const DetectorSet* tenant);
std::vector<std::string> categories(std::string_view text, const DetectorSet* tenant);
std::string redact(std::string_view text, const DetectorSet* tenant);
// Categories of every finding, "log" detectors included: what a report records.
std::vector<std::string> reported_categories(std::string_view text, const DetectorSet* tenant);
std::vector<std::string> reported_categories(std::string_view text);

// Where the compiled set of the policy in force is kept: written when a policy arrives
// (swapped in whole), read by every scan. Reading copies a pointer under a short lock.
class DetectorSlot {
 public:
  void publish(std::shared_ptr<const DetectorSet> set);
  std::shared_ptr<const DetectorSet> current() const;

 private:
  mutable std::mutex lock_;
  std::shared_ptr<const DetectorSet> set_;
};

// Makes `slot` the one that scan(text), categories(text) and redact(text) read, for as
// long as it lives: every caller of those (keystroke buffer, pastes, composer readings,
// redaction, reports) then judges with the tenant's detectors, without each being handed
// the set. The agent binds its policy store's slot for its whole run; without a binding
// they judge with the built-in three alone.
class ScopedDetectorBinding {
 public:
  explicit ScopedDetectorBinding(const DetectorSlot& slot);
  ~ScopedDetectorBinding();
  ScopedDetectorBinding(const ScopedDetectorBinding&) = delete;
  ScopedDetectorBinding& operator=(const ScopedDetectorBinding&) = delete;

 private:
  const DetectorSlot* previous_;
};

// The set the bound slot holds now; null without a binding or a set.
std::shared_ptr<const DetectorSet> bound_detectors();

// The packs "builtin" may name, each entry with the published form it follows.
struct PackEntry {
  std::string_view name;
  std::string_view pattern;  // RE2 syntax
  std::string_view validator;  // "", "luhn" or "iban_mod97"
};
const std::vector<PackEntry>* builtin_pack(std::string_view name);

// The validators a pattern may name. Each takes the matched text and answers how much of
// it is accepted from its start (0: none).
std::size_t luhn_valid(std::string_view match);
std::size_t iban_mod97_valid(std::string_view match);

}  // namespace velmir::judgement
