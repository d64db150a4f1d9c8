#include <gtest/gtest.h>

#include <array>
#include <string>

#include "judgement/detect.h"
#include "reporting/records.h"
#include "text/unicode.h"

namespace velmir::reporting {
namespace {

std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

ReportJob make_job(std::string text, std::string destination,
                   CaptureKind capture = CaptureKind::Submitted, std::uint64_t occurred_at = 0) {
  ReportJob job;
  job.text = std::move(text);
  job.destination = std::move(destination);
  job.capture = capture;
  job.occurred_at = occurred_at;
  return job;
}

const std::string kAbcHash = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

// The id has the shape of a version-4 UUID whatever the random bytes; an older spool line
// gets one of its own, the same at every attempt.
TEST(Derived, ReportIds) {
  std::array<std::uint8_t, 16> ones{};
  ones.fill(0xFF);
  EXPECT_EQ(report_id_from(ones), "ffffffff-ffff-4fff-bfff-ffffffffffff");
  EXPECT_EQ(report_id_from({}), "00000000-0000-4000-8000-000000000000");
  EXPECT_EQ(report_id_for_line("QUJD"), report_id_for_line("QUJD"));
  EXPECT_NE(report_id_for_line("QUJD"), report_id_for_line("QUJE"));
  EXPECT_EQ(report_id_for_line("QUJD").size(), 36u);
}

TEST(Derived, ClipHashLengthAndTimestamp) {
  EXPECT_EQ(clip_destination(std::string(64, 'd')), std::string(64, 'd'));
  EXPECT_EQ(clip_destination(std::string(65, 'd')), std::string(63, 'd') + "\u2026");
  // Characters, not bytes: 65 two-byte letters are clipped to 63 of them plus the ellipsis.
  EXPECT_EQ(clip_destination(repeat("\xC3\xA9", 65)), repeat("\xC3\xA9", 63) + "\u2026");
  EXPECT_EQ(clip_destination(repeat("\xC3\xA9", 64)), repeat("\xC3\xA9", 64));

  // Surrounding white space (including Unicode blanks) is not part of the hash or length.
  for (const char* prompt : {"abc", "  abc\n", "\u3000abc\u00A0"}) {
    EXPECT_EQ(prompt_hash(prompt), kAbcHash) << prompt;
    EXPECT_EQ(prompt_length(prompt), 3u) << prompt;
  }
  EXPECT_EQ(prompt_length("my ssn is 123-45-6789 please help me file taxes"), 47u);
  EXPECT_EQ(prompt_length(" \xC3\xA9t\xC3\xA9 "), 3u);

  struct Case {
    std::uint64_t seconds;
    std::optional<std::string> text;
  };
  const Case times[] = {
      {0, std::nullopt},
      {1, "1970-01-01T00:00:01Z"},
      {86399, "1970-01-01T23:59:59Z"},
      {951782400, "2000-02-29T00:00:00Z"},
      {1709251199, "2024-02-29T23:59:59Z"},
      {4107542400, "2100-03-01T00:00:00Z"},
      {253402300799, "9999-12-31T23:59:59Z"},
      {253402300800, std::nullopt},
      {UINT64_MAX, std::nullopt},
  };
  for (const auto& c : times) EXPECT_EQ(format_occurred_at(c.seconds), c.text) << c.seconds;
}

// A held paste far over the bound is reported with its text cut: its beginning, then every
// finding with some text around it, marked as cut in both bodies; the hash and length stay
// the whole prompt's.
TEST(PromptCut, AHeldPasteOverTheBoundKeepsEveryFinding) {
  const std::string ssn = "ssn 123-45-6789 here";
  const std::string card = "card 4111 1111 1111 1111";
  const std::string text = std::string(250000, 'x') + " " + ssn + " " + repeat("\xC3\xA9", 250000) + " " + card;
  PromptCut cut;
  const std::string sent = text_for_report(text, &cut);
  EXPECT_TRUE(cut.truncated);
  EXPECT_EQ(cut.original_length, text::scalar_count(text));
  EXPECT_EQ(text::scalar_count(sent), kMaxPromptChars);
  EXPECT_TRUE(text::is_valid_utf8(sent));
  EXPECT_TRUE(sent.starts_with(std::string(1000, 'x')));
  EXPECT_TRUE(sent.ends_with(card));
  EXPECT_EQ(judgement::categories(sent), judgement::categories(text));
  // Past the beginning that was kept: each finding after a cut marker.
  EXPECT_LT(sent.find(kCutMarker), sent.find("123-45-6789"));
  EXPECT_EQ(sent.find(repeat("\xC3\xA9", 100)), std::string::npos);  // what lies between findings goes

  ReportJob job = make_job(text, "ChatGPT", CaptureKind::BlockedBeforeSend);
  const auto request = build_evaluate_request(job);
  ASSERT_TRUE(request) << request.error();
  const auto body = nlohmann::json::parse(to_json(*request));
  EXPECT_EQ(body["prompt_text"], sent);
  EXPECT_EQ(body["prompt_truncated"], true);
  EXPECT_EQ(body["prompt_original_length"], text::scalar_count(text));
  EvaluateResponse response;
  response.outcome = "flagged";
  response.tenant_bundle_version = response.global_snapshot_version = 1;
  const auto event = build_ingest_event(job, response);
  ASSERT_TRUE(event);
  const auto ingest = nlohmann::json::parse(to_json(*event));
  EXPECT_EQ(ingest["prompt_text"], sent);
  EXPECT_EQ(ingest["prompt_truncated"], true);
  EXPECT_EQ(ingest["prompt_hash"], prompt_hash(text));
  EXPECT_EQ(ingest["prompt_length"], prompt_length(text));

  // At the bound nothing is cut or marked.
  PromptCut none;
  EXPECT_EQ(text_for_report(std::string(kMaxPromptChars, 'a'), &none), std::string(kMaxPromptChars, 'a'));
  EXPECT_FALSE(none.truncated);
  EXPECT_FALSE(nlohmann::json::parse(to_json(*build_evaluate_request(make_job("hi", "C")))).contains("prompt_truncated"));
}

TEST(EvaluateRequestBody, ValidationAndExactText) {
  struct Case {
    std::string text;
    std::string destination;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {std::string(200000, 'a'), "ChatGPT", std::nullopt},
      {std::string(200001, 'a'), "ChatGPT", std::nullopt},  // cut, never refused
      {repeat("\xC3\xA9", 150000), "ChatGPT", std::nullopt},
      {"hello", "", "ai_destination is required"},
      {std::string(200001, 'a'), "", "ai_destination is required"},
  };
  for (const auto& c : cases) {
    const auto r = build_evaluate_request(make_job(c.text, c.destination));
    if (c.error) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error(), *c.error);
    } else {
      EXPECT_TRUE(r.has_value()) << r.error();
    }
  }

