// The HTML report: one file, inline SVG plots, no scripts and nothing fetched.
#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <map>

#include "report/report_output.h"
#include "report/text_format.h"

namespace report {

namespace {

// Builds the whole page as one string. HtmlReport() appends the headline counts, the yield plots
// and tables, then a figures line, a histogram and a run chart for the columns that have values,
// and at the end the NG drives and the lines that could not be read. The plot functions share one
// path: openPlot() opens the figure, a Frame turns data into pixels, shapes and labels go onto the
// same string, and the function itself closes the svg and the figure. Names, serials and other log
// text pass through esc() on the way. The summary is read and not changed.
constexpr int kWidth = 560, kHeight = 240;
// The margins leave a plot area of 492 by 186 pixels: 560 - 56 - 12 wide and 240 - 20 - 34 high.
// The axis labels, the legend and the station names are placed in these margins, so a smaller
// margin moves text into the plot or out of the picture.
constexpr int kLeft = 56, kRight = 12, kTop = 20, kBottom = 34;
// Indexed by station position modulo the ten entries, so the eleventh station has the first colour
// again. The red of the limit line is kept out of this list, so that no station's line can be
// taken for a limit.
constexpr const char* kPalette[] = {"#1f77b4", "#ff7f0e", "#2ca02c", "#9467bd", "#8c564b",
                                    "#e377c2", "#17becf", "#bcbd22", "#637939", "#393b79"};
// Caps the NG table and the table of unread lines separately; the table of starts has no cap.
constexpr size_t kTableRows = 1000;

// Escapes text for element content and for attribute values in either kind of quote. Control
// characters become "?".
std::string esc(std::string_view s) {
    std::string out;
    for (char c : s) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        // The cast matters where char is signed: bytes from 0x80 up would be negative there, count
        // as below 0x20 and turn every UTF-8 letter outside ASCII into question marks.
        default: out += (static_cast<unsigned char>(c) < 0x20) ? '?' : c;
        }
    }
    return out;
}

// Maps data to the plot area of one panel.
struct Frame {
    // The data range shown: x0 lies on the left edge (pixel 56) and x1 on the right edge (548), y0
    // on the bottom (206) and y1 on the top (20).
    double x0, x1, y0, y1;
    // The lower bound on the range avoids a division by zero when both ends are equal.
    double px(double x) const { return kLeft + (x - x0) / std::max(x1 - x0, 1e-9) * (kWidth - kLeft - kRight); }
    // Subtracts from the bottom edge because y grows downwards in SVG: larger values get smaller
    // pixel numbers.
    double py(double y) const {
        return kHeight - kBottom - (y - y0) / std::max(y1 - y0, 1e-9) * (kHeight - kTop - kBottom);
    }
};

// Leaves the svg and the figure open; the caller must append both closing tags after its last
// shape. The yield plots belong to no column and pass an empty one.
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

// Draws the two axis lines and the text at their ends. The four end labels are escaped here, but
// xName goes in as it stands, so it has to be text that needs no escaping.
void axes(std::string& out, const Frame& f, const std::string& xLeft, const std::string& xRight,
          const std::string& yLow, const std::string& yHigh, const char* xName) {
    Append(out, "<g stroke=\"#555\" shape-rendering=\"crispEdges\"><line x1=\"%d\" y1=\"%d\" x2=\"%d\" y2=\"%d\"/>"
             "<line x1=\"%d\" y1=\"%d\" x2=\"%d\" y2=\"%d\"/></g>",
        kLeft, kHeight - kBottom, kWidth - kRight, kHeight - kBottom, kLeft, kTop, kLeft, kHeight - kBottom);
    Append(out, "<g font-size=\"11\" fill=\"#333\" font-family=\"sans-serif\">"
             "<text x=\"%d\" y=\"%d\">%s</text><text x=\"%d\" y=\"%d\" text-anchor=\"end\">%s</text>"
             "<text x=\"%d\" y=\"%d\" text-anchor=\"middle\">%s</text>"
             "<text x=\"%d\" y=\"%.1f\" text-anchor=\"end\">%s</text><text x=\"%d\" y=\"%d\" "
             "text-anchor=\"end\">%s</text></g>",
        kLeft, kHeight - kBottom + 14, esc(xLeft).c_str(), kWidth - kRight, kHeight - kBottom + 14,
        esc(xRight).c_str(), (kLeft + kWidth - kRight) / 2, kHeight - 6, xName, kLeft - 4, f.py(f.y0),
        esc(yLow).c_str(), kLeft - 4, kTop + 8, esc(yHigh).c_str());
}

