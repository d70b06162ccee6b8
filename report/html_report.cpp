// The HTML report: one file, inline SVG plots, no scripts and nothing fetched.
#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cctype>
#include <map>
#include <string_view>

#include "platform/clock/civil_time.h"

#include "report/report_output.h"
#include "report/text_format.h"

namespace report {

namespace {

// The plot area inside the margins is 492 wide (560 - 56 - 12) and 186 high (240 - 20 - 34).
// htmlHead() repeats 560 as the grid's column width and 56 as the legend's left margin, so a
// change here needs one there too.
constexpr int kWidth = 560, kHeight = 240;
constexpr int kLeft = 56, kRight = 12, kTop = 20, kBottom = 34;
// Twenty colours that stay apart from each other and from the red of limits and values beyond them.
constexpr const char* kPalette[] = {"#1f77b4", "#ff7f0e", "#2ca02c", "#9467bd", "#8c564b", "#e377c2", "#17becf",
                                    "#bcbd22", "#393b79", "#637939", "#7f7f7f", "#aec7e8", "#ffbb78", "#98df8a",
                                    "#c5b0d5", "#c49c94", "#f7b6d2", "#9edae5", "#dbdb8d", "#000000"};
constexpr const char* kBeyond = "#ff0000";   // values beyond their limit (the limit line is a darker red)
constexpr const char* kParetoBar = "#5b3f8c"; // the failure Pareto's bars
// Row limit of the NG table and of the problem table, each counted on its own.
constexpr size_t kTableRows = 1000;

// Makes text fit for element content and for quoted attributes, which is why both quote characters
// are replaced as well. Station names, serials, file names and problem texts pass through here on
// their way into the page.
std::string esc(std::string_view s) {
    std::string out;
    for (char c : s) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        // The cast matters where char is signed: a byte from 80h up would be negative there and
        // count as a control character. Such bytes pass unchanged, while tabs and line breaks
        // become '?'.
        default: out += (static_cast<unsigned char>(c) < 0x20) ? '?' : c;
        }
    }
    return out;
}

// Maps data to the plot area of one panel.
struct Frame {
    // The data ranges: x0 maps to 56 and x1 to 548, y0 to the bottom at 206 and y1 to the top at
    // 20, since SVG counts y downwards. Values outside the ranges are not clipped. The floor of
    // 1e-9 avoids a division by zero when a range is empty.
    double x0, x1, y0, y1;
    double px(double x) const { return kLeft + (x - x0) / std::max(x1 - x0, 1e-9) * (kWidth - kLeft - kRight); }
    double py(double y) const {
        return kHeight - kBottom - (y - y0) / std::max(y1 - y0, 1e-9) * (kHeight - kTop - kBottom);
    }
};

// Leaves the figure and svg elements open: the caller draws into them and must close svg first,
// then figure. column is empty for a plot that belongs to no measured column. kind goes in
// unescaped, so it has to be a plain word.
void openPlot(std::string& out, const char* kind, const std::string& title, const std::string& column) {
    Append(out, "<figure class=\"plot\" data-kind=\"%s\" data-column=\"%s\"><figcaption>%s</figcaption>", kind,
        esc(column).c_str(), esc(title).c_str());
    Append(out, "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" viewBox=\"0 0 %d %d\">",
        kWidth, kHeight, kWidth, kHeight);
    // The panel frame has a colour of its own, so a rendering can be checked plot by plot.
    Append(out, "<rect x=\"0.5\" y=\"0.5\" width=\"%d\" height=\"%d\" fill=\"#ffffff\" stroke=\"#c8c8d2\" "
             "shape-rendering=\"crispEdges\"/>",
        kWidth - 1, kHeight - 1);
}

// About five round steps (1, 2 or 5 times a power of ten) over lo..hi.
std::vector<double> niceTicks(double lo, double hi) {
    std::vector<double> ticks;
    // Written as a negation so that a NaN bound ends here too. An empty range gets its one value
    // as the only tick.
    if (!(hi > lo)) return {lo};
    const double raw = (hi - lo) / 5;
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    // The loop below takes the smallest round step that is not under the raw one: 0..100 gives raw
    // 20, power 10 and step 20, so ticks at 0, 20 and on to 100; 0..130 gives raw 26 and step 50.
    double step = power;
    for (double m : {1.0, 2.0, 5.0, 10.0})
        if (m * power >= raw) {
            step = m * power;
            break;
        }
    // Starts at the first multiple of step not below lo. The small allowance keeps the last tick
    // when summed rounding errors put it just above hi, and a tick that misses zero by such an
    // error is stored as 0, or its label would show a tiny number.
    for (double t = std::ceil(lo / step) * step; t <= hi + step * 1e-9; t += step)
        ticks.push_back(std::abs(t) < step * 1e-9 ? 0 : t);
    return ticks;
}

