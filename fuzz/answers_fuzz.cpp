// Any answer from the backend or the auth service: it is parsed or refused with a reason,
// never thrown, and an evaluation that parses turns into an ingest event or a refusal.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "accounts/auth.h"
#include "reporting/records.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velmir;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const auto response = reporting::parse_evaluate_response(text)) {
    reporting::ReportJob job;
    job.text = "my ssn is 123-45-6789";
    job.destination = "ChatGPT";
    job.occurred_at = 1700000000;
    if (const auto event = reporting::build_ingest_event(job, *response)) {
      // The event names the policy versions the answer gave, and its body is one JSON object.
      if (event->tenant_bundle_version < 1 || event->global_snapshot_version < 1) std::abort();
      if (event->tenant_bundle_version != response->tenant_bundle_version ||
          event->global_snapshot_version != response->global_snapshot_version) {
        std::abort();
      }
      const auto body = nlohmann::json::parse(reporting::to_json(*event), nullptr, /*allow_exceptions=*/false);
      if (!body.is_object() || body["tenant_bundle_version"] != event->tenant_bundle_version) std::abort();
    }
  } else if (response.error().empty()) {
    std::abort();
  }
  if (const auto token = accounts::parse_token_response(text)) {
    (void)accounts::session_from_token(*token, "fallback@example.com", 1700000000, "u");
  } else if (token.error().empty()) {
    std::abort();
  }
  return 0;
}
