// The organisation's detectors on the keyboard path: the scan of a 1 KB composer (what
// every key costs) with the built-in three alone, with 1,000 keywords, and with 1,000
// keywords and 20 patterns, side by side with Hyperscan compiled with the same set; the
// two keyword engines the agent could use (its Aho-Corasick automaton and RE2::Set); and
// the compile time of such a policy (off the hook thread, but it delays a policy taking
// effect).
//   tenant_1k_builtin/velmir            scan(text) with no tenant set
//   tenant_1k_kw1000/velmir             scan(text, set) with 1,000 keywords
//   tenant_1k_kw1000_pat20/velmir       the same with 20 patterns as well
//   tenant_1k_kw1000_pat20/hyperscan    Hyperscan, one database of the 1,000 keywords
//                                       (caseless, \b on both sides), the 20 patterns and
//                                       the built-in three, block mode, counting matches.
//                                       It answers less: ends only, no validation, ASCII
//                                       word boundaries, no spans mapped back.
//   tenant_keywords_1k/velmir           the keyword automaton alone over the text
//   tenant_keywords_1k/re2_set          RE2::Set of the same keywords ((?i), \b), which
//                                       only says which matched, not where
//   tenant_compile_kw1000_pat20/velmir  compile_detectors on such a policy
#include <hs/hs.h>
#include <re2/re2.h>
#include <re2/set.h>

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "judgement/detect.h"
#include "judgement/detectors.h"
#include "judgement/keywords.h"

namespace {

using namespace velmir::judgement;

// About 1 KB of an ordinary prompt, with nothing sensitive in it: the common keystroke.
const std::string kComposer =
    "Could you help me rewrite the summary of our quarterly planning meeting so that it reads well for the "
    "whole department? We agreed to move the launch of the new reporting dashboard to the second week of "
    "March, because the data team needs more time to finish the migration of the older tables. Marketing "
    "will prepare a short announcement, and support will update the help pages before the launch. We also "
    "discussed hiring two more engineers for the platform group, and the budget for the offsite in May. "
    "Please keep the tone friendly but clear, use short paragraphs, and end with a list of the next steps "
    "and who owns each of them. The audience is about sixty people, most of whom were not in the meeting, "
    "so explain any decision briefly. If something in my notes is unclear, point it out instead of guessing. "
    "Thanks a lot, this will save me an hour this afternoon and I can send it before the weekly review.";

// Code names and phrases: made-up words from syllables, some of them two words long.
std::vector<std::string> keywords(std::size_t n) {
  static const char* const syl[] = {"ka", "zor", "vel", "mi", "tra", "quon", "bel", "dy", "nex", "sar",
                                    "lu", "fen", "gri", "ost", "pha", "rin", "tev", "ul", "wim", "yar"};
  std::vector<std::string> out;
  std::uint64_t s = 12345;
  const auto next = [&] {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
  };
  while (out.size() < n) {
    std::string w;
    const int parts = 3 + static_cast<int>(next() % 2);
    for (int i = 0; i < parts; ++i) w += syl[next() % 20];
    w[0] = static_cast<char>(w[0] - 32);
    if (next() % 5 == 0) w = "Project " + w;
    out.push_back(w);
  }
  return out;
}

const char* const kPatterns[] = {
    "CUST-[0-9]{8}",
    "INV-[0-9]{6,10}",
    "PO-[0-9]{4}-[0-9]{5}",
    "\\b[A-Z]{3}-[0-9]{4}-[A-Z]{2}\\b",
    "\\b[a-z0-9-]+\\.corp\\.example\\.com\\b",
    "\\bEMP[0-9]{6}\\b",
    "\\bACCT[ -]?[0-9]{10}\\b",
    "\\bCASE-[0-9]{7}\\b",
    "\\bTKT-[0-9]{5,8}\\b",
    "\\bMRN[: ]?[0-9]{8}\\b",
    "\\bPRJ-[A-Z]{2,4}-[0-9]{3}\\b",
    "\\bSKU-[0-9]{6}-[A-Z]\\b",
    "\\bCN-[0-9]{4}-[0-9]{6}\\b",
    "\\b[0-9]{9}\\b",  // with a nearby word, below
    "\\b[0-9]{16}\\b",  // with the Luhn check, below
    "\\bLIC-[A-Z0-9]{12}\\b",
    "\\bbatch_[0-9a-f]{8}\\b",
    "https?://intranet\\.example\\.com/[^ ]+",
    "\\bsvc-[a-z]+-prod\\b",
    "\\bVPN-KEY-[A-Za-z0-9]{20}\\b",
};

nlohmann::json policy(std::size_t patterns) {
  nlohmann::json list = nlohmann::json::array();
  list.push_back({{"category", "project_codename"}, {"action", "block"}, {"keywords", keywords(1000)}});
  for (std::size_t i = 0; i < patterns; ++i) {
    nlohmann::json d = {{"category", "internal_" + std::to_string(i)}, {"action", "block"}, {"pattern", kPatterns[i]}};
    if (i == 13) d["near"] = {{"keywords", {"routing", "ABA"}}, {"within", 20}};
    if (i == 14) d["validator"] = "luhn";
    list.push_back(d);
  }
  return {{"detectors", list}};
}

const std::shared_ptr<const DetectorSet>& set_kw1000() {
  static const auto s = compile_detectors(policy(0));
  return s;
}
const std::shared_ptr<const DetectorSet>& set_kw1000_pat20() {
  static const auto s = compile_detectors(policy(20));
  return s;
}

void scan_case(benchmark::State& state, const DetectorSet* set) {
  for (auto _ : state) benchmark::DoNotOptimize(scan(kComposer, set));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kComposer.size()));
}

