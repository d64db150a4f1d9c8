// An Aho-Corasick automaton over bytes: every occurrence of every word in one pass over
// the text, whatever the number of words. Built off the hook thread, then read-only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velmir::judgement {

class KeywordAutomaton {
 public:
  struct Word {
    std::string bytes;  // as the text will hold it (already folded when matching folds)
    std::uint32_t id = 0;
  };

  KeywordAutomaton() = default;
  // `ascii_fold`: bytes A-Z of the text read as a-z, so an ASCII text needs no folded copy.
  // The full transition table is kept while it has at most `max_table_entries` entries.
  static constexpr std::size_t kMaxTableEntries = std::size_t{1} << 22;  // 16 MiB
  KeywordAutomaton(const std::vector<Word>& words, bool ascii_fold, std::size_t max_table_entries = kMaxTableEntries);
  bool has_table() const { return !delta_.empty(); }

  bool empty() const { return states_ == 0; }
  std::size_t memory_bytes() const;

  // Calls f(start, end, id) for every occurrence, in order of its end.
  template <class F>
  void each(std::string_view text, F&& f) const {
    if (empty()) return;
    const auto* b = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::uint32_t s = 0;
    if (!delta_.empty()) {
      // One load per byte: an entry is the next state's row, its top bit set when that
      // state ends a word.
      const std::uint32_t* const delta = delta_.data();
      std::uint32_t row = 0;
      for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t e = delta[row + cls_[b[i]]];
        row = e & ~kEnds;
        if (e & kEnds) report(row / classes_, i + 1, f);
      }
      return;
    }
    for (std::size_t i = 0; i < n; ++i) {
      s = step(s, cls_[b[i]]);
      if (out_[s] != kNone) report(s, i + 1, f);
    }
  }

 private:
  static constexpr std::uint32_t kNone = 0xFFFFFFFFu;
  static constexpr std::uint32_t kEnds = 0x80000000u;
  struct Edge {
    std::uint16_t cls;
    std::uint32_t to;
  };
  struct Output {
    std::uint32_t id, length;
    std::uint32_t next;  // the next output of this state or a shorter suffix; kNone ends
  };

  std::uint32_t step(std::uint32_t s, std::uint16_t c) const;
  std::uint32_t child(std::uint32_t s, std::uint16_t c) const;

  template <class F>
  void report(std::uint32_t s, std::size_t end, F& f) const {
    for (std::uint32_t o = out_[s]; o != kNone; o = outputs_[o].next) {
      f(end - outputs_[o].length, end, outputs_[o].id);
    }
  }

  std::array<std::uint16_t, 256> cls_{};
  std::uint32_t classes_ = 1;
  std::uint32_t states_ = 0;
  // The full transition table, state * classes_ + class, when it fits the budget;
  // otherwise the trie's edges with failure links.
  std::vector<std::uint32_t> delta_;
  std::vector<std::uint32_t> edge_begin_;  // per state, into edges_ (sorted by class); one more at the end
  std::vector<Edge> edges_;
  std::vector<std::uint32_t> fail_;
  std::vector<std::uint32_t> out_;  // per state: first output, kNone when none
  std::vector<Output> outputs_;
};

}  // namespace velmir::judgement