std::string tickText(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

// Both axes with ticks and labelled values; yUnit after the top value ("%" for a yield).
void axes(std::string& out, const Frame& f, const char* xName, const char* yUnit = "",
          const std::vector<std::pair<double, std::string>>& xTicks = {}) {
    // Lines go straight to out while texts are collected in labels, because this group sets a
    // stroke that would also outline the letters.
    Append(out, "<g stroke=\"#555\" shape-rendering=\"crispEdges\"><line x1=\"%d\" y1=\"%d\" x2=\"%d\" y2=\"%d\"/>"
             "<line x1=\"%d\" y1=\"%d\" x2=\"%d\" y2=\"%d\"/>",
        kLeft, kHeight - kBottom, kWidth - kRight, kHeight - kBottom, kLeft, kTop, kLeft, kHeight - kBottom);
    std::string labels;
    for (double t : niceTicks(f.y0, f.y1)) {
        const double y = f.py(t);
        Append(out, "<line x1=\"%d\" y1=\"%.1f\" x2=\"%d\" y2=\"%.1f\"/>", kLeft - 4, y, kLeft, y);
        Append(labels, "<text x=\"%d\" y=\"%.1f\" text-anchor=\"end\">%s%s</text>", kLeft - 6, y + 4,
            tickText(t).c_str(), yUnit);
    }
    // A caller that passes no ticks gets numeric ones over the x range, as startYield() does.
    std::vector<std::pair<double, std::string>> xs = xTicks;
    if (xs.empty())
        for (double t : niceTicks(f.x0, f.x1)) xs.emplace_back(t, tickText(t));
    // Labels are dropped where they would run into the one before.
    double lastEnd = -1e9;
    for (const auto& [t, text] : xs) {
        const double x = f.px(t);
        Append(out, "<line x1=\"%.1f\" y1=\"%d\" x2=\"%.1f\" y2=\"%d\"/>", x, kHeight - kBottom, x,
            kHeight - kBottom + 4);
        // Half the label's width, estimated at 6.4 units a character: five characters reach 16 to
        // each side. The tick mark is already drawn, so it stays even when its label is dropped.
        const double half = double(text.size()) * 3.2;
        if (x - half < lastEnd + 4) continue;
        lastEnd = x + half;
        Append(labels, "<text x=\"%.1f\" y=\"%d\" text-anchor=\"middle\">%s</text>", x, kHeight - kBottom + 15,
            esc(text).c_str());
    }
    out += "</g>";
    // xName is not escaped, unlike the tick texts, so it must be valid markup as it stands.
    Append(out, "<g font-size=\"10\" fill=\"#333\" font-family=\"sans-serif\">%s<text x=\"%d\" y=\"%d\" "
             "text-anchor=\"middle\">%s</text></g>",
        labels.c_str(), (kLeft + kWidth - kRight) / 2, kHeight - 4, xName);
}

void limitLine(std::string& out, const Frame& f, std::optional<int> limit, bool vertical) {
    if (!limit) return;
    if (vertical) {
        // In the histogram a value v takes the stretch from v to v + 1, so the half puts the line
        // in the middle of the limit's own stretch: limit 100 is drawn at 100.5.
        double x = f.px(*limit + 0.5);
        Append(out, "<line class=\"limit\" x1=\"%.1f\" y1=\"%d\" x2=\"%.1f\" y2=\"%d\" stroke=\"#d62728\" "
                 "stroke-width=\"2\" stroke-dasharray=\"6 3\"/><text x=\"%.1f\" y=\"%d\" font-size=\"11\" "
                 "fill=\"#d62728\" font-family=\"sans-serif\" text-anchor=\"end\">limit %d</text>",
            x, kTop, x, kHeight - kBottom, x - 3, kTop + 10, *limit);
    } else {
        // A run chart plots the values themselves on this axis, so no offset is needed.
        double y = f.py(*limit);
        Append(out, "<line class=\"limit\" x1=\"%d\" y1=\"%.1f\" x2=\"%d\" y2=\"%.1f\" stroke=\"#d62728\" "
                 "stroke-width=\"2\" stroke-dasharray=\"6 3\"/><text x=\"%d\" y=\"%.1f\" font-size=\"11\" "
                 "fill=\"#d62728\" font-family=\"sans-serif\" text-anchor=\"end\">limit %d</text>",
            kLeft, y, kWidth - kRight, y, kWidth - kRight - 2, y - 3, *limit);
    }
}

// Station names in natural order: digits compare as numbers, so ST2 comes before ST10.
bool naturalLess(const std::string& a, const std::string& b) {
    // Two positions, because equal numbers can differ in length through leading zeros.
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (std::isdigit(static_cast<unsigned char>(a[i])) && std::isdigit(static_cast<unsigned char>(b[j]))) {
            size_t ie = i, je = j;
            while (ie < a.size() && std::isdigit(static_cast<unsigned char>(a[ie]))) ++ie;
            while (je < b.size() && std::isdigit(static_cast<unsigned char>(b[je]))) ++je;
            std::string_view na(a.data() + i, ie - i), nb(b.data() + j, je - j);
            while (na.size() > 1 && na.front() == '0') na.remove_prefix(1);
            while (nb.size() > 1 && nb.front() == '0') nb.remove_prefix(1);
            // Without leading zeros the longer run of digits is the larger number, and runs of
            // equal length compare like text. Nothing is converted, so a long run cannot overflow.
            // ST2 against ST10 is decided by the lengths 1 and 2.
            if (na.size() != nb.size()) return na.size() < nb.size();
            if (na != nb) return na < nb;
            i = ie;
            j = je;
        } else {
            if (a[i] != b[j]) return a[i] < b[j];
            ++i;
            ++j;
        }
    }
    // At least one name has run out here, and the one with nothing left comes first: ST before
    // ST1. ST2 and ST02 count as equal, neither before the other.
    return a.size() - i < b.size() - j;
}

