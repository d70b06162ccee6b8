/*
 * Shows the station's pending notes in the message window, then asks whether the station refuses
 * the target drive. Notes are word-wrapped first, one window message per line. They appear even
 * when the run may go on; only a refusal writes the result and status line and returns true.
 */
#include "atp/core/station_notes.h"

#include "atp/core/item.h"

namespace atp {

namespace {

// The message window is 64 columns; PutMessage starts a line at its column 1 behind one blank.
constexpr size_t kLineWidth = 62;
constexpr int kNoteColour = 14;

} // namespace

std::vector<std::string> StationNoteLines(const std::string& note) {
    std::vector<std::string> lines;
    std::string line;
    size_t at = 0;
    while (at < note.size()) {
        size_t end = note.find(' ', at);
        if (end == std::string::npos) end = note.size();
        std::string word = note.substr(at, end - at);
        at = end + 1;
        // A word of 130 characters gives pieces of 61 and 61; the remaining 8 start the next line.
        while (word.size() > kLineWidth - 1) { // a path longer than a line: cut
            if (!line.empty()) lines.push_back(" " + line), line.clear();
            lines.push_back(" " + word.substr(0, kLineWidth - 1));
            word.erase(0, kLineWidth - 1);
        }
        // The joining blank counts: 40 characters plus a 20-character word make 61 and fit, a
        // 21-character word starts a new line.
        if (!line.empty() && line.size() + 1 + word.size() > kLineWidth - 1) lines.push_back(" " + line), line.clear();
        line += (line.empty() ? "" : " ") + word;
    }
    if (!line.empty()) lines.push_back(" " + line);
    return lines;
}

bool StationNotSetUp(AtpProgram& p) {
    if (p.machine.stationNotes)
        for (const std::string& note : p.machine.stationNotes())
            for (const std::string& line : StationNoteLines(note))
                p.screen.PutMessage(2, 7, line, kNoteColour);
    // Without a stationRefuses hook, no drive counts as refused.
    if (!p.machine.stationRefuses || !p.machine.stationRefuses(p.settings.targetId)) return false;
    p.screen.PutMessageF(2, 7, kNoteColour, " Station not set up for the drive at ID %d: nothing logged.",
                         p.settings.targetId);
    PutResult(p, 0, "Not set up    ", kNoteColour);
    p.screen.ShowStatusLine("Station not set up: the drive's device is not this user's (see above)", kNoteColour);
    return true;
}

} // namespace atp
