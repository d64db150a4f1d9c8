#include "reporting/records.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <limits>
#include <span>

#include "judgement/detect.h"
#include "os/digest.h"
#include "text/hex.h"
#include "text/json_fields.h"
#include "text/unicode.h"

namespace velmir::reporting {

using nlohmann::ordered_json;

namespace {

constexpr std::array<std::string_view, 4> kWireNames = {
    "blocked_before_send", "overridden_by_sender", "submitted", "composer_settled"};

ordered_json attachment_json(const Attachment& a) {
  ordered_json j;
  j["filename"] = a.filename;
  if (a.mime_type) j["mime_type"] = *a.mime_type;
  if (a.size_bytes) j["size_bytes"] = *a.size_bytes;
  return j;
}

ordered_json category_json(const DetectedCategory& c) {
  ordered_json j;
  j["type"] = c.type;
  if (c.count) j["count"] = *c.count;
  if (c.confidence) j["confidence"] = *c.confidence;
  if (c.span_offsets) j["span_offsets"] = *c.span_offsets;
  return j;
}

// --- reading the evaluation's answer --------------------------------------------------

using Json = text::Json;

std::string type_error(std::string_view key, std::string_view expected) {
  return std::string(key) + ": expected " + std::string(expected);
}

// An optional member of the answer: absent or null gives nothing.
template <class T>
std::expected<std::optional<T>, std::string> optional_member(const Json& obj, std::string_view key,
                                                             std::string_view expected) {
  auto v = text::optional_field<T>(obj, key);
  if (!v) return std::unexpected(type_error(key, expected));
  return std::move(*v);
}

std::expected<DetectedCategory, std::string> read_category(const Json& j) {
  if (!j.is_object()) return std::unexpected(type_error("detected_categories", "objects"));
  DetectedCategory c;
  auto type = text::field<std::string>(j, "type");
  if (!type) {
    return std::unexpected(type.error() == text::FieldError::absent ? std::string("detected_categories: missing type")
                                                                    : type_error("type", "a string"));
  }
  c.type = std::move(*type);
  auto count = optional_member<std::int64_t>(j, "count", "a signed 64-bit integer");
  if (!count) return std::unexpected(count.error());
  c.count = *count;
  auto confidence = optional_member<double>(j, "confidence", "a number");
  if (!confidence) return std::unexpected(confidence.error());
  c.confidence = *confidence;
  if (const Json* list = text::member(j, "span_offsets")) {
    if (!list->is_array()) return std::unexpected(type_error("span_offsets", "a list of integers"));
    std::vector<std::int64_t> offsets;
    for (const auto& e : *list) {
      const auto v = text::as<std::int64_t>(e);
      if (!v) return std::unexpected(type_error("span_offsets", "a list of integers"));
      offsets.push_back(*v);
    }
    c.span_offsets = std::move(offsets);
  }
  return c;
}

}  // namespace

std::string_view wire_name(CaptureKind kind) noexcept {
  return kWireNames[static_cast<std::size_t>(kind)];
}

std::optional<CaptureKind> capture_kind_from_wire(std::string_view name) noexcept {
  for (std::size_t i = 0; i < kWireNames.size(); ++i) {
    if (kWireNames[i] == name) return static_cast<CaptureKind>(i);
  }
  return std::nullopt;
}

std::string clip_destination(std::string_view name) {
  if (text::scalar_count(name) <= kMaxDestinationChars) return std::string(name);
  return text::truncate_for_column(name, kMaxDestinationChars);
}

std::string report_id_from(const std::array<std::uint8_t, 16>& bytes) {
  auto b = bytes;
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
  const std::string hex = text::hex_lower(std::span<const std::uint8_t>(b.data(), b.size()));
  return hex.substr(0, 8) + '-' + hex.substr(8, 4) + '-' + hex.substr(12, 4) + '-' + hex.substr(16, 4) + '-' +
         hex.substr(20, 12);
}

std::string report_id_for_line(std::string_view line) {
  // The line holds the record encrypted with a random nonce: two reports of the same text
  // and second still differ, and the same line always gives the same id.
  const auto digest = os::sha256(line);
  std::array<std::uint8_t, 16> first{};
  std::copy_n(digest.begin(), first.size(), first.begin());
  return report_id_from(first);
}

namespace {

// Characters around a finding kept in a cut text, so that a detector still sees its edges.
constexpr std::size_t kCutContextBytes = 32;

bool continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

std::size_t char_start_at_or_before(std::string_view s, std::size_t at) {
  at = std::min(at, s.size());
  while (at > 0 && at < s.size() && continuation(s[at])) --at;
  return at;
}

std::size_t char_start_at_or_after(std::string_view s, std::size_t at) {
  while (at < s.size() && continuation(s[at])) ++at;
  return std::min(at, s.size());
}

// The byte length of the first `chars` characters.
std::size_t prefix_bytes(std::string_view s, std::size_t chars) {
  std::size_t i = 0;
  for (std::size_t n = 0; i < s.size(); ++i) {
    if (!continuation(s[i])) {
      if (n == chars) break;
      ++n;
    }
  }
  return i;
}

}  // namespace

std::string text_for_report(std::string_view text, PromptCut* cut) {
  const std::size_t chars = text::scalar_count(text);
  if (chars <= kMaxPromptChars) return std::string(text);
  if (cut != nullptr) *cut = PromptCut{true, chars};
  // The findings with their context, merged where they touch, in text order.
  std::vector<std::pair<std::size_t, std::size_t>> pieces;
  auto findings = judgement::scan(text);
  std::sort(findings.begin(), findings.end(), [](const auto& a, const auto& b) { return a.start < b.start; });
  for (const auto& f : findings) {
    const std::size_t from = char_start_at_or_before(text, f.start > kCutContextBytes ? f.start - kCutContextBytes : 0);
    const std::size_t to = char_start_at_or_after(text, std::min(text.size(), f.end + kCutContextBytes));
    if (!pieces.empty() && from <= pieces.back().second) {
      pieces.back().second = std::max(pieces.back().second, to);
    } else {
      pieces.emplace_back(from, to);
    }
  }
  const std::size_t marker_chars = text::scalar_count(kCutMarker);
  std::size_t budget = kMaxPromptChars;
  std::string tail;
  for (const auto& [from, to] : pieces) {
    const std::string_view piece = text.substr(from, to - from);
    const std::size_t need = marker_chars + text::scalar_count(piece);
    if (need > budget) break;  // more findings than the bound holds: the first ones go
    tail += kCutMarker;
    tail += piece;
    budget -= need;
  }
  std::string out(text.substr(0, prefix_bytes(text, budget)));
  out += tail;
  return out;
}

std::string prompt_hash(std::string_view prompt) {
  const auto digest = os::sha256(text::trim(prompt));
  return text::hex_lower(digest);
}

std::size_t prompt_length(std::string_view prompt) noexcept {
  return text::scalar_count(text::trim(prompt));
}

std::optional<std::string> format_occurred_at(std::uint64_t unix_seconds) {
  if (unix_seconds == 0) return std::nullopt;
  // 9999-12-31T23:59:59Z: the last instant with a four-digit year.
  if (unix_seconds > 253402300799ULL) return std::nullopt;
  const auto days = static_cast<std::int64_t>(unix_seconds / 86400);
  const auto second_of_day = unix_seconds % 86400;
  const std::chrono::year_month_day date{std::chrono::sys_days{std::chrono::days{days}}};
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02u:%02u:%02uZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<unsigned>(second_of_day / 3600),
                static_cast<unsigned>(second_of_day / 60 % 60),
                static_cast<unsigned>(second_of_day % 60));
  return std::string(buf);
}

