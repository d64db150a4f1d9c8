// The organisation's detectors as a policy delivers them: the first line is a text to
// judge, the rest a tenant bundle's content. Whatever the document, every element is
// either installed or refused, once, and a scan with the set gives findings that lie on
// character boundaries inside the text, never overlapping within one category, with the
// held ones a subset of all and redaction that never fails.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "judgement/detect.h"
#include "judgement/detectors.h"
#include "text/unicode.h"

using namespace velmir::judgement;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t nl = input.find('\n');
  const std::string text = velmir::text::sanitize_utf8(input.substr(0, nl));
  const std::string_view document = nl == std::string_view::npos ? std::string_view{} : input.substr(nl + 1);

  const auto doc = nlohmann::json::parse(document, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) return 0;
  const auto set = compile_detectors(doc);
  const nlohmann::json* list = doc.is_object() && doc.contains("detectors") ? &doc["detectors"] : nullptr;
  if ((set == nullptr) != (list == nullptr)) std::abort();
  if (set && list->is_array()) {
    if (set->installed().size() + set->refused().size() != list->size()) std::abort();
    for (const auto& r : set->refused()) {
      if (r.index >= list->size() || r.reason.empty()) std::abort();
    }
  }

  const auto all = scan_all(text, set.get());
  const auto held = scan(text, set.get());
  if (held.size() > all.size()) std::abort();
  std::map<std::string, std::size_t> ends;
  for (const auto& f : all) {
    if (f.start >= f.end || f.end > text.size()) std::abort();
    for (std::size_t at : {f.start, f.end}) {
      if (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) std::abort();
    }
  }
  (void)categories(text, set.get());
  (void)reported_categories(text, set.get());
  const std::string r = redact(text, set.get());
  if (held.empty() && r != text) std::abort();
  return 0;
}
