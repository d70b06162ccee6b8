/*
 * Reads three audio blocks with their subcode in one command and judges them from SectorBuffer. A
 * block is 2352 audio bytes followed by four packs of 24 subcode symbols. CheckMainData looks at
 * the audio part, CheckSubcodePacks at the packs, and SubcodeTest turns their codes into messages
 * by using them as table indexes, so codes and tables must stay in step.
 */
#include "atp/items/subcode_test.h"

#include "atp/core/atp_program.h"

namespace atp {

namespace {

constexpr int kBlocks = 3;
constexpr int kPacksPerBlock = 4;
constexpr int kPackSymbols = 24;

// Only the R-W channels count: the P and Q bits of every subcode byte are masked off.
uint8_t Symbol(const uint8_t* pack, int i) { return pack[i] & 0x3F; }

const uint8_t* Subcode(const uint8_t* blocks, int b) { return blocks + b * kCdDaBlockSize + kCdDaMainSize; }

} // namespace

int CheckMainData(const uint8_t* blocks) {
    uint16_t sums[kBlocks] = {};
    for (int b = 0; b < kBlocks; ++b) {
        const uint8_t* data = blocks + b * kCdDaBlockSize;
        uint16_t sum = 0;
        for (int i = 0; i < kCdDaMainSize; ++i) sum = uint16_t(sum + data[i]);
        // The sum is kept to 16 bits; silence gives 0, and this returns before the blocks are
        // compared with each other.
        if (sum == 0) return 1;
        sums[b] = sum;
    }
    // Written out for three blocks, so it must change together with kBlocks.
    if (sums[1] != sums[0] || sums[2] != sums[1]) return 2;
    return 0;
}

int CheckSubcodePacks(const uint8_t* blocks, uint32_t firstBlock) {
    for (int b = 0; b < kBlocks; ++b) {
        const uint8_t* subcode = Subcode(blocks, b);
        for (int pk = 0; pk < kPacksPerBlock; ++pk) {
            const uint8_t* pack = subcode + pk * kPackSymbols;
            uint16_t sum = 0;
            for (int i = 4; i <= 17; ++i) sum = uint16_t(sum + Symbol(pack, i));
            // Fourteen symbols of at most 63 add up to 882 at most, which two six-bit symbols can
            // hold: 882 is 13 in symbol 19 and 50 in symbol 18.
            uint16_t check = uint16_t(Symbol(pack, 19) * 64 + Symbol(pack, 18));
            if (sum != check) return 1;
        }
        // Six bits per symbol, lowest first, from pack 0 of the block. Block 249852 is stored as
        // 60, 63, 60, 0: 60 + 64 * 63 + 4096 * 60.
        uint32_t address = uint32_t(Symbol(subcode, 4)) + 64u * Symbol(subcode, 5) + 4096u * Symbol(subcode, 6) +
                           262144u * Symbol(subcode, 7);
        if (address != firstBlock + uint32_t(b)) return 2;
    }
    return 0;
}

int SubcodeTest(AtpProgram& p, int n, const ItemArgs&) {
    // Bytes 2-5 repeat kSubcodeBlock and byte 9 repeats kBlocks; a change to either constant must
    // be made here too.
    static constexpr uint8_t kReadCdDa[12] = {0xD8, 0x00, 0x00, 0x03, 0xCF, 0xFC, 0x00, 0x00, 0x00, 0x03, 0x02, 0x00};
    static constexpr const char* kMainMessages[] = {"", " Main Data Sum Zero Error !", " Main Data Block Sum Error !"};
    static constexpr const char* kSubcodeMessages[] = {"", " Subcode Data Sum Error !",
                                                       " Subcode Data Address Error !"};

    PutResult(p, n, "Start         ");
    p.drive.StageRequest(kReadCdDa, sizeof kReadCdDa, p.SectorBuffer.data(), uint16_t(kBlocks * kCdDaBlockSize));
    p.drive.ExecuteRequest();
    const char* message = nullptr;
    if (p.Request().result != 0) {
        message = " Error! Read CD-DA Command";
    } else {
        int main = CheckMainData(p.SectorBuffer.data());
        int subcode = CheckSubcodePacks(p.SectorBuffer.data(), kSubcodeBlock);
        // The subcode's verdict wins when both checks fail.
        if (subcode != 0) message = kSubcodeMessages[subcode];
        else if (main != 0) message = kMainMessages[main];
    }
    if (message != nullptr) {
        p.screen.PutMessage(2, 7, message, 15);
        PutResult(p, n, "Fail          ");
        return 1;
    }
    PutResult(p, n, "Pass          ");
    return 0;
}

} // namespace atp
