// The hand-written detectors against PCRE2 running the same patterns, over generated
// texts. Both sides are given the same meaning of \d and \b: \d is \p{Nd}, and \b is
// spelled as lookarounds over the word class below, so that neither engine's own
// defaults decide the outcome.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "judgement/detect.h"
#include "text/unicode.h"

namespace velmir::judgement {

void PrintTo(const Finding& f, std::ostream* os);

namespace {

const std::string kWord = R"([\p{Alphabetic}\p{M}\p{Nd}\p{Pc}\x{200C}\x{200D}])";
const std::string kBoundary = "(?:(?<=" + kWord + ")(?!" + kWord + ")|(?<!" + kWord + ")(?=" + kWord + "))";

class Pattern {
 public:
  explicit Pattern(const std::string& source) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(source.data()), source.size(),
                          PCRE2_UTF | PCRE2_UCP, &error, &offset, nullptr);
    if (code_ == nullptr) {
      PCRE2_UCHAR msg[256];
      pcre2_get_error_message(error, msg, sizeof msg);
      ADD_FAILURE() << source << ": " << reinterpret_cast<const char*>(msg) << " at " << offset;
      return;
    }
    pcre2_jit_compile(code_, PCRE2_JIT_COMPLETE);
    data_ = pcre2_match_data_create_from_pattern(code_, nullptr);
  }
  ~Pattern() {
    pcre2_match_data_free(data_);
    pcre2_code_free(code_);
  }
  Pattern(const Pattern&) = delete;
  Pattern& operator=(const Pattern&) = delete;

  // The match at or after `from`, as [start, end); false when there is none.
  bool find(std::string_view s, std::size_t from, std::size_t& start, std::size_t& end) {
    if (code_ == nullptr) return false;
    const int rc = pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(s.data()), s.size(), from, 0, data_, nullptr);
    if (rc < 0) {
      EXPECT_EQ(rc, PCRE2_ERROR_NOMATCH);
      return false;
    }
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data_);
    start = ov[0];
    end = ov[1];
    return true;
  }

 private:
  pcre2_code* code_ = nullptr;
  pcre2_match_data* data_ = nullptr;
};

// Card-number validation, written from the rule rather than shared with the product.
bool reference_card_valid(std::string_view matched) {
  std::string d;
  for (char c : matched) {
    if (c >= '0' && c <= '9') d += c;
  }
  auto starts = [&](const char* p) { return d.starts_with(p); };
  bool issuer = starts("4");
  for (const char* p : {"34", "37", "35", "30", "36", "38", "64", "65"}) issuer = issuer || starts(p);
  if (d.size() >= 2) issuer = issuer || (std::stoi(d.substr(0, 2)) >= 51 && std::stoi(d.substr(0, 2)) <= 55);
  if (d.size() >= 4) {
    const int four = std::stoi(d.substr(0, 4));
    issuer = issuer || (four >= 2221 && four <= 2720) || starts("6011");
  }
  if (!issuer || d.size() < 13) return false;
  int sum = 0;
  for (std::size_t i = 0; i < d.size(); ++i) {
    int v = d[d.size() - 1 - i] - '0';
    if (i % 2) v = v * 2 >= 10 ? v * 2 - 9 : v * 2;
    sum += v;
  }
  return sum % 10 == 0;
}

struct Reference {
  Pattern ssn{kBoundary + R"(\p{Nd}{3}-\p{Nd}{2}-\p{Nd}{4})" + kBoundary};
  Pattern card{kBoundary + R"((?:\p{Nd}[ -]*?){13,16})" + kBoundary};
  Pattern key{"(?:sk-[A-Za-z0-9_-]{20,}|ghp_[A-Za-z0-9]{20,}|AKIA[0-9A-Z]{16})"};
  Pattern space{R"(^\p{Zs}$)"}, dash{R"(^\p{Pd}$)"}, format{R"(^\p{Cf}$)"};
  std::map<std::string, char> kinds;  // per character: ' ', '-', 0 (removed) or 1 (kept)

