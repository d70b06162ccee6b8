// z47image: writes a KRZ47R firmware image file that the drive (and the simulated bench) accepts.
//   z47image --size 256|512 --revision REV --date DATE OUT
#include <getopt.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "platform/dos/startup_options.h"
#include "sim/drive/firmware_image.h"

namespace {

// The usage text after a line saying why; --help sends it to standard output, errors to standard error.
int usage(const char* why, std::FILE* out = stderr) {
    std::fprintf(out, "z47image: %s\n", why);
    std::fprintf(out,
                 "usage: z47image --size 256|512 --revision REV --date DATE OUT\n"
                 "  --size          image data in KiB: 256 (262,174-byte file) or 512 (524,318-byte file)\n"
                 "  --revision      firmware revision, 1 to 4 printable characters (INQUIRY bytes 32-35)\n"
                 "  --date          firmware date, 1 to 11 printable characters (INQUIRY bytes 36-46)\n"
                 "  -h, --help      this text\n"
                 "  -V, --version   the program's version\n"
                 "Options take their value as --size 256 or --size=256; -- ends the options.\n");
    // Callers return this value as the exit status for wrong usage; --help ignores it and returns
    // 0.
    return 2;
}

// An empty string passes, so main() tests for that separately.
bool printable(const std::string& s) {
    for (unsigned char c : s)
        if (c < 0x20 || c > 0x7E) return false;
    return true;
}

} // namespace

// Options are read first, then checked, and only then is the file opened, so a refused option
// leaves an existing output file untouched. The status is 0 when the image was written, 1 when the
// file fails and 2 for wrong usage.
int main(int argc, char** argv) {
    std::string size, revision, date, out;
    static const option longOptions[] = {
        {"size", required_argument, nullptr, 's'},     {"revision", required_argument, nullptr, 'r'},
        {"date", required_argument, nullptr, 'd'},     {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},        {nullptr, 0, nullptr, 0},
    };
    opterr = 0; // the reason comes with the usage text
    // The leading colon makes a missing value come back as ':' instead of '?', which gives it a
    // message of its own. The letters s, r and d are not in the short list, so those options work
    // only in their long form.
    for (int c; (c = getopt_long(argc, argv, ":hV", longOptions, nullptr)) != -1;) {
        switch (c) {
        // A repeated option replaces the earlier value. Values are judged after the loop, so the
        // order of the options does not matter.
        case 's': size = optarg; break;
        case 'r': revision = optarg; break;
        case 'd': date = optarg; break;
        case 'h': usage("writes a KRZ47R firmware image", stdout); return 0;
        case 'V': std::fputs(platform::versionText("z47image", nullptr).c_str(), stdout); return 0;
        case ':': return usage((std::string(argv[optind - 1]) + " needs a value").c_str());
        default: return usage(("unknown option " + std::string(argv[optind - 1])).c_str());
        }
    }
    // By default getopt_long moves words that are not options to the end, so OUT may stand before
    // or after the options.
    if (optind < argc) out = argv[optind++];
    if (optind < argc) return usage("only one output file");
    if (size != "256" && size != "512") return usage("--size must be 256 or 512");
    // Length is counted in bytes: 1.0A passes with 4, while 5900A is refused with 5.
    if (revision.empty() || revision.size() > 4 || !printable(revision))
        return usage("--revision must be 1 to 4 printable characters");
    if (date.empty() || date.size() > 11 || !printable(date))
        return usage("--date must be 1 to 11 printable characters");
    if (out.empty()) return usage("no output file named");
    const uint32_t dataSize = size == "256" ? sim::firmware::SmallData : sim::firmware::LargeData;
    const std::vector<uint8_t> image = sim::firmware::makeImage(dataSize, revision, date);
    std::ofstream f(out, std::ios::binary | std::ios::trunc);
    if (!f) {
        std::fprintf(stderr, "z47image: cannot write %s: %s\n", out.c_str(), std::strerror(errno));
        return 1;
    }
    f.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    // The stream buffers its output, so a full disk may show only at this point; left to the
    // destructor, the failure would go unreported.
    if (!f.flush()) {
        std::fprintf(stderr, "z47image: writing %s failed\n", out.c_str());
        return 1;
    }
    std::printf("%s: %zu bytes, revision \"%s\", date \"%s\"\n", out.c_str(), image.size(), revision.c_str(),
                date.c_str());
    return 0;
}