// Draws nothing without a limit. The caller must have widened the frame to take in the limit,
// since the line is not clipped to the plot area.
void limitLine(std::string& out, const Frame& f, std::optional<int> limit, bool vertical) {
    if (!limit) return;
    if (vertical) {
        // A histogram bar for value v starts at v, so with bars 1 ms wide a limit of 20 is drawn
        // at 20.5, the middle of the bar that holds the value 20.
        double x = f.px(*limit + 0.5);
        Append(out, "<line class=\"limit\" x1=\"%.1f\" y1=\"%d\" x2=\"%.1f\" y2=\"%d\" stroke=\"#d62728\" "
                 "stroke-width=\"2\" stroke-dasharray=\"6 3\"/><text x=\"%.1f\" y=\"%d\" font-size=\"11\" "
                 "fill=\"#d62728\" font-family=\"sans-serif\" text-anchor=\"end\">limit %d</text>",
            x, kTop, x, kHeight - kBottom, x - 3, kTop + 10, *limit);
    } else {
        double y = f.py(*limit);
        Append(out, "<line class=\"limit\" x1=\"%d\" y1=\"%.1f\" x2=\"%d\" y2=\"%.1f\" stroke=\"#d62728\" "
                 "stroke-width=\"2\" stroke-dasharray=\"6 3\"/><text x=\"%d\" y=\"%.1f\" font-size=\"11\" "
                 "fill=\"#d62728\" font-family=\"sans-serif\" text-anchor=\"end\">limit %d</text>",
            kLeft, y, kWidth - kRight, y, kWidth - kRight - 2, y - 3, *limit);
    }
}

// Needs at least one value in the column, as min and max set the range; HtmlReport() skips empty
// columns before it calls this.
void histogram(std::string& out, const ColumnData& c) {
    openPlot(out, "histogram", c.name + ": histogram", c.name);
    int lo = c.all.min, hi = c.all.max;
    // Takes the limit into the range on whichever side it lies, so its line falls inside the plot
    // even when the values are far from it.
    if (c.limit) hi = std::max(hi, *c.limit), lo = std::min(lo, *c.limit);
    // Rounds up so that about 60 bars cover the hi - lo + 1 whole values. From 10 to 129 there are
    // 120 values: (119 + 60) / 60 gives 2 ms a bar. From 10 to 130 it gives 3.
    int width = std::max(1, (hi - lo + 60) / 60);
    std::vector<int64_t> bins = c.histogram.bins(lo, hi, width);
    // Starts at 1 so that the count scale has a height even if no bin holds anything.
    int64_t top = 1;
    for (int64_t b : bins) top = std::max(top, b);
    // The right edge is the end of the last bar, not hi: 41 bars of 3 ms from 10 end at 133.
    Frame f{double(lo), double(lo + int(bins.size()) * width), 0, double(top)};
    out += "<g fill=\"#4a7bd0\">";
    for (size_t i = 0; i < bins.size(); ++i) {
        if (bins[i] == 0) continue;
        double x = f.px(lo + double(i) * width), x2 = f.px(lo + double(i + 1) * width);
        double y = f.py(double(bins[i]));
        Append(out, "<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\"/>", x, y, std::max(x2 - x - 0.5, 0.8),
            f.py(0) - y);
    }
    out += "</g>";
    limitLine(out, f, c.limit, true);
    axes(out, f, std::to_string(lo), std::to_string(lo + int(bins.size()) * width), "0",
         std::to_string(top), "ms (drives per bar)");
    out += "</svg></figure>";
}

