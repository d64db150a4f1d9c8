// scan() side by side with general regular-expression engines running the same three
// patterns, and with memchr over the same bytes as the floor:
//   velmir     the hand-written detectors
//   pcre2_jit  PCRE2 with JIT, UTF + UCP (Unicode \d and \b, as the detectors mean them)
//   std_regex  std::regex, ECMAScript grammar. Not Unicode-aware: its \d and \b see ASCII
//              only, so on non-ASCII text it answers a different (easier) question.
//   memchr     one pass looking for a byte that is not there
// Every engine validates card matches, resumes after each match, and collects findings.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "judgement/detect.h"
#include "text/unicode.h"

namespace {

using velmir::judgement::Finding;

const char* const kSsn = R"(\b\d{3}-\d{2}-\d{4}\b)";
const char* const kCard = R"(\b(?:\d[ -]*?){13,16}\b)";
const char* const kKey = R"((?:sk-[A-Za-z0-9_-]{20,}|ghp_[A-Za-z0-9]{20,}|AKIA[0-9A-Z]{16}))";

bool card_valid(const char* b, const char* e) {
  char d[64];
  std::size_t n = 0;
  for (; b != e && n < sizeof d; ++b) {
    if (*b >= '0' && *b <= '9') d[n++] = *b;
  }
  if (n < 13) return false;
  const int two = (d[0] - '0') * 10 + (d[1] - '0');
  const int four = two * 100 + (d[2] - '0') * 10 + (d[3] - '0');
  if (!(d[0] == '4' || two == 34 || two == 37 || two == 35 || two == 30 || two == 36 || two == 38 ||
        two == 64 || two == 65 || (two >= 51 && two <= 55) || (four >= 2221 && four <= 2720) || four == 6011)) {
    return false;
  }
  int sum = 0;
  for (std::size_t i = 0; i < n; ++i) {
    int v = d[n - 1 - i] - '0';
    if (i % 2) v = v * 2 >= 10 ? v * 2 - 9 : v * 2;
    sum += v;
  }
  return sum % 10 == 0;
}

// --- inputs ---------------------------------------------------------------------------

struct Rng {
  std::uint64_t s;
  std::uint64_t next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
  }
  unsigned below(unsigned n) { return static_cast<unsigned>(next() % n); }
};

const std::string kPrompt =
    "I'm preparing a short briefing for our regional sales team and I'd like your help turning my rough "
    "notes into something clear and friendly. The audience is about 40 people who are comfortable with the "
    "product but not with the new pricing model, so please avoid jargon and explain each change in plain "
    "words. Start with a two sentence summary of why the pricing is changing, then describe the three new "
    "plans, what each one includes, and who it is meant for. After that, add a section on how existing "
    "customers move to the new plans, including what happens to their current discounts and when the change "
    "takes effect. Keep the tone positive but honest: some customers will pay more, and the team needs to be "
    "ready for those conversations. Please suggest two or three answers they can give when a customer pushes "
    "back. Finish with a short checklist of what each salesperson should do before the end of the quarter. "
    "Aim for roughly 600 words, use headings, and write it so it can be pasted into an email without extra "
    "formatting. Thank you for the help!";

std::string prompt_with_findings() {
  std::string t = kPrompt;
  t.insert(600, " My employee record shows 078-05-1120 as the number. ");
  t.insert(300, " Use the card 4111 1111 1111 1111 for the demo. ");
  t.insert(100, " The key is sk-proj4e7Xc2Lr9QmZt8YvW1aB3dKf6 ok. ");
  return t;
}