// The stations in natural order, each with its colour (its place in that order).
std::vector<size_t> stationOrder(const LogSummary& s) {
    // Holds indices into s.stations(), so order[place] is the station to draw at that place. The
    // stable sort keeps names that count as equal in the order of the summary.
    std::vector<size_t> order(s.stations().size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return naturalLess(s.stations()[a].name, s.stations()[b].name); });
    return order;
}

// With more than 20 stations the colours start again: place 20 looks like place 0.
const char* colourOfPlace(size_t place) {
    return kPalette[place % std::size(kPalette)];
}

// A legend under the plot, in HTML so that it wraps and never runs into the plot.
std::string legendOf(const std::vector<std::pair<std::string, const char*>>& entries) {
    std::string out = "<div class=\"legend\">";
    for (const auto& [name, colour] : entries)
        Append(out, "<span><i style=\"background:%s\"></i>%s</span>", colour, esc(name).c_str());
    return out + "</div>";
}

int64_t beyondLimit(const ColumnData& c) {
    if (!c.limit || c.all.n == 0) return 0;
    int64_t n = 0;
    // Starts just past the limit or at the smallest value, whichever is higher, so a limit far
    // below the data costs no empty steps. When the maximum is within the limit the loop does not
    // run and the result is 0.
    for (int v = std::max(*c.limit + 1, c.all.min); v <= c.all.max; ++v) n += c.histogram.count(v);
    return n;
}

