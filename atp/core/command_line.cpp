// The command line and the texts start-up writes to standard output.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "atp/core/startup.h"

namespace atp {

namespace {

// Room for one character, the comma and one character, as in "A,B". Only the length is tested:
// "ABC" passes too, as a station with an empty product.
constexpr size_t kMinNamesValue = 3;

// The value of an option starts at its fourth character ("/T:6").
std::string optionValue(const std::string& arg) {
    // The third character is skipped whatever it is, so "/T=6" reads like "/T:6". The size test
    // matters for a bare "/T": substr(3) on two characters would throw.
    return arg.size() > 3 ? arg.substr(3) : std::string();
}

constexpr long kMaxScsiId = 7;

// Decimal as atoi reads it (no digits give 0); false for an ID the bus cannot have, which would
// otherwise wrap into another device's (262 is 6 in eight bits).
bool decimalId(const std::string& text, uint8_t& id) {
    // strtol reports a number too large for long through errno and leaves errno alone on success,
    // so an old error must be cleared first.
    errno = 0;
    long value = std::strtol(text.c_str(), nullptr, 10);
    if (errno != 0 || value < 0 || value > kMaxScsiId) return false;
    // Written only after the range check, so a refused value leaves the caller's setting as it
    // was.
    id = uint8_t(value);
    return true;
}

} // namespace

void ShowUsage() {
    std::fputs("\nUsage: atpZ47 </F:Setup_file_name> { /N:station,product_name }\n", stdout);
    std::fputs("             { /T:<Target ID> }{ /B /C }\n", stdout);
    std::fputs("       /B [ Beep ]\n", stdout);
    std::fputs("       /C [ Change Display ]\n", stdout);
    std::fflush(stdout);
}

void ShowRequirements() {
    static constexpr const char* kLines[] = {"\n",
                                             "Usage: testZ41 </F:Setup_file_name>\n",
                                             "\n",
                                             "       System Requirements\n",
                                             "        CPU: 80286 or higher\n",
                                             "        Memory: 512K or higher\n",
                                             "        Expanded Memory: no use \n",
                                             "        Extended Memory: no use \n",
                                             "        Video adapter: CGA,EGA,VGA or higher\n",
                                             "\n",
                                             "        MS-DOS or PC-DOS ver.3.1 or higher\n",
                                             "        \n",
                                             "        Interface card: Adaptec AHA-1520,1540 etc\n",
                                             "\n"};
    for (const char* line : kLines)
        std::fputs(line, stdout);
    std::fflush(stdout);
}

void ShowVersionHistory() {
    static constexpr const char* kLines[] = {"\n",
                                             "   Ver   Date        Modified List\n",
                                             "  ----- ----------- ---------------\n",
                                             "   0.90  Nov.08'95   Modified ATPZ43 \n",
                                             "   1.00  Nov.08'95   Modified Screen & Added Read(x4) \n",
                                             "   1.0a  Jan.08'96   Modified Input Serial No. \n",
                                             "   1.10  Mar.29'96   Modified Excute Mode \n",
                                             "   1.11  Mar.29'96   Bug Fixed \n",
                                             "   1.12  Apl.09'96   Bug Fixed2 \n",
                                             "   1.13  Apl.10'96   Modifyed Display\n",
                                             "M  0.98  Oct.08'96   TKVQ88 Preproduction with Mech Beta\n",
                                             "M  0.99  Oct.08'96   KRZ47R Preproduction with Mech Beta\n",
                                             "\n"};
    for (const char* line : kLines)
        std::fputs(line, stdout);
    std::fflush(stdout);
}

// Scans every argument before answering instead of returning at the first "/?", because --help or
// --version wins wherever it stands: "/? --version" gives false. Element 0 is the program name and
// is skipped.
bool UsageWanted(const std::vector<std::string>& args) {
    bool asked = false;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--help" || arg == "--version") return false;
        if (arg.size() >= 2 && arg[0] == '/' && arg[1] == '?') asked = true;
    }
    return asked;
}

