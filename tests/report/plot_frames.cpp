// Checks a screenshot of the HTML report: finds every plot panel by its frame colour and says
// whether each has something drawn inside.
// Usage: plot_frames SCREENSHOT.png EXPECTED_PLOTS [#RRGGBB:MIN_PIXELS ...]
// (exit 0: all there, none empty, and each colour named in at least that many pixels)
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

struct Image {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb; // 3 bytes a pixel
    // Points at the red byte of a pixel, with green and blue after it. Nothing is checked here, so
    // callers keep x below width and y below height.
    const uint8_t* at(int x, int y) const { return &rgb[(size_t(y) * size_t(width) + size_t(x)) * 3]; }
};

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// PNG's Paeth predictor: of left a, above b and upper left c, takes the one nearest to a + b - c,
// with ties going to a, then b. For 10, 20 and 12 the estimate is 18, the distances are 8, 2 and
// 6, and b wins. The tie order must stay, or the decoded bytes differ from the encoded ones.
int paeth(int a, int b, int c) {
    int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// 8-bit RGB or RGBA, not interlaced: what a browser's screenshot is.
bool readPng(const std::string& path, Image& img, std::string& why) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), {});
    if (file.size() < 8 || file[1] != 'P' || file[2] != 'N' || file[3] != 'G') return why = "not a PNG", false;
    std::vector<uint8_t> idat;
    int depth = 0, colour = 0, interlace = 0;
    // Chunks start after the 8-byte signature. Each has a 4-byte length, a 4-byte type, the data
    // and a 4-byte checksum, hence 12 bytes besides the data. The checksum is passed over unread.
    for (size_t at = 8; at + 12 <= file.size();) {
        uint32_t len = be32(&file[at]);
        std::string type(reinterpret_cast<const char*>(&file[at + 4]), 4);
        const uint8_t* data = &file[at + 8];
        if (at + 12 + len > file.size()) return why = "cut PNG", false;
        if (type == "IHDR") {
            img.width = int(be32(data)), img.height = int(be32(data + 4));
            depth = data[8], colour = data[9], interlace = data[12];
        } else if (type == "IDAT") {
            // One zlib stream may be split over several IDAT chunks, so they are joined before
            // unpacking.
            idat.insert(idat.end(), data, data + len);
        }
        at += 12 + len;
    }
    // A file with no IHDR chunk ends up here too, since depth is still 0.
    if (depth != 8 || (colour != 2 && colour != 6) || interlace != 0) return why = "unsupported PNG kind", false;
    const int channels = colour == 6 ? 4 : 3;
    const size_t stride = size_t(img.width) * size_t(channels);
    // Every row has one filter byte before its pixels: 100 by 50 in RGB unpacks to 301 * 50 =
    // 15050 bytes, and any other length is refused below.
    std::vector<uint8_t> raw((stride + 1) * size_t(img.height));
    uLongf rawLen = raw.size();
    if (uncompress(raw.data(), &rawLen, idat.data(), idat.size()) != Z_OK || rawLen != raw.size())
        return why = "bad PNG data", false;
    // The row above the first one counts as all zeros, which the filters rely on.
    std::vector<uint8_t> prev(stride, 0), cur(stride);
    img.rgb.resize(size_t(img.width) * size_t(img.height) * 3);
    for (int y = 0; y < img.height; ++y) {
        const uint8_t* row = &raw[size_t(y) * (stride + 1)];
        uint8_t filter = row[0];
        for (size_t i = 0; i < stride; ++i) {
            // Neighbours are the same channel one pixel back, and they are already decoded values,
            // so the bytes must be worked out from left to right.
            int a = i >= size_t(channels) ? cur[i - size_t(channels)] : 0, b = prev[i];
            int c = i >= size_t(channels) ? prev[i - size_t(channels)] : 0, x = row[1 + i];
            switch (filter) {
            case 1: x += a; break;
            case 2: x += b; break;
            case 3: x += (a + b) / 2; break;
            case 4: x += paeth(a, b, c); break;
            default: break;
            }
            // Filter sums wrap at 256: 250 + 10 is stored as 4.
            cur[i] = uint8_t(x);
        }
        for (int x = 0; x < img.width; ++x)
            for (int k = 0; k < 3; ++k) img.rgb[(size_t(y) * size_t(img.width) + size_t(x)) * 3 + size_t(k)] = cur[size_t(x * channels + k)];
        // The finished row becomes the one above for the next pass; the old buffer is then
        // overwritten in full.
        prev.swap(cur);
    }
    return true;
}

