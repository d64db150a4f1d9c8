#include <gtest/gtest.h>

#include "judgement/detect.h"
#include "text/unicode.h"

namespace velmir::judgement {

void PrintTo(const Finding& f, std::ostream* os) { *os << f.category << "[" << f.start << "," << f.end << ")"; }

namespace {

Finding ssn(std::size_t s, std::size_t e) { return {"ssn", s, e}; }
Finding card(std::size_t s, std::size_t e) { return {"credit_card", s, e}; }
Finding key(std::size_t s, std::size_t e) { return {"api_key", s, e}; }

TEST(Detect, SelfTestSamplesYieldTheirCategories) {
  ASSERT_EQ(detector_samples().size(), 8u);
  for (const auto& s : detector_samples()) EXPECT_EQ(categories(s.text), s.expected) << s.text;
  EXPECT_EQ(detector_samples()[2].text.size(), 39u);
  EXPECT_EQ(detector_samples()[3].text.size(), 36u);
  EXPECT_EQ(detector_samples()[4].text.size(), 20u);
}

TEST(Detect, FindingsAndSpans) {
  struct Case {
    const char* text;
    std::vector<Finding> expected;
  };
  const Case cases[] = {
      {"", {}},
      {"my ssn is 123-45-6789", {ssn(10, 21)}},
      // Social security number boundaries.
      {"123-45-6789 and 123-45-6789.", {ssn(0, 11), ssn(16, 27)}},
      {"123-45-6789a", {}},
      {"123-45-67890", {}},
      {"0123-45-6789", {}},
      {"x123-45-6789", {}},
      {"123-123-45-6789", {ssn(4, 15)}},
      {"\xEF\xBC\x91\xEF\xBC\x92\xEF\xBC\x93-\xEF\xBC\x94\xEF\xBC\x95-\xEF\xBC\x96\xEF\xBC\x97\xEF\xBC\x98\xEF\xBC\x99",
       {ssn(0, 29)}},  // fullwidth digits are decimal digits
      {"123-45-6789\xCC\x81", {}},  // a combining mark is a word character
      {"\xC3\xA9" "123-45-6789", {}},
      {"\xE2\x80\x94" "123-45-6789\xE2\x80\x94", {ssn(3, 14)}},
      // Digits in Chinese, Japanese and Thai text: after an ideograph, a fullwidth digit or
      // a letter they are inside a word; after fullwidth punctuation they start a match.
      {"\u5E74" "123-45-6789", {}},
      {"\uFF1A" "123-45-6789", {ssn(3, 14)}},
      {"\u0E21" "123-45-6789", {}},
      {"\u5E74\uFF11\uFF12\uFF13-\uFF14\uFF15-\uFF16\uFF17\uFF18\uFF19", {}},
      {"\uFF1A\uFF11\uFF12\uFF13-\uFF14\uFF15-\uFF16\uFF17\uFF18\uFF19", {ssn(3, 32)}},
      {"\uFF19\uFF11\uFF12\uFF13-\uFF14\uFF15-\uFF16\uFF17\uFF18\uFF19", {}},
      {"\u6708" "4111111111111111\u65E5", {}},
      {"\uFF0C" "4111111111111111\u3002", {card(3, 19)}},
      // Card numbers: grouping, length and the boundary at either end.
      {"card 4111111111111111 here", {card(5, 21)}},
      {"4111 1111 1111 1111", {card(0, 19)}},
      {"4111-1111-1111-1111-", {card(0, 19)}},
      {"4111 - 1111  1111--1111", {card(0, 23)}},
      {"4111 1111 1111 1111x", {}},
      {"41111111111111111", {}},
      {"4222222222222", {card(0, 13)}},
      {"1222222222222", {}},
      {"x4222222222222", {}},
      {"4222222222222x", {}},
      {"4222222222222_", {}},
      {"4222222222222.", {card(0, 13)}},
      // Digit by digit: the 13th digit followed by a separator ends the match.
      {"4 1 1 1 1 1 1 1 1 1 0 0 2 0 0 5", {card(0, 25)}},
      // A rejected match is not searched again: the valid number inside it stays hidden.
      {"99999 4111 1111 1111 1111", {}},
      {"1234 5678 9012 3456 4111 1111 1111 1111", {card(20, 39)}},
      {"\xEF\xBC\x94\xEF\xBC\x91\xEF\xBC\x91\xEF\xBC\x91\xEF\xBC\x91\xEF\xBC\x91\xEF\xBC\x91\xEF\xBC\x91"
       "\xEF\xBC\x91\xEF\xBC\x91\xEF\xBC\x91\xEF\xBC\x91\xEF\xBC\x91\xEF\xBC\x91\xEF\xBC\x91\xEF\xBC\x91",
       {}},  // fullwidth: no ASCII digits to validate
      {"timestamp 1755556789012", {}},
      // Both detectors over the same digits.
      {"400-12-3456-0005", {ssn(0, 11), card(0, 16)}},
      // API keys: no boundaries, greedy bodies, exactly 16 after the AWS prefix.
      {"key sk-abcdefghijklmnopqrstuvwxyz012345", {key(4, 39)}},
      {"xsk-aaaaaaaaaaaaaaaaaaaa_-b c", {key(1, 27)}},
      {"sk-aaaaaaaaaaaaaaaaaaa", {}},
      {"ghp_abcdefghijklmnopqrst-x", {key(0, 24)}},
      {"ghp_abcdefghijklmnopqrs_", {}},
      {"AKIAIOSFODNN7EXAMPLEXYZ", {key(0, 20)}},
      {"AKIAIOSFODNN7EXAMPLAKIA", {key(0, 20)}},
      {"AKIAIOSFODNN7EXAMPL-AKIAIOSFODNN7EXAMPLE", {key(20, 40)}},
      {"AKIAiOSFODNN7EXAMPLE", {}},
      {"sk-aaaaaaaaaaaaaaaaaaaa-4111-1111-1111-1111", {card(24, 43), key(0, 43)}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(scan(c.text), c.expected) << c.text;
    // The text is read in blocks, with whatever vector instructions the processor has:
    // the answer must depend neither on where a block starts nor on the instructions.
    for (ScanIsa isa : {ScanIsa::Scalar, ScanIsa::Sse2, ScanIsa::Ssse3, ScanIsa::Avx2}) {
      for (std::size_t pad = 0; pad <= 40; ++pad) {
        std::vector<Finding> shifted = c.expected;
        for (auto& f : shifted) f.start += pad, f.end += pad;
        ASSERT_EQ(scan_with(std::string(pad, '.') + c.text, isa), shifted)
            << "isa " << static_cast<int>(isa) << ", " << pad << " dots, then " << c.text;
      }
    }
  }
}

// Numbers written with lookalike separators are judged as the number they show (space
// separators read as a blank, dashes as a hyphen, format characters removed), and each
// finding covers the characters of the text as given, so redaction replaces all of them.
TEST(Detect, LookalikeSeparators) {
  struct Case {
    const char* text;
    std::vector<Finding> expected;
    const char* redacted;
  };
  const Case cases[] = {
      // As word processors and web pages write a card number: no-break spaces (2 bytes each).
      {"4111\u00a01111\u00a01111\u00a01111", {card(0, 22)}, "[REDACTED]"},
      {"pay 4111\u202f1111\u20091111\u30001111 now", {card(4, 29)}, "pay [REDACTED] now"},
      // A zero-width space inside, or a soft hyphen: removed.
      {"123-45-67\u200b89", {ssn(0, 14)}, "[REDACTED]"},
      {"ssn 123-45-\u00ad6789.", {ssn(4, 17)}, "ssn [REDACTED]."},
      // As an East Asian input method in full-width mode types it, and other dashes.
      {"123\uff0d45\uff0d6789", {ssn(0, 15)}, "[REDACTED]"},
      {"123\u201045\u20116789", {ssn(0, 15)}, "[REDACTED]"},
      {"4111\u20131111\u20131111\u20131111", {card(0, 25)}, "[REDACTED]"},
      // A format character before the number no longer joins it to a word.
      {"\u200d123-45-6789", {ssn(3, 14)}, "\u200d[REDACTED]"},
      // A key prefix written with a lookalike hyphen.
      {"sk\u2011abcdefghijklmnopqrstuvwxyz", {key(0, 31)}, "[REDACTED]"},
      // Two findings, the later one after a removed character: both spans in original bytes.
      {"\ufeff123-45-6789 and 4111\u00a01111\u00a01111\u00a01111",
       {ssn(3, 14), card(19, 41)}, "\ufeff[REDACTED] and [REDACTED]"},
      // Still not numbers: a letter after, too many digits, other punctuation.
      {"123\uff0d45\uff0d6789x", {}, "123\uff0d45\uff0d6789x"},
      {"4111\u00a01111\u00a01111\u00a01112", {}, "4111\u00a01111\u00a01111\u00a01112"},
      {"123\u00b745\u00b76789", {}, "123\u00b745\u00b76789"},
  };
  for (const auto& c : cases) {
    for (ScanIsa isa : {ScanIsa::Scalar, ScanIsa::Sse2, ScanIsa::Avx2}) {
      EXPECT_EQ(scan_with(c.text, isa), c.expected) << c.text << " isa " << static_cast<int>(isa);
    }
    EXPECT_EQ(redact(c.text), c.redacted) << c.text;
  }
}

TEST(Detect, EveryDecimalDigitOfEveryScriptMakesAnSsn) {
  std::size_t scripts_digits = 0;
  for (char32_t cp = 0x80; cp <= 0x10FFFF; ++cp) {
    if (!text::is_decimal_digit(cp)) continue;
    ++scripts_digits;
    std::string d;
    text::append_utf8(d, cp);
    const std::string ssn_text = d + d + d + "-" + d + d + "-" + d + d + d + d;
    for (std::size_t pad : {0, 5, 17, 30}) {
      const std::string t = std::string(pad, ' ') + ssn_text + " and more text after it";
      for (ScanIsa isa : {ScanIsa::Scalar, ScanIsa::Sse2, ScanIsa::Ssse3, ScanIsa::Avx2}) {
        ASSERT_EQ(scan_with(t, isa), (std::vector<Finding>{ssn(pad, pad + ssn_text.size())}))
            << static_cast<unsigned>(cp) << " isa " << static_cast<int>(isa);
      }
    }
  }
  EXPECT_GT(scripts_digits, 600u);
}

TEST(Detect, CategoriesAreSortedAndUnique) {
  EXPECT_EQ(categories("4111111111111111 then 123-45-6789"),
            (std::vector<std::string>{"credit_card", "ssn"}));
  EXPECT_EQ(categories("123-45-6789 AKIAIOSFODNN7EXAMPLE 4111111111111111 123-45-6789"),
            (std::vector<std::string>{"api_key", "credit_card", "ssn"}));
  EXPECT_EQ(categories("123-45-6789, 987-65-4321"), (std::vector<std::string>{"ssn"}));
  EXPECT_TRUE(categories("").empty());
}

TEST(Detect, Redaction) {
  struct Case {
    const char* text;
    const char* expected;
  };
  const Case cases[] = {
      {"", ""},
      {"write me a poem about the sea", "write me a poem about the sea"},
      {"4111 1111 1111 1111", "[REDACTED]"},
      {"4111-1111-1111-1111", "[REDACTED]"},
      {"ssn 123-45-6789, then card 4111111111111111 ok", "ssn [REDACTED], then card [REDACTED] ok"},
      // Overlaps: the later start wins; on equal starts the earlier detector wins, and
      // the loser is left whole, including its part outside the replacement.
      {"sk-aaaaaaaaaaaaaaaaaaaa-4111-1111-1111-1111", "sk-aaaaaaaaaaaaaaaaaaaa-[REDACTED]"},
      {"400-12-3456-0005", "[REDACTED]-0005"},
      // Adjacent findings are both replaced.
      {"AKIAIOSFODNN7EXAMPLEAKIAIOSFODNN7EXAMPLE!", "[REDACTED][REDACTED]!"},
  };
  for (const auto& c : cases) EXPECT_EQ(redact(c.text), c.expected) << c.text;
}

// Texts built to make a matcher read the same bytes again and again: every one of them
// must cost the matchers a small constant per byte, and redact must write each byte once.
TEST(Detect, WorkStaysLinearOnHostileTexts) {
  auto repeat = [](const std::string& s, std::size_t bytes) {
    std::string out;
    while (out.size() < bytes) out += s;
    return out;
  };
  constexpr std::size_t kBytes = 60000;
  struct Case {
    const char* name;
    std::string text;
  };
  const Case cases[] = {
      // Each prefix used to read the rest of the run before taking its 16 characters.
      {"one long run of AWS prefixes", repeat("AKIA", kBytes)},
      {"AWS prefixes after a long key body", "AKIA" + repeat("AKIA0123456789ABCDEF", kBytes)},
      // Every blank-separated digit starts a match that runs into a run too long to end.
      {"single digits into a long digit run", repeat("1 2 3 4 5 6 7 8 9 1 2 3 " + std::string(40, '7') + " ", kBytes)},
      {"single digits into a run that fits from the second start",
       repeat("1 2 3 4 5 6 7 8 9 1 2 " + std::string(6, '7') + " ", kBytes)},
      // Long separator runs between digits are read by every start before them.
      {"digits far apart into a long run", repeat(repeat("1" + std::string(300, ' '), 12 * 301) + std::string(40, '7') + " ", kBytes)},
      {"digits far apart, a letter after twelve", repeat(repeat("5" + std::string(100, '-'), 12 * 101) + "x ", kBytes)},
      {"ssn-like groups", repeat("123-45-678-12-", kBytes)},
      {"key bodies one short", repeat("sk-abcdefghijklmnopqrs ghp_abcdefghijklmnopqrs ", kBytes)},
      // A finding every 30 bytes.
      {"dense findings", repeat("ab 123-45-6789 4111111111111111 AKIAIOSFODNN7EXAMPLE x ", kBytes)},
  };
  for (const auto& c : cases) {
    for (ScanIsa isa : {ScanIsa::Scalar, ScanIsa::Sse2, ScanIsa::Ssse3, ScanIsa::Avx2}) {
      DetectWork work;
      scan_with(c.text, isa, &work);
      // A card start never reads what an earlier one read; a social security number or a
      // key reads a few characters at most from each place, and none inside a key taken.
      EXPECT_LE(work.card_bytes, c.text.size()) << c.name << ", isa " << static_cast<int>(isa);
      EXPECT_LE(work.ssn_bytes, 4 * c.text.size()) << c.name << ", isa " << static_cast<int>(isa);
      EXPECT_LE(work.key_bytes, 2 * c.text.size()) << c.name << ", isa " << static_cast<int>(isa);
    }
    DetectWork work;
    const std::string redacted = redact_with(c.text, &work);
    EXPECT_LE(work.written_bytes, c.text.size()) << c.name;
    EXPECT_EQ(redacted, redact(c.text)) << c.name;
  }
}

}  // namespace
}  // namespace velmir::judgement
