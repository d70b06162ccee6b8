#pragma once
// The library on a virtual clock with a scripted manager behind SCSIMGR$: every posted request
// block is kept byte for byte, and each is answered from a queue of replies (or a standing one),
// at once or later on the clock.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

#include "SCSI/SRC/scsi_lib.h"
#include "tests/scsi_lib/capture.h"

namespace scsi_lib::test {

// A FILE* whose text a test reads back.

struct ManagerReply {
    uint8_t status = 0x01;
    uint8_t haStatus = 0x00;
    uint8_t tgtStatus = 0x00;
    std::vector<uint8_t> sense; // placed behind the CDB
    std::vector<uint8_t> data;  // copied into the data buffer
    int64_t delayUs = 0;        // > 0: completes on the clock
};

class ScriptedManager {
  public:
    explicit ScriptedManager(platform::Dos& dos, platform::Clock& clock) : dos_(dos), clock_(clock) {
        entry_ = dos_.registerEntry([this](platform::FarPtr srb) { post(srb); });
        install();
    }
    void install() {
        platform::Dos::Device device;
        device.ioctlData =
            std::string{char(platform::farOffset(entry_)), char(platform::farOffset(entry_) >> 8),
                        char(platform::farSegment(entry_)), char(platform::farSegment(entry_) >> 8)};
        dos_.installDevice("SCSIMGR$", device);
    }
    platform::FarPtr entry() const { return entry_; }

    ManagerReply standing;
    std::deque<ManagerReply> queued;
    std::vector<std::array<uint8_t, 99>> posted; // the block as it was posted
    std::vector<std::vector<uint8_t>> dataOut;   // the buffer's bytes at posting

    std::vector<uint8_t> cdb(size_t i) const {
        return std::vector<uint8_t>(posted[i].begin() + 64, posted[i].begin() + 64 + posted[i][23]);
    }
    uint32_t dataLength(size_t i) const {
        const uint8_t* b = posted[i].data();
        return uint32_t(b[10]) | uint32_t(b[11]) << 8 | uint32_t(b[12]) << 16 | uint32_t(b[13]) << 24;
    }

  private:
    void post(platform::FarPtr srb) {
        uint8_t* block = dos_.farMemory().resolve(srb, 64);
        ASSERT_NE(block, nullptr);
        const bool execute = block[0] == 0x02;
        std::array<uint8_t, 99> copy{};
        std::copy(block, block + (execute ? 99 : 64), copy.begin());
        posted.push_back(copy);
        ManagerReply reply = standing;
        if (!queued.empty()) {
            reply = queued.front();
            queued.pop_front();
        }
        block[1] = 0x00; // pending, as the manager marks an accepted request
        uint8_t* data = nullptr;
        const uint32_t length = execute ? dataLength(posted.size() - 1) : 0;
        if (execute && length != 0) {
            const platform::FarPtr far =
                platform::makeFar(uint16_t(block[17] | block[18] << 8), uint16_t(block[15] | block[16] << 8));
            data = dos_.farMemory().resolve(far, length);
            EXPECT_NE(data, nullptr) << "data buffer not reachable";
        }
        dataOut.push_back(data ? std::vector<uint8_t>(data, data + length) : std::vector<uint8_t>{});
        auto complete = [this, block, data, length, reply, execute] {
            if (data) std::copy_n(reply.data.begin(), std::min<size_t>(reply.data.size(), length), data);
            block[24] = reply.haStatus;
            block[25] = reply.tgtStatus;
            if (execute && reply.tgtStatus == 0x02)
                std::copy(reply.sense.begin(), reply.sense.end(), block + 64 + block[23]);
            __atomic_store_n(block + 1, reply.status, __ATOMIC_RELEASE);
        };
        if (reply.delayUs > 0)
            clock_.scheduleAfter(reply.delayUs, complete);
        else
            complete();
    }
    platform::Dos& dos_;
    platform::Clock& clock_;
    platform::FarPtr entry_ = 0;
};

// Sense bytes as the drive sends them: key at 2, ASC at 12, information at 18-21.
inline std::vector<uint8_t> senseBytes(uint8_t key, uint8_t asc, uint32_t info = 0) {
    std::vector<uint8_t> s(23, 0);
    s[0] = 0x70;
    s[2] = key;
    s[7] = 15;
    s[12] = asc;
    s[18] = uint8_t(info >> 24);
    s[19] = uint8_t(info >> 16);
    s[20] = uint8_t(info >> 8);
    s[21] = uint8_t(info);
    return s;
}

inline ManagerReply checkCondition(std::vector<uint8_t> sense) {
    ManagerReply r;
    r.status = 0x04;
    r.tgtStatus = 0x02;
    r.sense = std::move(sense);
    return r;
}

class LibFixture : public ::testing::Test {
  public:
    LibFixture()
        : clock_(platform::makeVirtualClock()), keyboard_(*clock_), manager_(dos_, *clock_),
          lib_(dos_, *clock_, keyboard_, LibraryIo{out_.file(), err_.file(), {}, {}}) {}

    std::unique_ptr<platform::Clock> clock_;
    platform::Keyboard keyboard_;
    platform::Dos dos_;
    ScriptedManager manager_;
    Capture out_;
    Capture err_;
    Library lib_;
};

} // namespace scsi_lib::test
