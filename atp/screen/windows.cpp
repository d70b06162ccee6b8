// Pop-up windows: the frame, the saved cells underneath and the saved text state.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "atp/screen/screen.h"

namespace atp {

namespace {
// Keeps pop-up windows as a stack of records, each holding the cells it covers and the text
// window, colours and position in force before it. OpenWin saves these, draws the frame and makes
// the inside the current text window; CloseWin undoes the newest one. Windows close in reverse
// order, because a later one may have saved parts of an earlier one. Corners are 1-based and
// inclusive, and video access subtracts one.
constexpr uint8_t kTopLeft = 201, kTopRight = 187, kBottomLeft = 200, kBottomRight = 188, kHorizontal = 205,
                  kVertical = 186;
}

void Screen::SaveScreenArea(std::vector<platform::Cell>& cells, int left, int top, int right, int bottom) {
    cells.clear();
    cells.reserve(size_t((right - left + 1) * (bottom - top + 1)));
    for (int row = top; row <= bottom; ++row)
        for (int col = left; col <= right; ++col)
            cells.push_back(video_.peek(col - 1, row - 1));
}

void Screen::RestoreScreenArea(const std::vector<platform::Cell>& cells, int left, int top, int right,
                               int bottom) {
    size_t i = 0;
    for (int row = top; row <= bottom; ++row)
        for (int col = left; col <= right && i < cells.size(); ++col)
            video_.poke(col - 1, row - 1, cells[i++]);
}

void Screen::DrawFrame(int left, int top, int right, int bottom, int frameColour, int frameBackground,
                       std::string_view title, int titleColour, int titleBackground) {
    text_.textColor(frameColour);
    text_.textBackground(frameBackground);
    text_.window(1, 1, 80, 25);
    // Needs right greater than left: a negative length would turn into a huge size_t. OpenWin
    // checks this; a direct caller must do so itself.
    const std::string line(size_t(right - left - 1), char(kHorizontal));
    text_.gotoXY(left, top);
    text_.putText(std::string(1, char(kTopLeft)) + line + char(kTopRight));
    for (int row = top + 1; row < bottom; ++row) {
        text_.gotoXY(left, row);
        text_.putChar(char(kVertical));
        text_.gotoXY(right, row);
        text_.putChar(char(kVertical));
    }
    text_.gotoXY(left, bottom);
    text_.putText(std::string(1, char(kBottomLeft)) + line);
    PokeCell(right, bottom, kBottomRight, frameColour, frameBackground);
    text_.textColor(titleColour);
    text_.textBackground(titleBackground);
    // Between columns 10 and 30 an 8-character title starts at (40 - 8) / 2 = 16.
    text_.gotoXY(int(left + right - int(title.size())) / 2, top);
    text_.putText(title);
}

int Screen::OpenWin(int left, int top, int right, int bottom, int textColour, int textBackground,
                    int frameColour, int frameBackground, std::string_view title, int titleColour,
                    int titleBackground) {
    if (left < 1 || top < 1 || right < 1 || bottom < 1 || left > 80 || right > 80 || top > 25 ||
        bottom > 25 || left >= right || top >= bottom)
        return -1;
    // An eleventh window gets the same -1 as bad corners, with nothing changed.
    if (windows_.size() >= size_t(kMaxWindows)) return -1;
    WindowRecord record;
    try {
        // Both reservations come before anything on the screen changes. The clear in
        // SaveScreenArea keeps this capacity and push_back finds its slot ready, so neither has to
        // allocate later.
        record.savedCells.reserve(size_t((right - left + 1) * (bottom - top + 1)));
        windows_.reserve(windows_.size() + 1);
    } catch (const std::bad_alloc&) {
        // No memory for the saved cells: the window could never be taken away again.
        std::fprintf(stderr, "OpenWin() : : %s\n", std::strerror(ENOMEM));
        std::exit(1);
    }
    record.left = uint8_t(left);
    record.top = uint8_t(top);
    record.right = uint8_t(right);
    record.bottom = uint8_t(bottom);
    // Read before DrawFrame, which replaces the text window, colours and position.
    record.savedWindow = text_.currentWindow();
    record.savedColour = text_.textColour();
    record.savedBackground = text_.background();
    record.savedCol = text_.whereX();
    record.savedRow = text_.whereY();
    SaveScreenArea(record.savedCells, left, top, right, bottom);
    windows_.push_back(std::move(record));
    DrawFrame(left, top, right, bottom, frameColour, frameBackground, title, titleColour, titleBackground);
    // For corners 10,5 and 30,12 the inside is 11,6 to 29,11, and position 1,1 is its first cell.
    text_.window(left + 1, top + 1, right - 1, bottom - 1);
    text_.textColor(textColour);
    text_.textBackground(textBackground);
    text_.clearWindow();
    text_.gotoXY(1, 1);
    return 0;
}

void Screen::CloseWin() {
    if (windows_.empty()) return;
    WindowRecord record = std::move(windows_.back());
    windows_.pop_back();
    RestoreScreenArea(record.savedCells, record.left, record.top, record.right, record.bottom);
    const platform::TextWindow& w = record.savedWindow;
    // The window goes back before the position, which counts from the window's own corner.
    text_.window(w.left, w.top, w.right, w.bottom);
    text_.textColor(record.savedColour);
    text_.textBackground(record.savedBackground);
    text_.gotoXY(record.savedCol, record.savedRow);
}

} // namespace atp