std::string paste(std::size_t chars) {
  Rng r{42};
  std::string t;
  auto digits = [&](int n) {
    std::string d;
    for (int i = 0; i < n; ++i) d += static_cast<char>('0' + r.below(10));
    return d;
  };
  while (t.size() < chars) {
    switch (r.below(8)) {
      case 0:
        t += "The deployment finished at " + digits(13) + " (epoch ms) and the logs were rotated. ";
        break;
      case 1:
        t += "See ISBN 978-" + digits(1) + "-" + digits(3) + "-" + digits(5) + "-" + digits(1) +
             " and ISBN " + digits(13) + " for the background reading. ";
        break;
      case 2:
        t += "Call +1 (555) " + digits(3) + "-" + digits(4) + " or " + digits(3) + "-" + digits(3) + "-" +
             digits(4) + " before 5pm; order #" + digits(8) + " ships on 2024-06-" + digits(2) + ". ";
        break;
      case 3:
        t += "    for (int i = 0; i < items.size(); ++i) {\n      total += items[i].price * 1.0825;\n    }\n";
        break;
      case 4:
        t += "def handler(event, context):\n    return {\"status\": 200, \"id\": \"" + digits(6) + "-" +
             digits(4) + "\", \"skip\": None}\n";
        break;
      case 5:
        t += "2024-06-11T14:" + digits(2) + ":" + digits(2) + ".123Z INFO request_id=" + digits(10) +
             " latency_ms=" + digits(3) + " path=/api/v2/items\n";
        break;
      default:
        t += "We reviewed the quarterly figures with the finance team and agreed to revisit the forecast "
             "once the new accounts are onboarded, keeping the same assumptions as last time. ";
    }
  }
  t.resize(chars);
  return t;
}

std::string non_ascii(std::size_t chars) {
  static const char* const pieces[] = {
      "Voilà, le café était très sûr et l'équipe a déjà reçu les données. ",
      "请把这段文字翻译成英文，并保持原来的语气。",
      "会議は２０２４年６月１１日の午後３時からです。",
      "Überprüfe bitte die Größe der Dateien, bevor du sie hochlädst. ",
      "ข้อมูลนี้เป็นความลับ กรุณาอย่าส่งต่อ ",
      "Пожалуйста, проверь отчёт за второй квартал. ",
      "订单号：１２３４５，金额：６７８元。",
  };
  std::string t;
  std::size_t n = 0;
  for (std::size_t i = 0; n < chars; ++i) {
    const std::string p = pieces[i % std::size(pieces)];
    for (std::size_t at = 0; at < p.size() && n < chars; ++n) {
      const auto d = velmir::text::decode_utf8(p, at);
      t.append(p, at, d.len);
      at += d.len;
    }
  }
  return t;
}

std::string spaced_digits(std::size_t chars) {
  Rng r{7};
  std::string t;
  while (t.size() < chars) {
    t += static_cast<char>('0' + r.below(10));
    t += r.below(3) == 0 ? '-' : ' ';
  }
  t.resize(chars);
  return t;
}

std::string failing_runs(std::size_t chars) {
  Rng r{9};
  std::string t;
  while (t.size() < chars) {
    const unsigned len = 13 + r.below(8);  // 13..20 digits
    for (unsigned i = 0; i < len; ++i) t += static_cast<char>('0' + r.below(10));
    t += len <= 16 ? (r.below(2) ? "ab " : "x ") : " ";  // a letter, or too many digits
  }
  t.resize(chars);
  return t;
}

struct Input {
  const char* name;
  std::string text;
};

const std::vector<Input>& inputs() {
  static const std::vector<Input> all = {
      {"a_prompt_1k", kPrompt},
      {"b_prompt_findings_1k", prompt_with_findings()},
      {"c_paste_20k", paste(20000)},
      {"d_non_ascii_1k_chars", non_ascii(1000)},
      {"e_spaced_digits_20k", spaced_digits(20000)},
      {"f_failing_runs_20k", failing_runs(20000)},
  };
  return all;
}

// --- engines --------------------------------------------------------------------------