// Draws one line per station over a common x scale as long as the longest run, so a station with
// fewer drives ends further left. The column index must be valid in columns(), which has the same
// order as the runs of a station.
void runChart(std::string& out, const LogSummary& s, size_t column) {
    const ColumnData& c = s.columns()[column];
    openPlot(out, "run", c.name + ": run chart per station", c.name);
    double lo = c.all.min, hi = c.all.max;
    if (c.limit) hi = std::max(hi, double(*c.limit)), lo = std::min(lo, double(*c.limit));
    // A column whose values are all equal, with no other limit, would have a flat scale; it gets a
    // range of 1.
    if (hi <= lo) hi = lo + 1;
    int64_t most = 1;
    for (const StationData& st : s.stations()) most = std::max(most, st.runs[column].values());
    // Leaves 5 % of the range free above and below, so the extremes and the limit line do not lie
    // on the frame's edges.
    Frame f{0, double(most), lo - (hi - lo) * 0.05, hi + (hi - lo) * 0.05};
    size_t colour = 0;
    std::string legend;
    for (const StationData& st : s.stations()) {
        const RunSeries& run = st.runs[column];
        // The colour is counted on before stations without values are skipped. A station thus has
        // the same colour in every run chart and in both yield plots.
        const char* stroke = kPalette[colour++ % std::size(kPalette)];
        if (run.values() == 0) continue;
        Append(out, "<polyline fill=\"none\" stroke=\"%s\" stroke-width=\"1.5\" points=\"", stroke);
        // A point stands for count values in a row and is drawn at the middle of them with their
        // mean: first 8 and count 4 give x = 10.
        for (const RunSeries::Point& p : run.points())
            Append(out, "%.1f,%.1f ", f.px(double(p.first) + double(p.count) / 2.0), f.py(p.mean()));
        out += "\"/>";
        // A polyline with a single point draws no line, so such a station is shown as a dot.
        if (run.points().size() == 1) {
            const RunSeries::Point& p = run.points().front();
            Append(out, "<circle cx=\"%.1f\" cy=\"%.1f\" r=\"3\" fill=\"%s\"/>", f.px(0.5), f.py(p.mean()), stroke);
        }
        Append(legend, "<tspan fill=\"%s\">&#9632; %s </tspan>", stroke, esc(st.name).c_str());
    }
    // Drawn after the station lines, because later SVG shapes cover earlier ones.
    limitLine(out, f, c.limit, false);
    char low[32], high[32];
    std::snprintf(low, sizeof low, "%.0f", f.y0);
    std::snprintf(high, sizeof high, "%.0f", f.y1);
    axes(out, f, "1", std::to_string(most), low, high, "drive, in test order");
    // The legend goes in the margin above the plot area: a limit at the top of the scale, or a
    // station's highest values, would otherwise be drawn through it.
    Append(out, "<text class=\"legend\" x=\"%d\" y=\"%d\" font-size=\"11\" font-family=\"sans-serif\">%s</text>",
        kLeft + 6, kTop - 6, legend.c_str());
    out += "</svg></figure>";
}

// The bottom of a yield scale: 5 % below the lowest yield, on a multiple of 5.
template <typename Rows> double yieldScaleLow(const Rows& rows) {
    // Rows without a judged drive have no yield and are passed over. If that is so for all rows,
    // low stays 100 and the scale starts at 95.
    double low = 100;
    for (const auto& row : rows)
        if (auto y = row.counts.yield()) low = std::min(low, *y * 100);
    // A lowest yield of 93 gives 90 - 5 = 85, and one of 3 gives -5, which is raised to 0. The
    // result is at most 95, so a scale that ends at 100 has some height.
    return std::max(0.0, std::floor(low / 5.0) * 5.0 - 5.0);
}

