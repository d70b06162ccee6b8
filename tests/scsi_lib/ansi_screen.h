/*
 * Rebuilds the screen from a finished byte stream. The constructor plays the whole string at once,
 * moving a cursor and a current colour pair along, and each character drawn is stored in its cell
 * with the colours then in force. An object is thus a snapshot: to see an earlier state, a test
 * passes only the first part of the output.
 */
#pragma once
// Plays the console library's output onto an 80x25 grid as a terminal would: cursor positioning,
// colours, cursor visibility, CR, LF, BS and UTF-8 text. Tests then read cells instead of bytes.
#include <string>
#include <vector>

namespace scsi_lib::test {

class AnsiScreen {
  public:
    struct Cell {
        std::string ch = " "; // UTF-8
        int fg = 7, bg = 0;   // ANSI colour indices; -1 when never drawn
    };

    explicit AnsiScreen(const std::string& bytes) : cells_(25, std::vector<Cell>(80)) { play(bytes); }

    std::string row(int r, int col, int length) const { // 1-based
        std::string s;
        for (int c = col; c < col + length; ++c)
            s += cells_[r - 1][c - 1].ch;
        return s;
    }
    const Cell& cell(int r, int c) const { return cells_[r - 1][c - 1]; }
    int cursorRow() const { return row_; }
    int cursorCol() const { return col_; }
    bool cursorVisible() const { return visible_; }
    int bells() const { return bells_; }

  private:
    void play(const std::string& b) {
        for (size_t i = 0; i < b.size();) {
            const unsigned char c = b[i];
            if (c == 0x1B && i + 1 < b.size() && b[i + 1] == '[') {
                size_t j = i + 2;
                // A control sequence ends at its first byte from '@' to '~'. If the string stops
                // before that, the final byte is 0, which changes nothing, and the loop ends.
                while (j < b.size() && !(b[j] >= '@' && b[j] <= '~'))
                    ++j;
                control(b.substr(i + 2, j - i - 2), j < b.size() ? b[j] : 0);
                i = j + 1;
            } else if (c == '\r') {
                col_ = 1, ++i;
            } else if (c == '\n') {
                // LF keeps the column, and on row 25 the cursor stays there without scrolling.
                row_ = std::min(row_ + 1, 25), ++i;
            } else if (c == '\b') {
                col_ = std::max(col_ - 1, 1), ++i;
            } else if (c == '\a') {
                ++bells_, ++i;
            } else {
                // The lead byte gives the length of the UTF-8 character, so a box sign of three
                // bytes fills one cell.
                const size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
                put(b.substr(i, n));
                i += n;
            }
        }
    }
    void put(const std::string& ch) {
        // Past column 80 nothing is drawn or wrapped, but the column still counts on.
        if (col_ <= 80) cells_[row_ - 1][col_ - 1] = Cell{ch, fg_, bg_};
        ++col_;
    }
    void control(const std::string& params, char final) {
        std::vector<int> p;
        std::string cur;
        // The added semicolon closes the last number: "4;10" gives 4 and 10, and an empty string
        // gives a single 0.
        for (char ch : params + ";") {
            if (ch == ';') {
                p.push_back(cur.empty() || cur == "?25" ? (cur.empty() ? 0 : 25) : std::stoi(cur));
                cur.clear();
            } else {
                cur += ch;
            }
        }
        if (final == 'H') {
            // A missing or zero position means 1, so ";3" is row 1, column 3.
            row_ = p.size() > 0 && p[0] ? p[0] : 1;
            col_ = p.size() > 1 && p[1] ? p[1] : 1;
        } else if (final == 'm') {
            for (int v : p) {
                if (v == 0) fg_ = 7, bg_ = 0;
                if (v >= 30 && v <= 37) fg_ = v - 30;
                if (v >= 90 && v <= 97) fg_ = v - 90 + 8;
                if (v >= 40 && v <= 47) bg_ = v - 40;
                if (v >= 100 && v <= 107) bg_ = v - 100 + 8;
            }
        } else if (final == 'l' || final == 'h') {
            visible_ = final == 'h';
        }
    }
    std::vector<std::vector<Cell>> cells_;
    int row_ = 1, col_ = 1, fg_ = 7, bg_ = 0, bells_ = 0;
    bool visible_ = true;
};

} // namespace scsi_lib::test
