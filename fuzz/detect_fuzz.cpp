// Any bytes through scan, categories and redact; aborts when an invariant breaks:
//   findings lie within the text, on character boundaries, non-empty;
//   detectors come in order, each one's findings in text order and never overlapping;
//   each finding has its detector's shape; every instruction path gives the same answer;
//   the matchers' work stays within a small multiple of the input's length;
//   categories are sorted, unique, and the categories of the findings;
//   redact leaves a text without findings unchanged and replaces what it should.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "judgement/detect.h"
#include "text/unicode.h"
#include "text/unicode_tables.h"

namespace {

using velmir::judgement::Finding;

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
  }
}

int rank(const std::string& category) {
  if (category == "ssn") return 0;
  if (category == "credit_card") return 1;
  check(category == "api_key", "unknown category");
  return 2;
}

// The characters of s[start, end) as the detectors read them.
std::vector<char32_t> chars(std::string_view s, std::size_t start, std::size_t end) {
  std::vector<char32_t> out;
  for (std::size_t i = start; i < end;) {
    const auto d = velmir::text::decode_utf8(s, i);
    out.push_back(d.valid ? d.cp : velmir::text::kReplacement);
    i += d.len;
  }
  return out;
}

void check_shape(std::string_view s, const Finding& f) {
  const auto c = chars(s, f.start, f.end);
  auto digit = [](char32_t cp) { return velmir::text::is_decimal_digit(cp); };
  if (f.category == "ssn") {
    check(c.size() == 11 && c[3] == '-' && c[6] == '-', "ssn shape");
    for (std::size_t i : {0, 1, 2, 4, 5, 7, 8, 9, 10}) check(digit(c[i]), "ssn digits");
  } else if (f.category == "credit_card") {
    std::size_t digits = 0;
    for (char32_t cp : c) {
      if (digit(cp)) {
        ++digits;
      } else {
        check(cp == ' ' || cp == '-', "card separators");
      }
    }
    check(digits >= 13 && digits <= 16 && digit(c.front()) && digit(c.back()), "card digit count");
  } else {
    const std::string_view t = s.substr(f.start, f.end - f.start);
    check(t.starts_with("sk-") || t.starts_with("ghp_") || (t.starts_with("AKIA") && t.size() == 20), "key prefix");
    check(t.size() >= 20, "key length");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view s(reinterpret_cast<const char*>(data), size);
  std::vector<bool> boundary(size + 1, false);
  for (std::size_t i = 0; i < size; i += velmir::text::decode_utf8(s, i).len) boundary[i] = true;
  boundary[size] = true;

  const auto findings = velmir::judgement::scan(s);
  for (auto isa : {velmir::judgement::ScanIsa::Scalar, velmir::judgement::ScanIsa::Sse2,
                   velmir::judgement::ScanIsa::Ssse3}) {
    velmir::judgement::DetectWork work;
    check(velmir::judgement::scan_with(s, isa, &work) == findings, "instruction paths disagree");
    // No card start reads what an earlier one read; the others read a few bytes a place.
    check(work.card_bytes <= size, "card matcher reads bytes again");
    check(work.key_bytes <= 2 * size + 32 && work.ssn_bytes <= 4 * size + 64, "matcher work beyond linear");
  }
  for (std::size_t i = 0; i < findings.size(); ++i) {
    const Finding& f = findings[i];
    check(f.start < f.end && f.end <= size, "span within the text");
    check(boundary[f.start] && boundary[f.end], "span on character boundaries");
    check_shape(s, f);
    if (i > 0) {
      const Finding& p = findings[i - 1];
      check(rank(p.category) <= rank(f.category), "detector order");
      if (p.category == f.category) check(p.end <= f.start, "one detector's findings overlap or go back");
    }
  }

  const auto names = velmir::judgement::categories(s);
  for (std::size_t i = 1; i < names.size(); ++i) check(names[i - 1] < names[i], "categories sorted and unique");
  for (const auto& f : findings) {
    bool listed = false;
    for (const auto& n : names) listed = listed || n == f.category;
    check(listed, "a finding's category is listed");
  }
  check(names.size() <= findings.size(), "no category without a finding");

  velmir::judgement::DetectWork written;
  const std::string red = velmir::judgement::redact_with(s, &written);
  check(written.written_bytes == red.size() && red.size() <= size, "redact writes each byte once");
  if (findings.empty()) {
    check(red == s, "a clean text is left as it is");
  } else {
    check(red != s && red.find("[REDACTED]") != std::string::npos, "something is replaced");
    check(red.size() <= size + 10 * findings.size(), "redacted length");
  }
  return 0;
}