void stationYield(std::string& out, const LogSummary& s) {
    openPlot(out, "yield-station", "Yield per station", "");
    const double low = yieldScaleLow(s.stations());
    // At least one slot, so that the x scale has a width when there are no stations.
    size_t n = std::max<size_t>(s.stations().size(), 1);
    Frame f{0, double(n), low, 100};
    size_t i = 0;
    for (const StationData& st : s.stations()) {
        auto y = st.counts.yield();
        double x = f.px(double(i)), w = f.px(double(i + 1)) - x;
        // A station with no judged drive gets no bar but keeps its slot and its name, unlike one
        // with a yield of 0.
        if (y) {
            double top = f.py(*y * 100);
            Append(out, "<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"%s\"/>", x + w * 0.15, top,
                w * 0.7, f.py(low) - top, kPalette[i % std::size(kPalette)]);
        }
        // At 24 stations a slot is 20.5 pixels wide (492 / 24); with more, the names are left out.
        if (n <= 24)
            Append(out, "<text x=\"%.1f\" y=\"%d\" font-size=\"10\" text-anchor=\"middle\" "
                     "font-family=\"sans-serif\">%s</text>",
                x + w / 2, kHeight - kBottom + 24, esc(st.name).c_str());
        ++i;
    }
    char lowText[16];
    std::snprintf(lowText, sizeof lowText, "%.0f %%", low);
    axes(out, f, "", "", lowText, "100 %", "");
    out += "</svg></figure>";
}

void startYield(std::string& out, const LogSummary& s) {
    openPlot(out, "yield-start", "Yield per start of atpZ47, in log order", "");
    const double low = yieldScaleLow(s.starts());
    Frame f{0, double(std::max<size_t>(s.starts().size(), 1)), low, 100};
    std::map<std::string, size_t> colourOf; // a start takes its station's colour
    // The position in stations() is the colour number the other plots use. addStart() enters a
    // start's station before the start itself, so the lookup below finds each name.
    for (size_t k = 0; k < s.stations().size(); ++k) colourOf.emplace(s.stations()[k].name, k);
    for (size_t i = 0; i < s.starts().size(); ++i) {
        const StartData& st = s.starts()[i];
        auto y = st.counts.yield();
        // Leaves a gap at this start's place, so the x position still tells its number in the log.
        if (!y) continue;
        const size_t colour = colourOf[st.station];
        const char* fill = kPalette[colour % std::size(kPalette)];
        // At 300 starts a slot is 1.64 pixels wide, and the bar takes 80 % of it.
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
    char lowText[16];
    std::snprintf(lowText, sizeof lowText, "%.0f %%", low);
    axes(out, f, "1", std::to_string(s.starts().size()), lowText, "100 %", "start");
    out += "</svg></figure>";
}

} // namespace

