#include "judgement/keywords.h"

#include <algorithm>

namespace velmir::judgement {
// A larger automaton than the table allows keeps only the trie's edges and follows failure
// links, still in time linear in the text.
KeywordAutomaton::KeywordAutomaton(const std::vector<Word>& words, bool ascii_fold, std::size_t max_table_entries) {
  // Byte classes: one per byte that some word holds, one for every other byte.
  std::array<bool, 256> used{};
  for (const auto& w : words) {
    for (unsigned char c : w.bytes) used[c] = true;
  }
  const bool all_used = std::all_of(used.begin(), used.end(), [](bool u) { return u; });
  std::uint16_t next = all_used ? 0 : 1;
  for (int c = 0; c < 256; ++c) {
    if (used[static_cast<std::size_t>(c)]) cls_[static_cast<std::size_t>(c)] = next++;
  }
  classes_ = next;
  if (ascii_fold) {
    for (int c = 'A'; c <= 'Z'; ++c) cls_[static_cast<std::size_t>(c)] = cls_[static_cast<std::size_t>(c + 32)];
  }

  // The trie, children kept sorted by class.
  std::vector<std::vector<Edge>> children(1);
  std::vector<std::vector<std::pair<std::uint32_t, std::uint32_t>>> own(1);  // id, length
  for (const auto& w : words) {
    if (w.bytes.empty()) continue;
    std::uint32_t s = 0;
    for (unsigned char byte : w.bytes) {
      const std::uint16_t c = cls_[byte];
      auto& kids = children[s];
      auto it = std::lower_bound(kids.begin(), kids.end(), c, [](const Edge& e, std::uint16_t k) { return e.cls < k; });
      if (it != kids.end() && it->cls == c) {
        s = it->to;
        continue;
      }
      const auto id = static_cast<std::uint32_t>(children.size());
      kids.insert(it, Edge{c, id});
      children.emplace_back();
      own.emplace_back();
      s = id;
    }
    own[s].emplace_back(w.id, static_cast<std::uint32_t>(w.bytes.size()));
  }
  states_ = static_cast<std::uint32_t>(children.size());

  edge_begin_.assign(states_ + 1, 0);
  for (std::uint32_t s = 0; s < states_; ++s) edge_begin_[s + 1] = edge_begin_[s] + static_cast<std::uint32_t>(children[s].size());
  edges_.reserve(edge_begin_[states_]);
  for (const auto& kids : children) edges_.insert(edges_.end(), kids.begin(), kids.end());
  children.clear();
  children.shrink_to_fit();

  // Failure links and outputs in breadth-first order: a state's failure is shallower, so
  // its outputs are complete when the state links to them.
  fail_.assign(states_, 0);
  out_.assign(states_, kNone);
  std::vector<std::uint32_t> order;
  order.reserve(states_);
  order.push_back(0);
  for (std::size_t at = 0; at < order.size(); ++at) {
    const std::uint32_t s = order[at];
    std::uint32_t tail = out_[fail_[s]];
    if (s == 0) tail = kNone;
    for (auto it = own[s].rbegin(); it != own[s].rend(); ++it) {
      outputs_.push_back(Output{it->first, it->second, tail});
      tail = static_cast<std::uint32_t>(outputs_.size() - 1);
    }
    out_[s] = tail;
    for (std::uint32_t e = edge_begin_[s]; e < edge_begin_[s + 1]; ++e) {
      const std::uint32_t t = edges_[e].to;
      fail_[t] = 0;
      if (s != 0) {
        // The longest proper suffix that is a trie state: follow failures from the parent's.
        std::uint32_t f = fail_[s];
        for (;;) {
          const std::uint32_t c = child(f, edges_[e].cls);
          if (c != kNone) {
            fail_[t] = c;
            break;
          }
          if (f == 0) {
            fail_[t] = 0;
            break;
          }
          f = fail_[f];
        }
      }
      order.push_back(t);
    }
  }
  own.clear();

  if (static_cast<std::size_t>(states_) * classes_ <= max_table_entries) {
    delta_.assign(static_cast<std::size_t>(states_) * classes_, 0);
    for (const std::uint32_t s : order) {
      std::uint32_t* row = &delta_[static_cast<std::size_t>(s) * classes_];
      if (s != 0) {
        const std::uint32_t* from = &delta_[static_cast<std::size_t>(fail_[s]) * classes_];
        std::copy(from, from + classes_, row);
      }
      for (std::uint32_t e = edge_begin_[s]; e < edge_begin_[s + 1]; ++e) row[edges_[e].cls] = edges_[e].to;
    }
    // Entries hold the next state's row, and whether it ends a word, for the scan loop.
    for (auto& v : delta_) v = v * classes_ | (out_[v] != kNone ? kEnds : 0u);
    // The table replaces the trie.
    edges_.clear();
    edges_.shrink_to_fit();
    edge_begin_.clear();
    edge_begin_.shrink_to_fit();
    fail_.clear();
    fail_.shrink_to_fit();
  }
}

std::uint32_t KeywordAutomaton::child(std::uint32_t s, std::uint16_t c) const {
  const Edge* b = edges_.data() + edge_begin_[s];
  const Edge* e = edges_.data() + edge_begin_[s + 1];
  const Edge* it = std::lower_bound(b, e, c, [](const Edge& x, std::uint16_t k) { return x.cls < k; });
  return it != e && it->cls == c ? it->to : kNone;
}

std::uint32_t KeywordAutomaton::step(std::uint32_t s, std::uint16_t c) const {
  for (;;) {
    const std::uint32_t t = child(s, c);
    if (t != kNone) return t;
    if (s == 0) return 0;
    s = fail_[s];
  }
}

std::size_t KeywordAutomaton::memory_bytes() const {
  return delta_.size() * sizeof(std::uint32_t) + edge_begin_.size() * sizeof(std::uint32_t) +
         edges_.size() * sizeof(Edge) + fail_.size() * sizeof(std::uint32_t) + out_.size() * sizeof(std::uint32_t) +
         outputs_.size() * sizeof(Output);
}

}  // namespace velmir::judgement