void BM_Builtin(benchmark::State& state) { scan_case(state, nullptr); }
void BM_Kw1000(benchmark::State& state) { scan_case(state, set_kw1000().get()); }
void BM_Kw1000Pat20(benchmark::State& state) { scan_case(state, set_kw1000_pat20().get()); }

std::string escape_literal(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) out += '\\';
    out += c;
  }
  return out;
}

void BM_HyperscanSameSet(benchmark::State& state) {
  std::vector<std::string> sources;
  std::vector<unsigned> flags;
  for (const auto& k : keywords(1000)) {
    sources.push_back("\\b" + escape_literal(k) + "\\b");
    flags.push_back(HS_FLAG_CASELESS);
  }
  for (const char* p : kPatterns) {
    sources.push_back(p);
    flags.push_back(0);
  }
  for (const char* p : {R"(\b\d{3}-\d{2}-\d{4}\b)", R"(\b(?:\d[ -]*?){13,16}\b)",
                        R"((?:sk-[A-Za-z0-9_-]{20,}|ghp_[A-Za-z0-9]{20,}|AKIA[0-9A-Z]{16}))"}) {
    sources.push_back(p);
    flags.push_back(0);
  }
  std::vector<const char*> exprs;
  std::vector<unsigned> ids;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    exprs.push_back(sources[i].c_str());
    ids.push_back(static_cast<unsigned>(i));
  }
  hs_database_t* db = nullptr;
  hs_compile_error_t* err = nullptr;
  if (hs_compile_multi(exprs.data(), flags.data(), ids.data(), static_cast<unsigned>(exprs.size()), HS_MODE_BLOCK,
                       nullptr, &db, &err) != HS_SUCCESS) {
    state.SkipWithError(err ? err->message : "hs_compile_multi failed");
    hs_free_compile_error(err);
    return;
  }
  hs_scratch_t* scratch = nullptr;
  hs_alloc_scratch(db, &scratch);
  std::size_t matches = 0;
  const auto on_match = [](unsigned, unsigned long long, unsigned long long, unsigned, void* ctx) -> int {
    ++*static_cast<std::size_t*>(ctx);
    return 0;
  };
  for (auto _ : state) {
    hs_scan(db, kComposer.data(), static_cast<unsigned>(kComposer.size()), 0, scratch, on_match, &matches);
    benchmark::DoNotOptimize(matches);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kComposer.size()));
  hs_free_scratch(scratch);
  hs_free_database(db);
}

void BM_KeywordsAhoCorasick(benchmark::State& state) {
  std::vector<KeywordAutomaton::Word> words;
  std::uint32_t id = 0;
  for (const auto& k : keywords(1000)) {
    std::string folded = k;
    for (char& c : folded) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
    words.push_back({folded, id++});
  }
  const KeywordAutomaton a(words, true);
  for (auto _ : state) {
    std::size_t hits = 0;
    a.each(kComposer, [&](std::size_t, std::size_t, std::uint32_t) { ++hits; });
    benchmark::DoNotOptimize(hits);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kComposer.size()));
}

void BM_KeywordsRe2Set(benchmark::State& state) {
  RE2::Options o;
  o.set_log_errors(false);
  o.set_case_sensitive(false);
  RE2::Set set(o, RE2::UNANCHORED);
  for (const auto& k : keywords(1000)) set.Add("\\b" + RE2::QuoteMeta(k) + "\\b", nullptr);
  if (!set.Compile()) {
    state.SkipWithError("RE2::Set compile failed");
    return;
  }
  std::vector<int> which;
  for (auto _ : state) {
    which.clear();
    benchmark::DoNotOptimize(set.Match(kComposer, &which));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kComposer.size()));
}

void BM_CompilePolicy(benchmark::State& state) {
  const auto p = policy(20);
  for (auto _ : state) benchmark::DoNotOptimize(compile_detectors(p));
}

}  // namespace

BENCHMARK(BM_Builtin)->Name("tenant_1k_builtin/velmir");
BENCHMARK(BM_Kw1000)->Name("tenant_1k_kw1000/velmir");
BENCHMARK(BM_Kw1000Pat20)->Name("tenant_1k_kw1000_pat20/velmir");
BENCHMARK(BM_HyperscanSameSet)->Name("tenant_1k_kw1000_pat20/hyperscan");
BENCHMARK(BM_KeywordsAhoCorasick)->Name("tenant_keywords_1k/velmir");
BENCHMARK(BM_KeywordsRe2Set)->Name("tenant_keywords_1k/re2_set");
BENCHMARK(BM_CompilePolicy)->Name("tenant_compile_kw1000_pat20/velmir")->Unit(benchmark::kMillisecond);