// LogSummary::finish() must have run before this: it fills in the column limits, and without it
// the plots and figures show none.
std::string HtmlReport(const LogSummary& s) {
    std::string out;
    out.reserve(1 << 20);
    // The two 560 px grid columns repeat kWidth and need changing with it. With the 16 px gap they
    // take 1136 of the body's 1160 px.
    out += "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>Z47R line report</title>"
           "<style>body{font-family:sans-serif;margin:16px;width:1160px;color:#222}"
           "h1{font-size:20px}h2{font-size:16px;margin-top:24px}"
           ".pair{display:grid;grid-template-columns:560px 560px;gap:16px;margin:8px 0}"
           "figure{margin:0}figcaption{font-size:12px;margin-bottom:2px}"
           "table{border-collapse:collapse;font-size:12px}td,th{border:1px solid #ccc;padding:2px 6px;"
           "text-align:right}td:first-child,th:first-child{text-align:left}"
           ".figures{font-size:12px;margin:2px 0 0 0}</style></head><body>\n";
    const Counts& t = s.total();
    // Each drive is counted as exactly one of OK, NG or cut short, so those three add up to the
    // number of drives.
    Append(out, "<h1>Z47R line report</h1><p>%zu file(s), %zu station(s), %zu start(s) of atpZ47. Drives %" PRId64
             ": OK %" PRId64 ", NG %" PRId64 ", cut short %" PRId64 "; yield %s.</p>\n",
        s.files().size(), s.stations().size(), s.starts().size(), t.drives, t.ok, t.ng, t.cut,
        YieldText(t).c_str());

    out += "<h2>Yield</h2><div class=\"pair\">";
    stationYield(out, s);
    startYield(out, s);
    out += "</div><table><tr><th>station</th><th>drives</th><th>OK</th><th>NG</th><th>cut short</th>"
           "<th>yield</th></tr>";
    for (const StationData& st : s.stations())
        Append(out, "<tr><td>%s</td><td>%" PRId64 "</td><td>%" PRId64 "</td><td>%" PRId64 "</td><td>%" PRId64
                 "</td><td>%s</td></tr>",
            esc(st.name).c_str(), st.counts.drives, st.counts.ok, st.counts.ng, st.counts.cut,
            YieldText(st.counts).c_str());
    out += "</table>\n<details><summary>Yield per start</summary><table><tr><th>station</th><th>started</th>"
           "<th>where</th><th>drives</th><th>OK</th><th>NG</th><th>cut short</th><th>yield</th></tr>";
    for (const StartData& st : s.starts())
        Append(out, "<tr><td>%s</td><td>%s</td><td>%s:%" PRId64 "</td><td>%" PRId64 "</td><td>%" PRId64
                 "</td><td>%" PRId64 "</td><td>%" PRId64 "</td><td>%s</td></tr>",
            esc(st.station).c_str(), esc(st.startTime).c_str(), esc(s.files()[size_t(st.file)]).c_str(), st.line,
            st.counts.drives, st.counts.ok, st.counts.ng, st.counts.cut, YieldText(st.counts).c_str());
    out += "</table></details>\n<h2>Measured columns (ms)</h2>\n";

    // The index is needed as well as the column: runChart() uses it to find the same column in
    // each station's runs.
    for (size_t i = 0; i < s.columns().size(); ++i) {
        const ColumnData& c = s.columns()[i];
        // A column can be named in the log and still have no values; then there is no min, max or
        // mean to plot.
        if (c.all.n == 0) continue;
        auto cpk = CpkUpper(c.all, c.limit);
        Append(out, "<p class=\"figures\"><b>%s</b>: n %" PRId64 ", min %d, mean %.1f, max %d, sd %.1f", esc(c.name).c_str(),
            c.all.n, c.all.min, c.all.mean, c.all.max, c.all.sd());
        // The margin is negative when the limit was broken: limit 20 and max 23 give -3. A margin
        // of 0 still keeps the limit, since driveLine() counts a value as too high only above it.
        if (c.limit) Append(out, ", limit %d, margin %d", *c.limit, *c.limit - c.all.max);
        if (cpk) Append(out, ", Cpk %.2f", *cpk);
        out += "</p><div class=\"pair\">";
        histogram(out, c);
        runChart(out, s, i);
        out += "</div>\n";
    }

    Append(out, "<h2>NG drives (%zu)</h2><table><tr><th>station</th><th>serial</th><th>where</th>"
             "<th>stopped at</th></tr>",
        s.ngDrives().size());
    size_t rows = 0;
    for (const NgDrive& d : s.ngDrives()) {
        if (++rows > kTableRows) break;
        // The drive holds indexes into starts() and files(); its station name is found through its
        // start.
        Append(out, "<tr><td>%s</td><td>%s</td><td>%s:%" PRId64 "</td><td>%s</td></tr>",
            esc(s.starts()[size_t(d.start)].station).c_str(), esc(d.serial).c_str(),
            esc(s.files()[size_t(d.file)]).c_str(), d.line, esc(StopText(d.stopFrom, d.stopTo, d.list22)).c_str());
    }
    out += "</table>";
    // With 1200 NG drives the table ends after 1000 rows and this line says 200 more.
    if (s.ngDrives().size() > kTableRows)
        Append(out, "<p>... and %zu more (the text summary with --all lists every one).</p>",
            s.ngDrives().size() - kTableRows);
    if (!s.problems().empty()) {
        Append(out, "<h2>Lines not read in full (%" PRId64 ")</h2><table><tr><th>where</th><th>what</th></tr>",
            int64_t(s.problems().size()) + s.problemsNotKept());
        rows = 0;
        for (const Problem& p : s.problems()) {
            if (++rows > kTableRows) break;
            Append(out, "<tr><td>%s:%" PRId64 "</td><td>%s</td></tr>", esc(s.files()[size_t(p.file)]).c_str(), p.line,
                esc(p.what).c_str());
        }
        out += "</table>";
    }
    out += "\n</body></html>\n";
    return out;
}

} // namespace report
