#include "tools/orvsim/diff.h"

#include <algorithm>
#include <cstdint>

namespace orvsim {
namespace {

enum class Op : char { Keep = ' ', Remove = '-', Add = '+' };

struct Edit {
  Op op;
  std::size_t a;  // index in expected (Keep, Remove)
  std::size_t b;  // index in actual (Keep, Add)
};

// Beyond this many cells the middle part is shown as removed and added whole
// instead of searching for common lines in it.
constexpr std::size_t kMaxTable = std::size_t{1} << 24;

// The edit script turning a[lo_a, hi_a) into b[lo_b, hi_b): a longest
// common subsequence, by dynamic programming.
void middle(const std::vector<std::string>& a, const std::vector<std::string>& b, std::size_t lo_a,
            std::size_t hi_a, std::size_t lo_b, std::size_t hi_b, std::vector<Edit>& out) {
  const std::size_t n = hi_a - lo_a, m = hi_b - lo_b;
  if (n * m > kMaxTable) {
    for (std::size_t i = lo_a; i < hi_a; ++i) out.push_back({Op::Remove, i, lo_b});
    for (std::size_t j = lo_b; j < hi_b; ++j) out.push_back({Op::Add, hi_a, j});
    return;
  }
  // len[i][j]: length of the LCS of a[lo_a + i ..) and b[lo_b + j ..).
  std::vector<std::uint32_t> len((n + 1) * (m + 1), 0);
  auto at = [&](std::size_t i, std::size_t j) -> std::uint32_t& { return len[i * (m + 1) + j]; };
  for (std::size_t i = n; i-- > 0;)
    for (std::size_t j = m; j-- > 0;)
      at(i, j) = a[lo_a + i] == b[lo_b + j] ? at(i + 1, j + 1) + 1 : std::max(at(i + 1, j), at(i, j + 1));
  std::size_t i = 0, j = 0;
  while (i < n || j < m) {
    if (i < n && j < m && a[lo_a + i] == b[lo_b + j]) {
      out.push_back({Op::Keep, lo_a + i++, lo_b + j++});
    } else if (i < n && (j == m || at(i + 1, j) >= at(i, j + 1))) {
      out.push_back({Op::Remove, lo_a + i++, lo_b + j});  // removals first, as diff -u
    } else {
      out.push_back({Op::Add, lo_a + i, lo_b + j++});
    }
  }
}

std::vector<Edit> edits(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  std::size_t prefix = 0;
  while (prefix < a.size() && prefix < b.size() && a[prefix] == b[prefix]) ++prefix;
  std::size_t suffix = 0;
  while (suffix < a.size() - prefix && suffix < b.size() - prefix &&
         a[a.size() - 1 - suffix] == b[b.size() - 1 - suffix])
    ++suffix;
  std::vector<Edit> out;
  for (std::size_t i = 0; i < prefix; ++i) out.push_back({Op::Keep, i, i});
  middle(a, b, prefix, a.size() - suffix, prefix, b.size() - suffix, out);
  for (std::size_t k = suffix; k > 0; --k) out.push_back({Op::Keep, a.size() - k, b.size() - k});
  return out;
}

// A hunk's range as unified diffs write it: "start,count" from 1, "start"
// alone for one line, and for no lines the line before it with count 0.
std::string range(std::size_t first, std::size_t count) {
  if (count == 1) return std::to_string(first + 1);
  return std::to_string(count == 0 ? first : first + 1) + "," + std::to_string(count);
}

}  // namespace

std::string unified_diff(const std::vector<std::string>& expected,
                         const std::vector<std::string>& actual, const std::string& expected_name,
                         const std::string& actual_name) {
  const std::vector<Edit> script = edits(expected, actual);
  constexpr std::size_t kContext = 3;
  std::string out;
  std::size_t k = 0;
  while (k < script.size()) {
    if (script[k].op == Op::Keep) {
      ++k;
      continue;
    }
    // A hunk: from kContext lines before this change to kContext lines after
    // the last change that lies within 2 * kContext kept lines of the one before.
    const std::size_t begin = k > kContext ? k - kContext : 0;
    std::size_t end = k;
    std::size_t kept = 0;
    while (end < script.size() && kept <= 2 * kContext) {
      kept = script[end].op == Op::Keep ? kept + 1 : 0;
      ++end;
    }
    end -= kept > kContext ? kept - kContext : 0;
    std::size_t count_a = 0, count_b = 0;
    for (std::size_t e = begin; e < end; ++e) {
      count_a += script[e].op != Op::Add;
      count_b += script[e].op != Op::Remove;
    }
    if (out.empty()) out = "--- " + expected_name + "\n+++ " + actual_name + "\n";
    out += "@@ -" + range(script[begin].a, count_a) + " +" + range(script[begin].b, count_b) + " @@\n";
    for (std::size_t e = begin; e < end; ++e) {
      out += static_cast<char>(script[e].op);
      out += script[e].op == Op::Add ? actual[script[e].b] : expected[script[e].a];
      out += '\n';
    }
    k = end;
  }
  return out;
}

}  // namespace orvsim