void histogram(std::string& out, const ColumnData& c) {
    openPlot(out, "histogram", c.name + ": histogram", c.name);
    int lo = c.all.min, hi = c.all.max;
    // The limit is taken into the range so that its line lies in the plot even when the values are
    // all far from it.
    if (c.limit) hi = std::max(hi, *c.limit), lo = std::min(lo, *c.limit);
    // Rounds up, so that 60 bars are enough for the hi - lo + 1 values: 100..219 holds 120 values,
    // and (119 + 60) / 60 gives 2 per bar.
    int width = std::max(1, (hi - lo + 60) / 60);
    std::vector<int64_t> bins = c.histogram.bins(lo, hi, width);
    int64_t top = 1;
    for (int64_t b : bins) top = std::max(top, b);
    // The right edge is the end of the last bar, which can lie past hi. The 8 % on top leaves room
    // above the highest bar.
    Frame f{double(lo), double(lo + int(bins.size()) * width), 0, double(top) * 1.08};
    for (size_t i = 0; i < bins.size(); ++i) {
        if (bins[i] == 0) continue;
        const int from = lo + int(i) * width;
        // A bar wholly beyond the limit is red; one the limit cuts is split at it.
        const bool beyond = c.limit && from > *c.limit;
        double x = f.px(from), x2 = f.px(from + width);
        double y = f.py(double(bins[i]));
        Append(out, "<rect class=\"%s\" x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"%s\"/>",
            beyond ? "beyond" : "bar", x, y, std::max(x2 - x - 0.5, 0.8), f.py(0) - y, beyond ? kBeyond : "#4a7bd0");
        // With 3 values per bar, the bar from 99 holds 99 to 101. A limit of 99 leaves 100 and 101
        // over it, so a red bar as high as their count starts at 100, on top of the blue one. The
        // min() keeps it from rising above the bar it belongs to.
        if (c.limit && !beyond && from + width - 1 > *c.limit) {
            int64_t over = 0;
            for (int v = *c.limit + 1; v < from + width; ++v) over += c.histogram.count(v);
            if (over > 0) {
                const double xl = f.px(*c.limit + 1), yo = f.py(double(std::min(over, bins[i])));
                Append(out, "<rect class=\"beyond\" x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"%s\"/>",
                    xl, yo, std::max(x2 - xl - 0.5, 0.8), f.py(0) - yo, kBeyond);
            }
        }
    }
    // The mean and the +-3 s marks.
    const double sd = c.all.sd();
    // k takes the values -3, 0 and 3. Marks outside the plotted range are left out, and without
    // any spread only the mean is drawn, as the other two would lie on it.
    for (int k = -3; k <= 3; k += 3) {
        const double v = c.all.mean + k * sd;
        if (v < f.x0 || v > f.x1 || (k != 0 && sd <= 0)) continue;
        Append(out, "<line x1=\"%.1f\" y1=\"%d\" x2=\"%.1f\" y2=\"%d\" stroke=\"#222\" stroke-width=\"1\"%s/>"
                 "<text x=\"%.1f\" y=\"%d\" font-size=\"10\" font-family=\"sans-serif\" text-anchor=\"middle\" "
                 "fill=\"#222\">%s</text>",
            f.px(v), kTop + 12, f.px(v), kHeight - kBottom, k == 0 ? "" : " stroke-dasharray=\"2 3\"", f.px(v), kTop + 9,
            k == 0 ? "mean" : k < 0 ? "-3s" : "+3s");
    }
    limitLine(out, f, c.limit, true);
    axes(out, f, "ms (drives per bar)");
    out += "</svg></figure>";
}

void runChart(std::string& out, const LogSummary& s, size_t column) {
    const ColumnData& c = s.columns()[column];
    openPlot(out, "run", c.name + ": run chart per station", c.name);
    double lo = c.all.min, hi = c.all.max;
    if (c.limit) hi = std::max(hi, double(*c.limit)), lo = std::min(lo, double(*c.limit));
    // Equal bounds would leave no height to scale to. The frame then adds 5 % of the range below
    // and above, so that lines do not run along the edge.
    if (hi <= lo) hi = lo + 1;
    int64_t most = 1;
    // The longest series sets the x range for all stations, so they share one axis and a shorter
    // series simply ends earlier.
    for (const StationData& st : s.stations()) most = std::max(most, st.runs[column].values());
    Frame f{0, double(most), lo - (hi - lo) * 0.05, hi + (hi - lo) * 0.05};
    std::vector<std::pair<std::string, const char*>> legend;
    std::string beyond; // drawn last, over every line
    const std::vector<size_t> order = stationOrder(s);
    for (size_t place = 0; place < order.size(); ++place) {
        const StationData& st = s.stations()[order[place]];
        const RunSeries& run = st.runs[column];
        const char* stroke = colourOfPlace(place);
        if (run.values() == 0) continue;
        Append(out, "<polyline fill=\"none\" stroke=\"%s\" stroke-width=\"1.5\" points=\"", stroke);
        // A point stands for p.count values in a row and is drawn at their middle and at their
        // mean: first 8 and count 4 give x = 10.
        for (const RunSeries::Point& p : run.points())
            Append(out, "%.1f,%.1f ", f.px(double(p.first) + double(p.count) / 2.0), f.py(p.mean()));
        out += "\"/>";
        // A polyline with a single point paints nothing, so such a station gets a dot.
        if (run.points().size() == 1) {
            const RunSeries::Point& p = run.points().front();
            Append(out, "<circle cx=\"%.1f\" cy=\"%.1f\" r=\"3\" fill=\"%s\"/>", f.px(0.5), f.py(p.mean()), stroke);
        }
        // A point that holds a value beyond the limit: that value, in red.
        if (c.limit)
            for (const RunSeries::Point& p : run.points())
                if (p.max > *c.limit)
                    Append(beyond, "<circle class=\"beyond\" cx=\"%.1f\" cy=\"%.1f\" r=\"4\" fill=\"%s\"/>",
                        f.px(double(p.first) + double(p.count) / 2.0), f.py(p.max), kBeyond);
        legend.emplace_back(st.name, stroke);
    }
    out += beyond;
    limitLine(out, f, c.limit, false);
    axes(out, f, "drive, in test order");
    // The legend is HTML, so it has to come after the svg is closed but still inside the figure.
    out += "</svg>" + legendOf(legend) + "</figure>";
}