// Returns -1 when start-up may go on, or kExitFailure once the usage text has been shown. Options
// take effect from left to right, so with "/T:2 /T:5" the target is 5, and options ahead of a
// refused one stay applied.
int ParseCommandLine(AtpProgram& p, const std::vector<std::string>& args) {
    if (args.size() <= 1) {
        ShowUsage();
        return kExitFailure;
    }
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Arguments without a leading slash are passed over without an error here, and so is a
        // lone "/", which has no option letter.
        if (arg.empty() || arg[0] != '/' || arg.size() < 2) continue;
        const std::string value = optionValue(arg);
        // Makes the letters case-insensitive; the cast is needed because toupper is undefined for
        // negative char values.
        switch (std::toupper(static_cast<unsigned char>(arg[1]))) {
        case '?':
            ShowUsage();
            return kExitFailure;
        case 'B':
            p.beep = true;
            break;
        case 'C':
            p.changeDisplay = true;
            break;
        case 'T':
            if (!decimalId(value, p.settings.targetId)) {
                ShowUsage();
                return kExitFailure;
            }
            break;
        case 'I':
            if (!decimalId(value, p.settings.initiatorId)) {
                ShowUsage();
                return kExitFailure;
            }
            break;
        case 'F':
            // Any name the system can open: start-up says why one cannot be used.
            p.setupFile = value;
            break;
        case 'N': {
            if (value.size() < kMinNamesValue) {
                ShowUsage();
                return kExitFailure;
            }
            size_t comma = value.find(',');
            std::string station = value.substr(0, comma);
            std::string product;
            if (comma != std::string::npos) {
                // A second comma ends the product name and the rest is dropped. For "ST1,Drive,x"
                // the commas are at 3 and 9, so 9 - 3 - 1 = 5 characters are taken: "Drive".
                size_t next = value.find(',', comma + 1);
                product =
                    value.substr(comma + 1, next == std::string::npos ? std::string::npos : next - comma - 1);
            }
            // A quote would end the name's quoted field in the log's start line, a control
            // character (a line feed) split or garble the line.
            const char* refusal = nullptr;
            if (station.size() > size_t(kMaxNameLength) || product.size() > size_t(kMaxNameLength))
                refusal = "/N: station and product names have at most 20 characters each\n";
            // Without the cast, bytes from 0x80 up would be negative where char is signed and
            // would be refused as control characters.
            for (char c : station + product)
                if (c == '"' || static_cast<unsigned char>(c) < 0x20)
                    refusal = "/N: names must not hold a double quote or a control character\n";
            if (refusal) {
                std::fputs(refusal, stdout);
                ShowUsage();
                return kExitFailure;
            }
            // Stored only after both names pass, so a refused /N changes neither of them nor
            // namesGiven.
            p.station = station;
            p.product = product;
            p.namesGiven = true;
            break;
        }
        default:
            break;
        }
    }
    return -1;
}

// Returns 0 with both buffers zeroed and mapped, or -1 after a message. It may be called again:
// the old buffers are replaced and their contents are lost.
int AllocateBuffers(AtpProgram& p) {
    platform::FarMemory& far = p.machine.dos.farMemory();
    // The old mappings go before the memory is freed, or far memory would still refer to released
    // blocks.
    if (p.WriteBuffer) far.unmap(p.WriteBuffer.get());
    if (p.ReadBuffer) far.unmap(p.ReadBuffer.get());
    // Emptied before anything is allocated: if WriteBuffer then fails, ReadBuffer is not tried,
    // and no old, already unmapped buffer may remain in it.
    p.ReadBuffer.reset();
    // The nothrow form gives null instead of an exception, which the test below relies on; the
    // trailing parentheses zero the bytes.
    p.WriteBuffer.reset(new (std::nothrow) uint8_t[kDataBufferSize]());
    if (p.WriteBuffer) p.ReadBuffer.reset(new (std::nothrow) uint8_t[kDataBufferSize]());
    if (!p.WriteBuffer || !p.ReadBuffer) {
        std::fputs("Not enough memory to allocate buffer\n", stdout);
        std::fflush(stdout);
        return -1;
    }
    // Mapping waits until both allocations have succeeded, so the failure return adds no mapping.
    far.map(p.WriteBuffer.get(), kDataBufferSize);
    far.map(p.ReadBuffer.get(), kDataBufferSize);
    return 0;
}

} // namespace atp
