// Report records: what the capture side hands to the reporter (ReportJob), the two backend
// bodies built from it (EvaluateRequest, IngestEvent), the evaluation's answer, and the
// derived fields and local validations those bodies need before they may be sent.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace velmir::reporting {

// How a prompt was captured, in its declared order; travels as its wire name.
enum class CaptureKind : std::uint8_t {
  BlockedBeforeSend,
  OverriddenBySender,
  Submitted,
  ComposerSettled,
};

std::string_view wire_name(CaptureKind kind) noexcept;
std::optional<CaptureKind> capture_kind_from_wire(std::string_view name) noexcept;

struct Attachment {
  std::string filename;
  std::optional<std::string> mime_type;
  std::optional<std::uint64_t> size_bytes;
  bool operator==(const Attachment&) const = default;
};

struct ReportJob {
  std::string text;
  std::string destination;
  std::vector<Attachment> attachments;
  CaptureKind capture = CaptureKind::Submitted;
  std::uint64_t occurred_at = 0;  // Unix seconds; 0 = unknown
  bool paste = false;
  // The account whose session judged it (user id, or e-mail for older sessions): it goes
  // out under that account only. Empty: not known (records written before accounts were
  // kept), delivered under whoever is signed in.
  std::string account{};
  // Made when the send is judged and kept with the report wherever it goes (the spool
  // too): every attempt carries it, so the backend can tell a retry from a new report.
  std::string report_id{};
  // The deployment check's synthetic report: both bodies say so ("self_test": true), so the
  // backend can keep it out of the user's record. Never spooled.
  bool self_test = false;
  bool operator==(const ReportJob&) const = default;
};

// A prompt over kMaxPromptChars travels cut (a held paste of megabytes must still be
// reported): the bodies then say so with these two members, which are left out otherwise.
struct PromptCut {
  bool truncated = false;           // "prompt_truncated": true
  std::size_t original_length = 0;  // "prompt_original_length": characters before the cut
};

struct EvaluateRequest {
  std::string prompt_text;
  std::string ai_destination;
  bool paste_detected = false;
  std::vector<Attachment> attachment_metadata;  // left out of the JSON when empty
  bool self_test = false;                       // written only when set
  PromptCut cut{};
};

struct DetectedCategory {
  std::string type;
  std::optional<std::int64_t> count;
  std::optional<double> confidence;
  std::optional<std::vector<std::int64_t>> span_offsets;
  bool operator==(const DetectedCategory&) const = default;
};

struct EvaluateResponse {
  std::string outcome;
  std::optional<std::string> risk_tier;
  std::optional<std::string> policy_ref;
  std::vector<DetectedCategory> detected_categories;
  std::optional<std::string> detector_version;
  std::optional<std::int64_t> tenant_bundle_version;
  std::optional<std::int64_t> global_snapshot_version;
};

struct IngestEvent {
  std::int64_t tenant_bundle_version = 0;
  std::int64_t global_snapshot_version = 0;
  std::string outcome;
  std::string risk_tier;
  std::string prompt_hash;
  std::size_t prompt_length = 0;
  std::string prompt_text;
  std::vector<DetectedCategory> detected_categories;
  std::string detector_version;
  std::string ai_destination;
  CaptureKind agent_capture = CaptureKind::Submitted;
  std::optional<std::string> occurred_at;
  std::string report_id{};  // left out of the JSON when empty
  bool self_test = false;   // written only when set
  PromptCut cut{};
};

inline constexpr std::size_t kMaxPromptChars = 200000;
inline constexpr std::size_t kMaxDestinationChars = 64;

inline constexpr std::string_view kVersionsMissing =
    "evaluate response omitted tenant/global policy versions; cannot report an event "
    "without naming the policy that decided it";

// Why an event could not be built: the response named no policy versions, or the event
// failed a check the backend would also apply (then `message` is that check's text).
struct EventError {
  enum class Kind : std::uint8_t { VersionsMissing, Invalid };
  Kind kind = Kind::Invalid;
  std::string message;
};

// A report id: 16 bytes in the 8-4-4-4-12 form of a version-4 UUID, lowercase.
std::string report_id_from(const std::array<std::uint8_t, 16>& bytes);
// A stable id for a spooled record written before reports carried one, from its line.
std::string report_id_for_line(std::string_view line);

// What a report carries of `text`: the text itself when it has at most kMaxPromptChars
// characters; otherwise its beginning, then every detector finding with a little of the
// text around it, each piece after kCutMarker, kMaxPromptChars characters in all, so that
// the backend evaluates every finding (its span and category) that the whole text holds.
inline constexpr std::string_view kCutMarker = "\n[\u2026]\n";
std::string text_for_report(std::string_view text, PromptCut* cut = nullptr);

// At most 64 characters: longer names keep 63 and end in "…".
std::string clip_destination(std::string_view name);
// SHA-256 of the trimmed prompt's UTF-8 bytes, 64 lowercase hex digits.
std::string prompt_hash(std::string_view prompt);
// Unicode scalar values in the trimmed prompt.
std::size_t prompt_length(std::string_view prompt) noexcept;
// "YYYY-MM-DDTHH:MM:SSZ" in UTC; nothing for 0 or a date past year 9999.
std::optional<std::string> format_occurred_at(std::uint64_t unix_seconds);

[[nodiscard]] std::expected<EvaluateRequest, std::string> build_evaluate_request(const ReportJob& job);
[[nodiscard]] std::expected<IngestEvent, EventError> build_ingest_event(const ReportJob& job,
                                                          const EvaluateResponse& response);

// Every body the agent sends: two-space indentation, keys in record order, and text that
// is not valid UTF-8 replaced by U+FFFD instead of failing.
std::string indented_json(const nlohmann::ordered_json& value);
std::string to_json(const EvaluateRequest& request);
std::string to_json(const IngestEvent& event);

// One JSON object; a missing `outcome`, a member of the wrong type or malformed JSON
// gives the reason.
[[nodiscard]] std::expected<EvaluateResponse, std::string> parse_evaluate_response(std::string_view body);

}  // namespace velmir::reporting