// The bottom of a yield scale: 5 % below the lowest yield, on a multiple of 5.
template <typename Rows> double yieldScaleLow(const Rows& rows) {
    // Rows without a yield are passed over. A lowest yield of 97.3 gives 95 - 5 = 90, one of 100
    // gives 95, and 3 would give -5 and is held at 0.
    double low = 100;
    for (const auto& row : rows)
        if (auto y = row.counts.yield()) low = std::min(low, *y * 100);
    return std::max(0.0, std::floor(low / 5.0) * 5.0 - 5.0);
}

void stationYield(std::string& out, const LogSummary& s) {
    openPlot(out, "yield-station", "Yield per station", "");
    // The bars stand on this value and not always on 0, so their heights do not compare as ratios;
    // the scale has to be read.
    const double low = yieldScaleLow(s.stations());
    const std::vector<size_t> order = stationOrder(s);
    // At least one slot, so the frame keeps a width when there are no stations.
    size_t n = std::max<size_t>(order.size(), 1);
    Frame f{0, double(n), low, 100};
    std::vector<std::pair<double, std::string>> ticks;
    for (size_t place = 0; place < order.size(); ++place) {
        const StationData& st = s.stations()[order[place]];
        auto y = st.counts.yield();
        double x = f.px(double(place)), w = f.px(double(place + 1)) - x;
        // A station without a yield keeps its slot and its label; only the bar is missing.
        if (y) {
            double top = f.py(*y * 100);
            Append(out, "<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"%s\"/>", x + w * 0.15, top,
                w * 0.7, f.py(low) - top, colourOfPlace(place));
        }
        ticks.emplace_back(double(place) + 0.5, st.name);
    }
    axes(out, f, "station", " %", ticks);
    out += "</svg></figure>";
}

void startYield(std::string& out, const LogSummary& s) {
    openPlot(out, "yield-start", "Yield per start of atpZ47, in log order", "");
    const double low = yieldScaleLow(s.starts());
    Frame f{0, double(std::max<size_t>(s.starts().size(), 1)), low, 100};
    std::map<std::string, size_t> colourOf; // a start takes its station's colour
    const std::vector<size_t> order = stationOrder(s);
    // The places are those of stationYield() and runChart(), so a station has the same colour in
    // these plots.
    for (size_t place = 0; place < order.size(); ++place) colourOf.emplace(s.stations()[order[place]].name, place);
    for (size_t i = 0; i < s.starts().size(); ++i) {
        const StartData& st = s.starts()[i];
        auto y = st.counts.yield();
        // The slot stays empty, so later starts keep their position in log order.
        if (!y) continue;
        const char* fill = colourOfPlace(colourOf[st.station]);
        // At 300 starts a slot is 492 / 300 = 1.64 wide and its bar 1.31.
        if (s.starts().size() <= 300) {
            // One bar a start while they fit; beyond that, one point a start.
            double x = f.px(double(i)), w = f.px(double(i + 1)) - x, top = f.py(*y * 100);
            Append(out, "<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"%s\"/>", x + w * 0.1,
                top, std::max(w * 0.8, 0.8), f.py(low) - top, fill);
        } else {
            Append(out, "<circle cx=\"%.1f\" cy=\"%.1f\" r=\"3\" fill=\"%s\"/>", f.px(double(i) + 0.5),
                f.py(*y * 100), fill);
        }
    }
    axes(out, f, "start", " %");
    out += "</svg></figure>";
}