class Pcre2 {
 public:
  Pcre2() {
    for (const char* p : {kSsn, kCard, kKey}) {
      int err = 0;
      PCRE2_SIZE off = 0;
      pcre2_code* c = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(p), PCRE2_ZERO_TERMINATED, PCRE2_UTF | PCRE2_UCP,
                                    &err, &off, nullptr);
      if (c == nullptr || pcre2_jit_compile(c, PCRE2_JIT_COMPLETE) != 0) std::abort();
      codes_.push_back(c);
    }
    data_ = pcre2_match_data_create(4, nullptr);
  }
  ~Pcre2() {
    pcre2_match_data_free(data_);
    for (auto* c : codes_) pcre2_code_free(c);
  }

  std::vector<Finding> scan(const std::string& s) {
    std::vector<Finding> out;
    static const char* const names[] = {"ssn", "credit_card", "api_key"};
    // The text is checked for valid UTF-8 once; the later calls over it skip the check.
    uint32_t options = 0;
    for (std::size_t d = 0; d < codes_.size(); ++d) {
      PCRE2_SIZE from = 0;
      while (pcre2_match(codes_[d], reinterpret_cast<PCRE2_SPTR>(s.data()), s.size(), from, options, data_,
                         nullptr) >= 0) {
        options = PCRE2_NO_UTF_CHECK;
        const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data_);
        if (d != 1 || card_valid(s.data() + ov[0], s.data() + ov[1])) out.push_back({names[d], ov[0], ov[1]});
        from = ov[1];
      }
      options = PCRE2_NO_UTF_CHECK;
    }
    return out;
  }

 private:
  std::vector<pcre2_code*> codes_;
  pcre2_match_data* data_ = nullptr;
};

class StdRegex {
 public:
  std::vector<Finding> scan(const std::string& s) const {
    std::vector<Finding> out;
    static const char* const names[] = {"ssn", "credit_card", "api_key"};
    for (int d = 0; d < 3; ++d) {
      for (auto it = std::cregex_iterator(s.data(), s.data() + s.size(), res_[d]); it != std::cregex_iterator(); ++it) {
        const auto& m = *it;
        const auto b = static_cast<std::size_t>(m[0].first - s.data());
        const auto e = static_cast<std::size_t>(m[0].second - s.data());
        if (d != 1 || card_valid(m[0].first, m[0].second)) out.push_back({names[d], b, e});
      }
    }
    return out;
  }

 private:
  std::regex res_[3] = {std::regex(kSsn), std::regex(kCard), std::regex(kKey)};
};

Pcre2& pcre2() {
  static Pcre2 p;
  return p;
}
const StdRegex& std_regex() {
  static const StdRegex r;
  return r;
}

void bench_velmir(benchmark::State& state, const std::string* text) {
  for (auto _ : state) benchmark::DoNotOptimize(velmir::judgement::scan(*text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text->size()));
}
void bench_pcre2(benchmark::State& state, const std::string* text) {
  for (auto _ : state) benchmark::DoNotOptimize(pcre2().scan(*text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text->size()));
}
void bench_std_regex(benchmark::State& state, const std::string* text) {
  for (auto _ : state) benchmark::DoNotOptimize(std_regex().scan(*text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text->size()));
}
void bench_memchr(benchmark::State& state, const std::string* text) {
  for (auto _ : state) benchmark::DoNotOptimize(std::memchr(text->data(), '\x01', text->size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text->size()));
}

// Registers the cases, after making sure that PCRE2 and scan() agree on every input:
// a benchmark of two engines that answer differently would compare nothing.
const bool registered = [] {
  for (const auto& in : inputs()) {
    const auto ours = velmir::judgement::scan(in.text);
    if (pcre2().scan(in.text) != ours) {
      std::fprintf(stderr, "detect_bench: PCRE2 and scan() disagree on %s\n", in.name);
      std::abort();
    }
    const std::string base = std::string("detect/") + in.name + "/";
    benchmark::RegisterBenchmark((base + "velmir").c_str(), bench_velmir, &in.text);
    benchmark::RegisterBenchmark((base + "pcre2_jit").c_str(), bench_pcre2, &in.text);
    benchmark::RegisterBenchmark((base + "std_regex").c_str(), bench_std_regex, &in.text);
    benchmark::RegisterBenchmark((base + "memchr").c_str(), bench_memchr, &in.text);
  }
  return true;
}();

}  // namespace