bool isFrame(const uint8_t* p) { return p[0] == 200 && p[1] == 200 && p[2] == 210; }
// Data is drawn in colour; axes and labels are grey and the limit line red, so neither counts.
bool isData(const uint8_t* p) {
    int hi = std::max({p[0], p[1], p[2]}), lo = std::min({p[0], p[1], p[2]});
    bool red = p[0] > 150 && p[1] < 100 && p[2] < 100;
    return hi - lo > 40 && !red;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: plot_frames SCREENSHOT.png EXPECTED_PLOTS [#RRGGBB:MIN_PIXELS ...]\n");
        return 2;
    }
    Image img;
    std::string why;
    if (!readPng(argv[1], img, why)) {
        std::fprintf(stderr, "plot_frames: %s: %s\n", argv[1], why.c_str());
        return 1;
    }
    const int expected = std::atoi(argv[2]);
    // A panel is the top-left corner of a frame: a long run of frame pixels to the right and down.
    int found = 0, empty = 0;
    std::vector<uint8_t> used(size_t(img.width) * size_t(img.height), 0);
    for (int y = 0; y + 1 < img.height; ++y) {
        for (int x = 0; x + 1 < img.width; ++x) {
            if (used[size_t(y) * size_t(img.width) + size_t(x)] || !isFrame(img.at(x, y))) continue;
            int w = 0, h = 0;
            while (x + w < img.width && isFrame(img.at(x + w, y))) ++w;
            while (y + h < img.height && isFrame(img.at(x, y + h))) ++h;
            if (w < 100 || h < 60) continue;
            for (int yy = y; yy < y + h; ++yy)
                for (int xx = x; xx < x + w; ++xx) used[size_t(yy) * size_t(img.width) + size_t(xx)] = 1;
            int64_t ink = 0;
            for (int yy = y + 1; yy < y + h - 1; ++yy)
                for (int xx = x + 1; xx < x + w - 1; ++xx) ink += isData(img.at(xx, yy));
            ++found;
            bool blank = ink < 100;
            empty += blank;
            std::printf("plot %d at %d,%d %dx%d: %lld data pixels%s\n", found, x, y, w, h, (long long)ink,
                        blank ? " (EMPTY)" : "");
        }
    }
    std::printf("%d plot(s) found, %d expected, %d empty\n", found, expected, empty);
    // Colours that must be drawn: a legend's squares, the bars of one plot, a value beyond its limit.
    bool colours = true;
    for (int a = 3; a < argc; ++a) {
        unsigned r = 0, g = 0, b = 0;
        long least = 0;
        if (std::sscanf(argv[a], "#%02x%02x%02x:%ld", &r, &g, &b, &least) != 4) {
            std::fprintf(stderr, "plot_frames: not #RRGGBB:MIN_PIXELS: %s\n", argv[a]);
            return 2;
        }
        long n = 0;
        for (int y = 0; y < img.height; ++y)
            for (int x = 0; x < img.width; ++x) {
                const uint8_t* p = img.at(x, y);
                n += p[0] == r && p[1] == g && p[2] == b;
            }
        std::printf("colour %.7s: %ld pixel(s), at least %ld wanted%s\n", argv[a], n, least, n < least ? " (MISSING)" : "");
        colours = colours && n >= least;
    }
    return found == expected && empty == 0 && colours ? 0 : 1;
}