// Yield per hour on a date axis, from the drives' own start times (records) or their start lines.
void hourlyYield(std::string& out, const LogSummary& s) {
    openPlot(out, "yield-time", "Yield per hour of the drives' start", "");
    const auto& hours = s.hourly();
    // The first and last entries are read below, so an empty table has to end here. The empty axes
    // still fill the plot's place on the page.
    if (hours.empty()) {
        Frame f{0, 1, 0, 100};
        axes(out, f, "no drive with a known start time");
        out += "</svg></figure>";
        return;
    }
    // Relies on the hours being held in ascending order.
    const int64_t first = hours.begin()->first, last = hours.rbegin()->first;
    double low = 100;
    for (const auto& [hour, c] : hours)
        if (auto y = c.yield()) low = std::min(low, *y * 100);
    // The rule of yieldScaleLow(), written out because these entries are pairs of hour and counts,
    // not rows with a counts member.
    low = std::max(0.0, std::floor(low / 5.0) * 5.0 - 5.0);
    // An hour fills the slot from h to h + 1, hence last + 1 as the right edge.
    Frame f{double(first), double(last + 1), low, 100};
    for (const auto& [hour, c] : hours) {
        auto y = c.yield();
        if (!y) continue;
        const double x = f.px(double(hour)), w = f.px(double(hour + 1)) - x, top = f.py(*y * 100);
        Append(out, "<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"#4a7bd0\"/>", x + w * 0.1, top,
            std::max(w * 0.8, 0.8), f.py(low) - top);
    }
    // Ticks at round hours: every hour over a short span, every 6 h or every day over longer ones.
    const int64_t span = last + 1 - first;
    // In hours: a span of 48 gets a step of 6, one of 100 a step of 24, and beyond 336 (14 days)
    // the step is a week.
    const int64_t step = span <= 12 ? 1 : span <= 72 ? 6 : span <= 24 * 14 ? 24 : 24 * 7;
    std::vector<std::pair<double, std::string>> ticks;
    // Rounds first up to a multiple of step: 100001 with step 6 gives 100002. The loop includes
    // last + 1, so a tick may sit on the right edge.
    for (int64_t h = (first + step - 1) / step * step; h <= last + 1; h += step) {
        // The keys count whole hours and are turned into microseconds for the conversion.
        const platform::LocalDateTime t = platform::localDateTimeAt(h * 3600 * platform::kUsPerSecond);
        char text[24];
        if (step < 24) std::snprintf(text, sizeof text, "%02d-%02d %02dh", t.month, t.day, t.hour);
        else std::snprintf(text, sizeof text, "%04d-%02d-%02d", t.year, t.month, t.day);
        ticks.emplace_back(double(h), text);
    }
    axes(out, f, "hour of the drive's start (local time)", " %", ticks);
    out += "</svg></figure>";
}

// NG drives by the item they stopped at, most first, with the cumulative share.
void pareto(std::string& out, const LogSummary& s) {
    openPlot(out, "pareto", "Failure Pareto: NG drives by stop item", "");
    // A copy, since the rows are needed by count. The stable sort leaves stops with equal counts
    // in the order stops() gave them.
    std::vector<std::pair<std::pair<int, int>, int64_t>> rows(s.stops().begin(), s.stops().end());
    std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    int64_t total = 0, top = 1;
    for (const auto& r : rows) total += r.second, top = std::max(top, r.second);
    Frame f{0, double(std::max<size_t>(rows.size(), 1)), 0, double(top) * 1.08};
    // Has the x range of the bars but runs from 0 to 100 upwards, so the line keeps to the bars'
    // slots and not to their height: 100 % lies at the top edge, a little above the tallest bar.
    Frame share{f.x0, f.x1, 0, 100};
    std::string line;
    int64_t sum = 0;
    std::vector<std::pair<double, std::string>> ticks;
    for (size_t i = 0; i < rows.size(); ++i) {
        const double x = f.px(double(i)), w = f.px(double(i + 1)) - x, y = f.py(double(rows[i].second));
        Append(out, "<rect class=\"pareto\" x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"%s\"/>",
            x + w * 0.15, y, w * 0.7, f.py(0) - y, kParetoBar);
        sum += rows[i].second;
        // Counts of 6, 3 and 1 put the line at 60, 90 and 100 %, each over the middle of its bar.
        Append(line, "%.1f,%.1f ", x + w / 2, share.py(100.0 * double(sum) / double(total)));
        const auto [from, to] = rows[i].first;
        // A stop at one item reads "5", a range of items "5-7", and a stop whose first item is 0
        // or less "?".
        ticks.emplace_back(double(i) + 0.5, from > 0 && from == to ? std::to_string(from)
                                            : from > 0              ? std::to_string(from) + "-" + std::to_string(to)
                                                                    : "?");
    }
    if (!line.empty())
        Append(out, "<polyline fill=\"none\" stroke=\"#222\" stroke-width=\"1.5\" points=\"%s\"/>", line.c_str());
    // The cumulative share's scale on the right.
    for (int pct : {0, 50, 100})
        Append(out, "<text x=\"%d\" y=\"%.1f\" font-size=\"10\" font-family=\"sans-serif\" text-anchor=\"end\">%d%%</text>",
            kWidth - 2, share.py(pct) + 4, pct);
    axes(out, f, rows.empty() ? "no NG drive" : "stop item (cumulative share: line, right scale)", "", ticks);
    out += "</svg></figure>";
}

