// The three local detectors: social security numbers, payment card numbers, API keys.
// Pure functions over UTF-8 text; safe to call from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace velmir::judgement {

struct Finding {
  std::string category;  // "ssn", "credit_card" or "api_key"
  std::size_t start = 0; // byte offset of the first byte
  std::size_t end = 0;   // byte offset one past the last byte
  bool operator==(const Finding&) const = default;
};

// Every accepted match: all "ssn" findings, then "credit_card", then "api_key", each in
// text order; then, when the process has bound a tenant's detectors (detectors.h), the
// findings of its "block" detectors in policy order. A text is judged with lookalike
// separators read as what they imitate; spans are always those of the text as given.
std::vector<Finding> scan(std::string_view text);

// The same as scan, with the vector instructions it may use limited to `limit` (the best
// the processor offers is used up to it). For the tests, which hold every path to the
// same answers.
enum class ScanIsa { Scalar, Sse2, Ssse3, Avx2 };

// The work of one call beyond the vector pass, which reads every byte once: bytes each
// detector's matcher stepped over from the places that pass handed it, and bytes redact
// wrote. The tests hold them to a small multiple of the text's length, whatever the text.
struct DetectWork {
  std::size_t ssn_bytes = 0, card_bytes = 0, key_bytes = 0;
  std::size_t written_bytes = 0;
};
std::vector<Finding> scan_with(std::string_view text, ScanIsa limit, DetectWork* work = nullptr);

// Category names found, sorted and without duplicates ("api_key", "credit_card", "ssn").
std::vector<std::string> categories(std::string_view text);

// The text with accepted findings replaced by "[REDACTED]", working from the end; a
// finding that overlaps a later replacement is left as it is.
std::string redact(std::string_view text);
// The built-in three alone, whatever is bound.
std::string redact_with(std::string_view text, DetectWork* work);
// The same replacement for given findings (offsets into `text`, in scan order).
std::string redact_findings(std::string_view text, const std::vector<Finding>& findings);

// The built-in three over `text`, with `seps` its lookalike-separator view when it has one.
struct TextView;
std::vector<Finding> scan_builtin(std::string_view text, const TextView* seps);

// The built-in samples that "--test" runs, each with the category list it must yield.
struct DetectorSample {
  std::string_view text;
  std::vector<std::string> expected;
};
const std::vector<DetectorSample>& detector_samples();

}  // namespace velmir::judgement
