// Any answer from the backend or the auth service: it is parsed or refused with a reason,
// never thrown, and an evaluation that parses turns into an ingest event or a refusal.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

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
      if (event->tenant_bundle_version < 1 || event->global_snapshot_version < 1) std::abort();
      if (reporting::to_json(*event).empty()) std::abort();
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