// The document up to its body, with the page's style.
void htmlHead(std::string& out) {
    // The grid's two columns of 560 and the gap of 16 make 1136, which fits the body's 1160; wider
    // plots would need all of these changed.
    out += "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>Z47R line report</title>"
           "<style>body{font-family:sans-serif;margin:16px;width:1160px;color:#222}"
           "h1{font-size:20px}h2{font-size:16px;margin-top:24px}"
           ".pair{display:grid;grid-template-columns:560px 560px;gap:16px;margin:8px 0}"
           "figure{margin:0}figcaption{font-size:12px;margin-bottom:2px}"
           "table{border-collapse:collapse;font-size:12px}td,th{border:1px solid #ccc;padding:2px 6px;"
           "text-align:right}td:first-child,th:first-child{text-align:left}"
           ".figures{font-size:12px;margin:2px 0 0 0}"
           ".legend{display:flex;flex-wrap:wrap;gap:2px 10px;font-size:11px;margin:2px 0 0 56px;width:500px}"
           ".legend i{display:inline-block;width:9px;height:9px;margin-right:3px}</style></head><body>\n";
}

// The counts over every drive read.
void htmlTotals(std::string& out, const LogSummary& s) {
    const Counts& t = s.total();
    Append(out, "<h1>Z47R line report</h1><p>%zu file(s), %zu station(s), %zu start(s) of atpZ47. Drives %" PRId64
             ": OK %" PRId64 ", NG %" PRId64 ", cut short %" PRId64 "; yield %s.",
        size_t(s.logFiles()), s.stations().size(), s.starts().size(), t.drives, t.ok, t.ng, t.cut,
        YieldText(t).c_str());
    // These two counts come from the drive records, so without any the sentence is left out
    // instead of showing zeros.
    if (s.recordsUsed() > 0)
        Append(out, " From the drive records: aborted %" PRId64 ", not tested (station) %" PRId64 " (neither OK nor NG).",
            t.aborted, t.notTested);
    out += "</p>\n";
}

// Yield plots, then the tables per station and per start.
void htmlYield(std::string& out, const LogSummary& s) {
    // A "pair" grid has two columns, so the plots are added in twos to fill its row.
    out += "<h2>Yield</h2><div class=\"pair\">";
    stationYield(out, s);
    startYield(out, s);
    out += "</div><div class=\"pair\">";
    pareto(out, s);
    hourlyYield(out, s);
    out += "</div><table><tr><th>station</th><th>drives</th><th>OK</th><th>NG</th><th>cut short</th>"
           "<th>yield</th></tr>";
    // The order of the bars above, so table and plot read alike; the table per start keeps the log
    // order.
    for (size_t i : stationOrder(s)) {
        const StationData& st = s.stations()[i];
        Append(out, "<tr><td>%s</td><td>%" PRId64 "</td><td>%" PRId64 "</td><td>%" PRId64 "</td><td>%" PRId64
                 "</td><td>%s</td></tr>",
            esc(st.name).c_str(), st.counts.drives, st.counts.ok, st.counts.ng, st.counts.cut,
            YieldText(st.counts).c_str());
    }
    // Folded until opened, as it has one row for each start and no row limit.
    out += "</table>\n<details><summary>Yield per start</summary><table><tr><th>station</th><th>started</th>"
           "<th>where</th><th>drives</th><th>OK</th><th>NG</th><th>cut short</th><th>yield</th></tr>";
    for (const StartData& st : s.starts())
        Append(out, "<tr><td>%s</td><td>%s</td><td>%s:%" PRId64 "</td><td>%" PRId64 "</td><td>%" PRId64
                 "</td><td>%" PRId64 "</td><td>%" PRId64 "</td><td>%s</td></tr>",
            esc(st.station).c_str(), esc(st.startTime).c_str(), esc(s.files()[size_t(st.file)]).c_str(), st.line,
            st.counts.drives, st.counts.ok, st.counts.ng, st.counts.cut, YieldText(st.counts).c_str());
    out += "</table></details>\n";
}

