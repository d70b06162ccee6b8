#pragma once
// Running figures of one measured column, kept in bounded memory however many drives come by:
// moments (n, mean, standard deviation, min, max), a histogram of the exact values, and a run
// chart of the values in test order folded into at most a few hundred points.
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

namespace report {

struct Moments {
    int64_t n = 0;
    double mean = 0;
    double m2 = 0; // sum of squared deviations from the mean (Welford)
    int min = std::numeric_limits<int>::max();
    int max = std::numeric_limits<int>::min();

    void add(int value) {
        ++n;
        double delta = value - mean;
        mean += delta / double(n);
        m2 += delta * (value - mean);
        if (value < min) min = value;
        if (value > max) max = value;
    }
    // Sample standard deviation; 0 below two values.
    double sd() const;
};

// Process capability against an upper limit: (limit - mean) / (3 sd). None without a limit, with
// fewer than two values or without spread.
std::optional<double> CpkUpper(const Moments& m, std::optional<int> limit);

// Counts of the exact values (the log holds 16-bit integers).
class ValueHistogram {
  public:
    void add(int value);
    int64_t count(int value) const;
    // Counts in bins of `width` starting at `from`, up to and including `to`.
    std::vector<int64_t> bins(int from, int to, int width) const;

  private:
    static constexpr int kOffset = 32768;
    std::vector<uint32_t> counts_; // allocated at the first value
};

// The values in test order, averaged over runs of consecutive drives; when the points exceed
// twice kPoints, neighbours are merged and each point covers twice as many drives.
class RunSeries {
  public:
    static constexpr size_t kPoints = 256;
    struct Point {
        int64_t first = 0; // drive number (0-based, in this series) of the first value
        int64_t count = 0;
        double sum = 0;
        int min = 0, max = 0;
        double mean() const { return count ? sum / double(count) : 0; }
    };
    void add(int value);
    const std::vector<Point>& points() const { return points_; }
    int64_t values() const { return values_; }

  private:
    std::vector<Point> points_;
    int64_t perPoint_ = 1;
    int64_t values_ = 0;
};

} // namespace report