std::expected<EvaluateRequest, std::string> build_evaluate_request(const ReportJob& job) {
  EvaluateRequest request{"", clip_destination(job.destination), job.paste, job.attachments, job.self_test};
  request.prompt_text = text_for_report(job.text, &request.cut);
  if (request.ai_destination.empty()) return std::unexpected("ai_destination is required");
  return request;
}

std::expected<IngestEvent, EventError> build_ingest_event(const ReportJob& job,
                                                          const EvaluateResponse& response) {
  if (!response.tenant_bundle_version || !response.global_snapshot_version) {
    return std::unexpected(EventError{EventError::Kind::VersionsMissing, std::string(kVersionsMissing)});
  }
  IngestEvent event;
  event.tenant_bundle_version = *response.tenant_bundle_version;
  event.global_snapshot_version = *response.global_snapshot_version;
  event.outcome = response.outcome;
  event.risk_tier = response.risk_tier.value_or("low_risk");
  event.prompt_hash = prompt_hash(job.text);
  event.prompt_length = prompt_length(job.text);
  // The hash and length are the whole prompt's, cut or not: they identify what was sent.
  event.prompt_text = text_for_report(job.text, &event.cut);
  event.detected_categories = response.detected_categories;
  event.detector_version = response.detector_version.value_or("unknown");
  event.ai_destination = clip_destination(job.destination);
  event.agent_capture = job.capture;
  event.occurred_at = format_occurred_at(job.occurred_at);
  event.report_id = job.report_id;
  event.self_test = job.self_test;

  const auto invalid = [](std::string message) {
    return std::unexpected(EventError{EventError::Kind::Invalid, std::move(message)});
  };
  if (event.tenant_bundle_version < 1) return invalid("tenant_bundle_version must be >= 1");
  if (event.global_snapshot_version < 1) return invalid("global_snapshot_version must be >= 1");
  return event;
}