// Per measured column: its figures, histogram and run chart.
void htmlColumns(std::string& out, const LogSummary& s) {
    out += "<h2>Measured columns (ms)</h2>\n";
    for (size_t i = 0; i < s.columns().size(); ++i) {
        const ColumnData& c = s.columns()[i];
        // A column without values has no minimum or mean to show, and the share beyond the limit
        // below divides by n.
        if (c.all.n == 0) continue;
        auto cpk = CpkUpper(c.all, c.limit);
        Append(out, "<p class=\"figures\"><b>%s</b>: n %" PRId64 ", min %d, mean %.1f, max %d, sd %.1f", esc(c.name).c_str(),
            c.all.n, c.all.min, c.all.mean, c.all.max, c.all.sd());
        // The margin turns negative once a value is over the limit: limit 100 and maximum 104 give
        // -4.
        if (c.limit) Append(out, ", limit %d, margin %d", *c.limit, *c.limit - c.all.max);
        if (cpk) Append(out, ", Cpk %.2f", *cpk);
        // With 3 of 200 values over the limit this adds "1.50 % beyond limit (3)".
        if (c.limit)
            Append(out, ", %.2f %% beyond limit (%" PRId64 ")", 100.0 * double(beyondLimit(c)) / double(c.all.n),
                beyondLimit(c));
        out += "</p><div class=\"pair\">";
        histogram(out, c);
        // Takes the index and not the column, because it also picks the matching series out of
        // each station's runs.
        runChart(out, s, i);
        out += "</div>\n";
    }
}

// The NG drives, the first kTableRows of them.
void htmlNgDrives(std::string& out, const LogSummary& s) {
    // The heading gives the full number of drives, even when the table is cut.
    Append(out, "<h2>NG drives (%zu)</h2><table><tr><th>station</th><th>serial</th><th>where</th>"
             "<th>stopped at</th></tr>",
        s.ngDrives().size());
    size_t rows = 0;
    for (const NgDrive& d : s.ngDrives()) {
        // Counted before writing, so row 1000 still goes out and the 1001st ends the loop. With
        // 1250 drives the note below says 250 more.
        if (++rows > kTableRows) break;
        // A drive refers to its start and its file by index; the station's name is found through
        // the start.
        Append(out, "<tr><td>%s</td><td>%s</td><td>%s:%" PRId64 "</td><td>%s</td></tr>",
            esc(s.starts()[size_t(d.start)].station).c_str(), esc(d.serial).c_str(),
            esc(s.files()[size_t(d.file)]).c_str(), d.line, esc(StopText(d.stopFrom, d.stopTo, d.list22)).c_str());
    }
    out += "</table>";
    if (s.ngDrives().size() > kTableRows)
        Append(out, "<p>... and %zu more (the text summary with --all lists every one).</p>",
            s.ngDrives().size() - kTableRows);
}

// The lines not read in full, the first kTableRows of them.
void htmlProblems(std::string& out, const LogSummary& s) {
    if (s.problems().empty()) return;
    // Adds the problems that were counted but not kept, so the number can exceed the rows even
    // when the table is not cut.
    Append(out, "<h2>Lines not read in full (%" PRId64 ")</h2><table><tr><th>where</th><th>what</th></tr>",
        int64_t(s.problems().size()) + s.problemsNotKept());
    size_t rows = 0;
    for (const Problem& p : s.problems()) {
        if (++rows > kTableRows) break;
        Append(out, "<tr><td>%s:%" PRId64 "</td><td>%s</td></tr>", esc(s.files()[size_t(p.file)]).c_str(), p.line,
            esc(p.what).c_str());
    }
    out += "</table>";
}

} // namespace

// Builds the whole page in one string and returns it; nothing is written to a file here. Each step
// appends to out, so the order of the calls is the order on the page, with the head first and the
// closing tags last.
std::string HtmlReport(const LogSummary& s) {
    std::string out;
    // Sets 1 MiB aside, since the page grows by many small appends; a longer page still grows past
    // it.
    out.reserve(1 << 20);
    htmlHead(out);
    htmlTotals(out, s);
    htmlYield(out, s);
    htmlColumns(out, s);
    htmlNgDrives(out, s);
    htmlProblems(out, s);
    out += "\n</body></html>\n";
    return out;
}

} // namespace report