  // The text as the detectors judge it: space separators as a blank, dashes as a hyphen,
  // format characters removed; with the span in `s` of each byte's character.
  std::string judged(std::string_view s, std::vector<std::size_t>& from, std::vector<std::size_t>& to) {
    std::string out;
    for (std::size_t i = 0; i < s.size();) {
      const auto d = text::decode_utf8(s, i);
      const std::string c(s.substr(i, d.len));
      auto it = kinds.find(c);
      if (it == kinds.end()) {
        std::size_t a = 0, b = 0;
        const char kind = !d.valid                  ? 1
                          : space.find(c, 0, a, b)  ? ' '
                          : dash.find(c, 0, a, b)   ? '-'
                          : format.find(c, 0, a, b) ? 0
                                                    : 1;
        it = kinds.emplace(c, kind).first;
      }
      const std::string put = it->second == 1 ? c : it->second == 0 ? std::string() : std::string(1, it->second);
      for (char b : put) {
        out += b;
        from.push_back(i);
        to.push_back(i + d.len);
      }
      i += d.len;
    }
    return out;
  }

  std::vector<Finding> scan(std::string_view original) {
    std::vector<std::size_t> from, to;
    const std::string s = judged(original, from, to);
    std::vector<Finding> out;
    run(ssn, "ssn", s, out, false);
    run(card, "credit_card", s, out, true);
    run(key, "api_key", s, out, false);
    for (auto& f : out) {
      const std::size_t start = from[f.start], end = to[f.end - 1];
      f.start = start;
      f.end = end;
    }
    return out;
  }

  static void run(Pattern& p, const char* name, std::string_view s, std::vector<Finding>& out, bool validate) {
    std::size_t from = 0, start = 0, end = 0;
    while (from <= s.size() && p.find(s, from, start, end)) {
      if (!validate || reference_card_valid(s.substr(start, end - start))) out.push_back({name, start, end});
      from = end;  // no pattern matches the empty text
    }
  }
};