std::string indented_json(const ordered_json& value) {
  return value.dump(2, ' ', false, nlohmann::detail::error_handler_t::replace);
}

std::string to_json(const EvaluateRequest& request) {
  ordered_json j;
  j["prompt_text"] = request.prompt_text;
  j["ai_destination"] = request.ai_destination;
  j["paste_detected"] = request.paste_detected;
  if (!request.attachment_metadata.empty()) {
    ordered_json list = ordered_json::array();
    for (const auto& a : request.attachment_metadata) list.push_back(attachment_json(a));
    j["attachment_metadata"] = std::move(list);
  }
  if (request.self_test) j["self_test"] = true;
  if (request.cut.truncated) {
    j["prompt_truncated"] = true;
    j["prompt_original_length"] = request.cut.original_length;
  }
  return indented_json(j);
}

std::string to_json(const IngestEvent& event) {
  ordered_json j;
  j["tenant_bundle_version"] = event.tenant_bundle_version;
  j["global_snapshot_version"] = event.global_snapshot_version;
  j["outcome"] = event.outcome;
  j["risk_tier"] = event.risk_tier;
  j["timeout_or_unreachable"] = false;
  j["fallback_applied"] = false;
  j["prompt_hash"] = event.prompt_hash;
  j["prompt_length"] = event.prompt_length;
  j["prompt_text"] = event.prompt_text;
  ordered_json categories = ordered_json::array();
  for (const auto& c : event.detected_categories) categories.push_back(category_json(c));
  j["detected_categories"] = std::move(categories);
  j["detector_version"] = event.detector_version;
  j["ai_destination"] = event.ai_destination;
  j["prompt_structure"] = ordered_json{{"agent_capture", wire_name(event.agent_capture)}};
  if (event.occurred_at) j["occurred_at"] = *event.occurred_at;
  if (!event.report_id.empty()) j["report_id"] = event.report_id;
  if (event.self_test) j["self_test"] = true;
  if (event.cut.truncated) {
    j["prompt_truncated"] = true;
    j["prompt_original_length"] = event.cut.original_length;
  }
  return indented_json(j);
}

std::expected<EvaluateResponse, std::string> parse_evaluate_response(std::string_view body) {
  Json j;
  try {
    j = Json::parse(body);
  } catch (const Json::exception& e) {  // syntax, and numbers past a double's range
    std::string what = e.what();
    // Keep the reader's own words, not the library's exception tag.
    if (const auto pos = what.find("] "); what.starts_with("[json.exception") && pos != std::string::npos) {
      what.erase(0, pos + 2);
    }
    return std::unexpected(what);
  }
  if (!j.is_object()) return std::unexpected("expected a JSON object");
  EvaluateResponse r;
  auto outcome = text::field<std::string>(j, "outcome");
  if (!outcome) {
    return std::unexpected(outcome.error() == text::FieldError::absent ? std::string("missing outcome")
                                                                       : type_error("outcome", "a string"));
  }
  r.outcome = std::move(*outcome);
  for (auto [key, field] : {std::pair{"risk_tier", &r.risk_tier}, std::pair{"policy_ref", &r.policy_ref},
                            std::pair{"detector_version", &r.detector_version}}) {
    auto v = optional_member<std::string>(j, key, "a string");
    if (!v) return std::unexpected(v.error());
    *field = std::move(*v);
  }
  for (auto [key, field] : {std::pair{"tenant_bundle_version", &r.tenant_bundle_version},
                            std::pair{"global_snapshot_version", &r.global_snapshot_version}}) {
    auto v = optional_member<std::int64_t>(j, key, "a signed 64-bit integer");
    if (!v) return std::unexpected(v.error());
    *field = *v;
  }
  if (const Json* list = text::member(j, "detected_categories")) {
    if (!list->is_array()) return std::unexpected(type_error("detected_categories", "a list"));
    for (const auto& e : *list) {
      auto c = read_category(e);
      if (!c) return std::unexpected(c.error());
      r.detected_categories.push_back(std::move(*c));
    }
  }
  return r;
}

}  // namespace velmir::reporting
