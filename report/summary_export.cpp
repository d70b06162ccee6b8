// The summary as JSON and as CSV tables, for a spreadsheet or an MES.
#include <cinttypes>
#include <nlohmann/json.hpp>

#include "report/columns.h"
#include "report/report_output.h"
#include "report/text_format.h"

namespace report {

namespace {

using json = nlohmann::ordered_json;

// Used for the total and for each station, so both carry the same keys in the same order. The
// yield key is there even when yield() gives nothing: it is then null, which a reader can tell
// from a yield of 0.
json countsJson(const Counts& c) {
    json j = {{"drives", c.drives}, {"ok", c.ok}, {"ng", c.ng}, {"aborted", c.aborted},
              {"not_tested", c.notTested}, {"cut", c.cut}};
    const auto y = c.yield();
    j["yield"] = y ? json(*y) : json(nullptr);
    return j;
}

// With no values, min and max still hold the extremes of int they start from, so n stands alone
// and a reader must look at it before the other keys. The values 10 and 14 give n 2, min 10, mean
// 12, max 14 and sd about 2.83.
json momentsJson(const Moments& m) {
    if (m.n == 0) return {{"n", 0}};
    return {{"n", m.n}, {"min", m.min}, {"mean", m.mean}, {"max", m.max}, {"sd", m.sd()}};
}

// Looks at the NG drives alone, so a log without any gives false.
bool anyList22(const LogSummary& s) {
    for (const NgDrive& d : s.ngDrives())
        if (d.list22) return true;
    return false;
}

// A CSV field: quoted, inner quotes doubled.
std::string field(const std::string& text) {
    // The text 6" disc comes out as "6"" disc". Commas and line breaks need no change, as the
    // outer quotes keep them inside the field.
    std::string out = "\"";
    for (char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

// A missing value becomes an empty cell and not 0, which would read as a measured figure. The
// format must take exactly one double; snprintf cuts whatever does not fit the 32 bytes.
std::string number(std::optional<double> v, const char* format = "%.4f") {
    if (!v) return "";
    char text[32];
    std::snprintf(text, sizeof text, format, *v);
    return text;
}

} // namespace

// Keys come out in the order they are set here, since the json type is the ordered one.
std::string JsonSummary(const LogSummary& s) {
    json j;
    j["summary"] = "krz47r-z47report";
    j["version"] = 1;
    j["files"] = s.files(); // the logs and the drive record files beside them
    j["total"] = countsJson(s.total());
    json stations = json::array();
    for (const StationData& st : s.stations()) {
        json one = countsJson(st.counts);
        one["station"] = st.name;
        json columns = json::object();
        // Index i ties a station's moments to the column's name, so both lists must keep the same
        // order; the double bound covers lists of different length. A column without values at
        // this station is left out, while the list of all columns further down keeps it with n 0.
        for (size_t i = 0; i < st.columns.size() && i < s.columns().size(); ++i)
            if (st.columns[i].n > 0) columns[s.columns()[i].name] = momentsJson(st.columns[i]);
        one["columns"] = columns;
        stations.push_back(std::move(one));
    }
    j["stations"] = stations;
    json columns = json::array();
    for (const ColumnData& c : s.columns()) {
        json one = momentsJson(c.all);
        one["column"] = c.name;
        one["limit"] = c.limit ? json(*c.limit) : json(nullptr);
        const auto cpk = CpkUpper(c.all, c.limit);
        one["cpk"] = cpk ? json(*cpk) : json(nullptr);
        columns.push_back(std::move(one));
    }
    j["columns"] = columns;
    // One flag labels all the stops here, whereas the text summary looks for a drive with the same
    // stop first.
    const bool list22 = anyList22(s);
    json stops = json::array();
    for (const auto& [stop, count] : s.stops())
        stops.push_back({{"from", stop.first}, {"to", stop.second}, {"item", StopText(stop.first, stop.second, list22)},
                         {"ng", count}});
    j["stops"] = stops;
    // Without drive records the whole "records" key is absent, not empty.
    if (s.recordsUsed() > 0) {
        json records = {{"drives", s.recordsUsed()}, {"drive_seconds", momentsJson(s.driveSeconds())}};
        json items = json::array();
        for (const auto& [key, m] : s.itemTimes()) {
            json one = momentsJson(m);
            one["item"] = key.item;
            // The label needs the list as well as the number, as some numbers name different items
            // in the two lists.
            one["label"] = ItemLabel(key.item, key.list22);
            items.push_back(std::move(one));
        }
        records["item_ms"] = items;
        json units = json::array();
        for (const auto& [serial, tests] : s.retestedUnits())
            units.push_back({{"unit_serial", serial}, {"tests", tests.size()}});
        records["retested_units"] = units;
        j["records"] = records;
    }
    // Names may hold bytes that are not valid UTF-8. The replace handler puts the replacement
    // character there; the default one would throw and no summary would come out.
    return j.dump(1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

// Several tables follow each other in one text, each after a blank line and with its own header
// and number of columns, so a reader has to split at the blank lines.
std::string CsvSummary(const LogSummary& s) {
    std::string out;
    auto countsRow = [&](const std::string& name, const Counts& c) {
        Append(out, "%s,%" PRId64 ",%" PRId64 ",%" PRId64 ",%" PRId64 ",%" PRId64 ",%" PRId64 ",%s\n", field(name).c_str(),
               c.drives, c.ok, c.ng, c.aborted, c.notTested, c.cut, number(c.yield()).c_str());
    };
    out += "\"station\",\"drives\",\"ok\",\"ng\",\"aborted\",\"not tested\",\"cut\",\"yield\"\n";
    for (const StationData& st : s.stations())
        countsRow(st.name, st.counts);
    // This row already holds the total: summing the whole drives column would count the drives
    // twice.
    countsRow("(all)", s.total());

    out += "\n\"column\",\"station\",\"n\",\"min\",\"mean\",\"max\",\"sd\",\"limit\",\"cpk\"\n";
    auto columnRow = [&](const ColumnData& c, const std::string& station, const Moments& m) {
        // A column without any value gets no row at all, unlike in the JSON.
        if (m.n == 0) return;
        // Cpk is worked out from the moments of this row, so each station has its own against the
        // shared limit. The temporary strings behind c_str() live until the call ends.
        Append(out, "%s,%s,%" PRId64 ",%d,%.2f,%d,%.2f,%s,%s\n", field(c.name).c_str(), field(station).c_str(), m.n,
               m.min, m.mean, m.max, m.sd(), c.limit ? std::to_string(*c.limit).c_str() : "",
               number(CpkUpper(m, c.limit), "%.3f").c_str());
    };
    for (size_t i = 0; i < s.columns().size(); ++i) {
        const ColumnData& c = s.columns()[i];
        columnRow(c, "(all)", c.all);
        for (const StationData& st : s.stations())
            if (i < st.columns.size()) columnRow(c, st.name, st.columns[i]);
    }

    out += "\n\"stop item\",\"from\",\"to\",\"ng\"\n";
    const bool list22 = anyList22(s);
    for (const auto& [stop, count] : s.stops())
        Append(out, "%s,%d,%d,%" PRId64 "\n", field(StopText(stop.first, stop.second, list22)).c_str(), stop.first,
               stop.second, count);

    // Of the drive records only the item times go into the CSV; the time per drive and the
    // retested units are in the JSON alone.
    if (s.recordsUsed() > 0) {
        out += "\n\"item\",\"label\",\"runs\",\"mean ms\",\"min ms\",\"max ms\"\n";
        for (const auto& [key, m] : s.itemTimes())
            Append(out, "%d,%s,%" PRId64 ",%.1f,%d,%d\n", key.item, field(ItemLabel(key.item, key.list22)).c_str(), m.n,
                   m.mean, m.min, m.max);
    }
    return out;
}

} // namespace report
