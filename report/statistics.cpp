// Running figures of a measured column.
#include "report/statistics.h"

#include <algorithm>
#include <cmath>

namespace report {

// Keeps a column's figures up to date one value at a time, without storing the values themselves.
// ValueHistogram counts exact values in a table, RunSeries folds the test order into a bounded
// list of points, and CpkUpper works from finished Moments. Dividing by n - 1 needs two values,
// hence the 0 below that.
double Moments::sd() const { return n < 2 ? 0.0 : std::sqrt(m2 / double(n - 1)); }

std::optional<double> CpkUpper(const Moments& m, std::optional<int> limit) {
    if (!limit || m.n < 2) return std::nullopt;
    double sd = m.sd();
    if (sd <= 0) return std::nullopt;
    return (double(*limit) - m.mean) / (3.0 * sd);
}

void ValueHistogram::add(int value) {
    if (counts_.empty()) counts_.assign(65536, 0);
    // Values outside 16 bits land in the end slots: 40000 is counted as 32767.
    int index = std::clamp(value + kOffset, 0, 65535);
    ++counts_[size_t(index)];
}

int64_t ValueHistogram::count(int value) const {
    int index = value + kOffset;
    if (counts_.empty() || index < 0 || index > 65535) return 0;
    return counts_[size_t(index)];
}

std::vector<int64_t> ValueHistogram::bins(int from, int to, int width) const {
    std::vector<int64_t> out;
    if (width < 1 || to < from) return out;
    out.assign(size_t((to - from) / width + 1), 0);
    if (counts_.empty()) return out;
    for (int v = from; v <= to; ++v) out[size_t((v - from) / width)] += count(v);
    return out;
}

void RunSeries::add(int value) {
    if (points_.empty() || points_.back().count == perPoint_) {
        if (points_.size() == 2 * kPoints) {
            // Fold: every two neighbours become one point covering twice the drives.
            for (size_t i = 0; i < kPoints; ++i) {
                // Copies are taken because points_[i] may be one of the pair, as at i = 0.
                Point a = points_[2 * i], b = points_[2 * i + 1];
                points_[i] = {a.first, a.count + b.count, a.sum + b.sum, std::min(a.min, b.min),
                              std::max(a.max, b.max)};
            }
            points_.resize(kPoints);
            perPoint_ *= 2;
        }
        // After a fold the last point is full again: 512 points of 1 become 256 of 2, and the next
        // value opens point 257 with first = 512.
        if (points_.empty() || points_.back().count == perPoint_)
            points_.push_back({values_, 0, 0, value, value});
    }
    Point& p = points_.back();
    ++p.count;
    p.sum += value;
    p.min = std::min(p.min, value);
    p.max = std::max(p.max, value);
    ++values_;
}

} // namespace report