  ReportJob job = make_job("hi", "Claude");
  job.paste = true;
  EXPECT_EQ(to_json(*build_evaluate_request(job)),
            "{\n  \"prompt_text\": \"hi\",\n  \"ai_destination\": \"Claude\",\n"
            "  \"paste_detected\": true\n}");
  job.attachments = {{"a.pdf", "application/pdf", 12}, {"b", std::nullopt, std::nullopt}};
  EXPECT_EQ(to_json(*build_evaluate_request(job)),
            "{\n  \"prompt_text\": \"hi\",\n  \"ai_destination\": \"Claude\",\n"
            "  \"paste_detected\": true,\n  \"attachment_metadata\": [\n    {\n"
            "      \"filename\": \"a.pdf\",\n      \"mime_type\": \"application/pdf\",\n"
            "      \"size_bytes\": 12\n    },\n    {\n      \"filename\": \"b\"\n    }\n  ]\n}");
  // Bytes that are not UTF-8 are replaced, never a reason to fail.
  job = make_job("a\xED\xA0\x80z\xFF", "X");
  const auto body = to_json(*build_evaluate_request(job));
  EXPECT_NE(body.find("a\uFFFD\uFFFD\uFFFDz\uFFFD"), std::string::npos) << body;
}

TEST(IngestEventBody, BuiltFromJobAndResponse) {
  const ReportJob job = make_job(" abc ", "ChatGPT", CaptureKind::ComposerSettled, 86399);
  EvaluateResponse response;
  response.outcome = "flagged";
  response.detected_categories = {{"ssn", 1, 0.5, std::vector<std::int64_t>{3, 14}}};
  response.tenant_bundle_version = 7;
  response.global_snapshot_version = 3;
  const auto event = build_ingest_event(job, response);
  ASSERT_TRUE(event.has_value());
  EXPECT_EQ(to_json(*event),
            "{\n"
            "  \"tenant_bundle_version\": 7,\n"
            "  \"global_snapshot_version\": 3,\n"
            "  \"outcome\": \"flagged\",\n"
            "  \"risk_tier\": \"low_risk\",\n"
            "  \"timeout_or_unreachable\": false,\n"
            "  \"fallback_applied\": false,\n"
            "  \"prompt_hash\": \"" + kAbcHash + "\",\n"
            "  \"prompt_length\": 3,\n"
            "  \"prompt_text\": \" abc \",\n"
            "  \"detected_categories\": [\n"
            "    {\n"
            "      \"type\": \"ssn\",\n"
            "      \"count\": 1,\n"
            "      \"confidence\": 0.5,\n"
            "      \"span_offsets\": [\n        3,\n        14\n      ]\n"
            "    }\n"
            "  ],\n"
            "  \"detector_version\": \"unknown\",\n"
            "  \"ai_destination\": \"ChatGPT\",\n"
            "  \"prompt_structure\": {\n    \"agent_capture\": \"composer_settled\"\n  },\n"
            "  \"occurred_at\": \"1970-01-01T23:59:59Z\"\n"
            "}");

  // No occurred_at key for 0, an empty category list written as "[]".
  response.detected_categories.clear();
  const auto bare = to_json(*build_ingest_event(make_job("x", "C"), response));
  EXPECT_EQ(bare.find("occurred_at"), std::string::npos);
  EXPECT_NE(bare.find("\"detected_categories\": [],"), std::string::npos) << bare;

  struct Case {
    std::optional<std::int64_t> tenant, global;
    std::string text;
    EventError::Kind kind;
    std::string message;
  };
  const Case failures[] = {
      {std::nullopt, 1, "x", EventError::Kind::VersionsMissing, std::string(kVersionsMissing)},
      {1, std::nullopt, "x", EventError::Kind::VersionsMissing, std::string(kVersionsMissing)},
      {0, 1, "x", EventError::Kind::Invalid, "tenant_bundle_version must be >= 1"},
      {1, -4, "x", EventError::Kind::Invalid, "global_snapshot_version must be >= 1"},
  };
  for (const auto& c : failures) {
    response.tenant_bundle_version = c.tenant;
    response.global_snapshot_version = c.global;
    const auto e = build_ingest_event(make_job(c.text, "C"), response);
    ASSERT_FALSE(e.has_value()) << c.message;
    EXPECT_EQ(e.error().kind, c.kind);
    EXPECT_EQ(e.error().message, c.message);
  }
}

