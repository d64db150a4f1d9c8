#include "reporting/records.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <limits>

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
  EvaluateRequest request{job.text, clip_destination(job.destination), job.paste,
                          job.attachments};
  if (text::scalar_count(request.prompt_text) > kMaxPromptChars) {
    return std::unexpected("prompt_text exceeds " + std::to_string(kMaxPromptChars) + " characters");
  }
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
  event.prompt_text = job.text;
  event.detected_categories = response.detected_categories;
  event.detector_version = response.detector_version.value_or("unknown");
  event.ai_destination = clip_destination(job.destination);
  event.agent_capture = job.capture;
  event.occurred_at = format_occurred_at(job.occurred_at);

  const auto invalid = [](std::string message) {
    return std::unexpected(EventError{EventError::Kind::Invalid, std::move(message)});
  };
  if (event.tenant_bundle_version < 1) return invalid("tenant_bundle_version must be >= 1");
  if (event.global_snapshot_version < 1) return invalid("global_snapshot_version must be >= 1");
  if (text::scalar_count(event.prompt_text) > kMaxPromptChars) {
    return invalid("prompt_text exceeds " + std::to_string(kMaxPromptChars) + " characters");
  }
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