// splitmix64: a fixed, portable sequence for a fixed seed.
struct Rng {
  std::uint64_t state;
  std::uint64_t next() {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
  bool chance(int percent) { return below(100) < static_cast<std::size_t>(percent); }
};

std::string utf8(char32_t cp) {
  std::string s;
  text::append_utf8(s, cp);
  return s;
}

// Decimal digits from several scripts and both UTF-8 lengths: ASCII, Arabic-Indic,
// Extended Arabic-Indic, NKo, Devanagari, Thai, Myanmar, fullwidth, mathematical bold.
constexpr char32_t kDigitZeros[] = {0x660, 0x6F0, 0x7C0, 0x966, 0xE50, 0x1040, 0xFF10, 0x1D7CE};

// Characters around the digits that matter to the boundaries: word characters of each
// kind (letters, marks, connector punctuation, joiners, letter numbers) and non-word ones
// (punctuation, other separators, numbers that are not decimal digits, symbols).
constexpr char32_t kNeighbours[] = {
    'a', 'Z', 'x', '_', '.', ',', ';', '/', ':', '(', '\n', '\t', '+',
    0xE9, 0xF1, 0x3BB, 0x4E2D, 0x3042, 0xAC00, 0x5D0, 0x627,  // letters in several scripts
    0x301, 0x903, 0x20DD, 0x64B,                              // marks: Mn, Mc, Me, Arabic Mn
    0x203F, 0xFE4F, 0x200C, 0x200D, 0x216B, 0xFF21, 0x2C6,    // Pc, joiners, Nl, fullwidth, Lm
    0xA0, 0x2013, 0x2014, 0x200B, 0x3000, 0xB2, 0xBD, 0x2460,  // non-word
    0x1F600, 0x20AC, 0xFF0D, 0x2212, 0xAD,
    0x5E74, 0x6708, 0x9FA5, 0x4DC0, 0x306F, 0xFF1A, 0xFF0C,  // ideographs, a hexagram, kana, fullwidth punctuation
};

std::string random_digit(Rng& r) {
  const char d = static_cast<char>('0' + r.below(10));
  if (!r.chance(8)) return std::string(1, d);
  return utf8(kDigitZeros[r.below(std::size(kDigitZeros))] + static_cast<char32_t>(d - '0'));
}

std::string random_separator(Rng& r) {
  static const char* const seps[] = {" ", "-", " ", "-", "  ", " - ", "--", "-- "};
  return seps[r.below(std::size(seps))];
}

// A number that passes validation (when written with ASCII digits), in groups.
std::string card_like(Rng& r) {
  static const char* const prefixes[] = {"4", "34", "37", "51", "55", "2221", "2720", "6011", "65", "30", "17", "9"};
  std::string d = prefixes[r.below(std::size(prefixes))];
  const std::size_t len = 12 + r.below(6);
  while (d.size() < len - 1) d += static_cast<char>('0' + r.below(10));
  for (char check = '0'; check <= '9'; ++check) {
    if (reference_card_valid(d + check)) {
      d += check;
      break;
    }
  }
  std::string out;
  const std::size_t group = r.chance(50) ? 4 : 1 + r.below(6);
  for (std::size_t i = 0; i < d.size(); ++i) {
    if (i > 0 && i % group == 0 && !r.chance(10)) out += random_separator(r);
    out += r.chance(3) ? random_digit(r) : std::string(1, d[i]);
  }
  return out;
}

std::string key_like(Rng& r) {
  static const char* const prefixes[] = {"sk-", "ghp_", "AKIA", "sk_", "s", "k-", "ghp", "gh_", "AKI", "akia", "SK-"};
  static const char body[] = "abcXYZ0189_-AKIA";
  std::string out = prefixes[r.below(std::size(prefixes))];
  const std::size_t len = 14 + r.below(10);
  const bool upper_digits = r.chance(50);
  for (std::size_t i = 0; i < len; ++i) {
    if (upper_digits) {
      out += static_cast<char>(r.chance(50) ? 'A' + r.below(26) : '0' + r.below(10));
    } else {
      out += body[r.below(sizeof body - 1)];
    }
  }
  return out;
}

std::string random_text(Rng& r) {
  std::string t;
  const std::size_t tokens = 1 + r.below(r.chance(10) ? 80 : 10);  // some span many blocks
  for (std::size_t i = 0; i < tokens; ++i) {
    switch (r.below(9)) {
      case 0:
      case 1: {
        const std::size_t n = 1 + r.below(r.chance(50) ? 4 : 20);
        for (std::size_t j = 0; j < n; ++j) t += random_digit(r);
        break;
      }
      case 2:
        t += random_separator(r);
        break;
      case 3:
        t += card_like(r);
        break;
      case 4: {
        for (int g : {3, 2, 4}) {
          if (g != 3) t += r.chance(90) ? "-" : random_separator(r);
          for (int j = 0; j < g; ++j) t += random_digit(r);
        }
        break;
      }
      case 5:
        t += key_like(r);
        break;
      case 6:
      case 7:
        t += utf8(kNeighbours[r.below(std::size(kNeighbours))]);
        break;
      default: {
        // Any assigned character: the tables are compared in full below.
        static Pattern unassigned(R"(^\p{Cn}$)");
        std::string c;
        std::size_t a = 0, b = 0;
        do {
          const auto cp = static_cast<char32_t>(r.below(0x30000));
          c = (cp >= 0xD800 && cp <= 0xDFFF) ? std::string() : utf8(cp);
        } while (c.empty() || unassigned.find(c, 0, a, b));
        t += c;
      }
    }
  }
  return t;
}

TEST(DetectAgainstPcre2, WordAndDigitClassesAgreeOnEveryCharacterBothKnow) {
  Pattern word("^" + kWord + "$");
  Pattern digit(R"(^\p{Nd}$)");
  Pattern unassigned(R"(^\p{Cn}$)");
  std::size_t compared = 0;
  std::string mismatches;
  for (char32_t cp = 1; cp <= 0x10FFFF; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    const std::string s = utf8(cp);
    std::size_t a = 0, b = 0;
    // Characters newer than the PCRE2 build's Unicode version cannot be compared.
    if (unassigned.find(s, 0, a, b)) continue;
    ++compared;
    const bool pw = word.find(s, 0, a, b), pd = digit.find(s, 0, a, b);
    if (pw != text::is_word_char(cp) || pd != text::is_decimal_digit(cp)) {
      char buf[16];
      std::snprintf(buf, sizeof buf, " U+%04X", static_cast<unsigned>(cp));
      mismatches += buf;
    }
  }
  EXPECT_GT(compared, 140000u);
  EXPECT_EQ(mismatches, "");
}

TEST(DetectAgainstPcre2, GeneratedTextsGiveTheSameFindings) {
  Reference ref;
  Rng rng{20240611};
  std::size_t with_findings = 0;
  std::size_t counts[3] = {};
  for (int i = 0; i < 300000; ++i) {
    const std::string t = random_text(rng);
    const auto expected = ref.scan(t);
    const auto got = scan(t);
    bool same = got == expected;
    for (ScanIsa isa : {ScanIsa::Scalar, ScanIsa::Sse2, ScanIsa::Ssse3}) same = same && scan_with(t, isa) == expected;
    if (!same) {
      ADD_FAILURE() << "text #" << i << " \"" << t << "\"\n  pcre2: " << testing::PrintToString(expected)
                    << "\n  scan:  " << testing::PrintToString(got) << "\n  scalar: "
                    << testing::PrintToString(scan_with(t, ScanIsa::Scalar))
                    << "\n  sse2:  " << testing::PrintToString(scan_with(t, ScanIsa::Sse2))
                    << "\n  ssse3: " << testing::PrintToString(scan_with(t, ScanIsa::Ssse3));
      break;
    }
    with_findings += !got.empty();
    for (const auto& f : got) ++counts[f.category == "ssn" ? 0 : f.category == "credit_card" ? 1 : 2];
  }
  // The generator must reach every detector, not only the empty answer.
  EXPECT_GT(with_findings, 30000u);
  EXPECT_GT(counts[0], 5000u);
  EXPECT_GT(counts[1], 5000u);
  EXPECT_GT(counts[2], 5000u);
}

// Chains of digit runs joined by separators, where one start's failure decides what the
// next start may reuse: runs of every length around 13 and 16, many starts per chain.
TEST(DetectAgainstPcre2, ChainsOfDigitRunsGiveTheSameFindings) {
  Reference ref;
  Rng rng{1307};
  std::size_t with_findings = 0;
  for (int i = 0; i < 50000; ++i) {
    std::string t;
    if (rng.chance(50)) t += utf8(kNeighbours[rng.below(std::size(kNeighbours))]);
    const std::size_t runs = 1 + rng.below(24);
    for (std::size_t r = 0; r < runs; ++r) {
      if (r > 0) t += rng.chance(95) ? random_separator(rng) : utf8(kNeighbours[rng.below(std::size(kNeighbours))]);
      const std::size_t len = rng.chance(60) ? 1 + rng.below(3) : 1 + rng.below(20);
      for (std::size_t j = 0; j < len; ++j) {
        const char d = j == 0 && rng.chance(50) ? '4' : static_cast<char>('0' + rng.below(10));
        t += rng.chance(97) ? std::string(1, d) : random_digit(rng);
      }
    }
    if (rng.chance(30)) t += random_separator(rng);
    if (rng.chance(70)) t += utf8(kNeighbours[rng.below(std::size(kNeighbours))]);
    const auto expected = ref.scan(t);
    bool same = true;
    for (ScanIsa isa : {ScanIsa::Scalar, ScanIsa::Sse2, ScanIsa::Ssse3, ScanIsa::Avx2}) same = same && scan_with(t, isa) == expected;
    if (!same) {
      ADD_FAILURE() << "text #" << i << " \"" << t << "\"\n  pcre2: " << testing::PrintToString(expected)
                    << "\n  scan:  " << testing::PrintToString(scan(t));
      break;
    }
    with_findings += !expected.empty();
  }
  EXPECT_GT(with_findings, 5000u);
}

}  // namespace
}  // namespace velmir::judgement