TEST(EvaluateResponseReader, AcceptsOptionalsRefusesWrongTypes) {
  const auto full = parse_evaluate_response(R"({
      "outcome": "blocked", "risk_tier": "high", "policy_ref": null, "extra": [1],
      "detected_categories": [{"type": "ssn", "count": null, "confidence": 1,
                               "span_offsets": [0, 11]}],
      "detector_version": "d7", "tenant_bundle_version": 9,
      "global_snapshot_version": 9223372036854775807})");
  ASSERT_TRUE(full.has_value()) << full.error();
  EXPECT_EQ(full->outcome, "blocked");
  EXPECT_EQ(full->risk_tier, "high");
  EXPECT_EQ(full->policy_ref, std::nullopt);
  EXPECT_EQ(full->detected_categories,
            (std::vector<DetectedCategory>{{"ssn", std::nullopt, 1.0, std::vector<std::int64_t>{0, 11}}}));
  EXPECT_EQ(full->global_snapshot_version, INT64_MAX);

  const auto minimal = parse_evaluate_response("{\"outcome\":\"allowed\"}");
  ASSERT_TRUE(minimal.has_value());
  EXPECT_TRUE(minimal->detected_categories.empty());
  EXPECT_EQ(minimal->tenant_bundle_version, std::nullopt);

  struct Case {
    const char* body;
    const char* reason;  // a part of the reason
  };
  const Case bad[] = {
      {"", "unexpected end of input"},
      {"{\"outcome\":\"a\"", "parse error"},
      {"[1]", "expected a JSON object"},
      {"{\"risk_tier\":\"low\"}", "missing outcome"},
      {"{\"outcome\":null}", "outcome: expected a string"},
      {"{\"outcome\":\"a\",\"risk_tier\":3}", "risk_tier: expected a string"},
      {"{\"outcome\":\"a\",\"tenant_bundle_version\":1.5}", "tenant_bundle_version"},
      {"{\"outcome\":\"a\",\"tenant_bundle_version\":9223372036854775808}", "tenant_bundle_version"},
      {"{\"outcome\":\"a\",\"detected_categories\":{}}", "detected_categories"},
      {"{\"outcome\":\"a\",\"detected_categories\":[{\"count\":1}]}", "missing type"},
      {"{\"outcome\":\"a\",\"detected_categories\":[{\"type\":\"x\",\"span_offsets\":[[0,1]]}]}",
       "span_offsets"},
      {"{\"outcome\":\"\xFF\"}", "parse error"},
  };
  for (const auto& c : bad) {
    const auto r = parse_evaluate_response(c.body);
    ASSERT_FALSE(r.has_value()) << c.body;
    EXPECT_NE(r.error().find(c.reason), std::string::npos) << c.body << " -> " << r.error();
    EXPECT_FALSE(r.error().starts_with("[json")) << r.error();
  }
}

TEST(CaptureKindNames, WireNamesRoundTrip) {
  const char* names[] = {"blocked_before_send", "overridden_by_sender", "submitted",
                         "composer_settled"};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(wire_name(static_cast<CaptureKind>(i)), names[i]);
    EXPECT_EQ(capture_kind_from_wire(names[i]), static_cast<CaptureKind>(i));
  }
  EXPECT_EQ(capture_kind_from_wire("Submitted"), std::nullopt);
}

}  // namespace
}  // namespace velmir::reporting
