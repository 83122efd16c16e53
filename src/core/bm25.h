#pragma once
// BM25 ranking: a term's repeats count less and less (saturation), terms held by few documents
// weigh more, and long documents are weighed down against the average length.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace mirandel::bm25 {

// Constants as commonly tuned.
inline constexpr double SATURATION = 1.2;
inline constexpr double LENGTH_WEIGHT = 0.75;

// The score of each document, given each document's length and, for term t (of
// `term_count`), `frequency(t, i)`: how often it occurs in document i (weighted as the caller
// likes).
template <typename Frequency>
std::vector<double> scores(const std::vector<double>& lengths, size_t term_count, Frequency&& frequency) {
  std::vector<double> result(lengths.size(), 0.0);
  if (lengths.empty()) return result;
  const double count = static_cast<double>(lengths.size());
  double total_length = 0;
  for (double length : lengths) total_length += length;
  const double average_length = std::max(1.0, total_length / count);
  std::vector<double> found(lengths.size());
  for (size_t t = 0; t < term_count; ++t) {
    size_t holding = 0;
    for (size_t i = 0; i < lengths.size(); ++i) {
      found[i] = frequency(t, i);
      holding += found[i] > 0;
    }
    if (holding == 0) continue;
    const double h = static_cast<double>(holding);
    const double rarity = std::log(1 + (count - h + 0.5) / (h + 0.5));
    for (size_t i = 0; i < lengths.size(); ++i) {
      if (found[i] == 0) continue;
      result[i] += rarity * found[i] * (SATURATION + 1) /
                   (found[i] + SATURATION * (1 - LENGTH_WEIGHT + LENGTH_WEIGHT * lengths[i] / average_length));
    }
  }
  return result;
}

}  // namespace mirandel::bm25
