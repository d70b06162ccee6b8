#pragma once
// A manager over the scriptable bus on the virtual clock, and request blocks laid out byte by byte
// as the programs fill them.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "platform/aspi/aspi_manager.h"
#include "platform/aspi/srb_fill.h"
#include "platform/bus/test_bus.h"

namespace platform {

class AspiFixture : public ::testing::Test {
  public:
    AspiFixture() : clock_(makeVirtualClock()), bus_(clock_.get()), manager_(dos_, bus_, *clock_) {
        srbFar_ = dos_.farMemory().map(srb_.data(), srb_.size());
        dataFar_ = dos_.farMemory().map(data_.data(), data_.size());
        manager_.install();
    }

    // An execute request as the programs fill it: flags 18h for no data, else 00h.
    void fillExecute(uint8_t target, std::vector<uint8_t> cdb, uint32_t length, uint8_t senseLength = 26,
                     uint8_t adapter = 0) {
        fillExecuteSrb(srb_.data(), srb_.size(), {adapter, target, length, senseLength, dataFar_}, {});
        srb_[srb::CdbLength] = uint8_t(cdb.size());
        std::copy(cdb.begin(), cdb.end(), srb_.begin() + srb::Cdb);
    }
    // Posts through the entry read from SCSIMGR$, then polls the status as the programs do.
    uint8_t postAndWait(int maxPasses = 1000000) {
        EXPECT_TRUE(dos_.callFar(manager_.entry(), srbFar_));
        for (int i = 0; i < maxPasses; ++i) {
            if (uint8_t s = readSrbStatus(srb_.data())) return s;
            clock_->Idle();
        }
        return 0;
    }
    uint8_t hostStatus() const { return srb_[srb::HostStatus]; }
    uint8_t targetStatus() const { return srb_[srb::TargetStatus]; }

    static TestBus::Reply checkCondition(uint8_t key, uint8_t asc, uint8_t ascq) {
        TestBus::Reply r;
        r.targetStatus = target_status::CheckCondition;
        r.sense.assign(18, 0);
        r.sense[0] = 0x70;
        r.sense[2] = key;
        r.sense[7] = 10;
        r.sense[12] = asc;
        r.sense[13] = ascq;
        return r;
    }

    std::unique_ptr<Clock> clock_;
    Dos dos_;
    TestBus bus_;
    AspiManager manager_;
    std::array<uint8_t, 128> srb_{};
    std::vector<uint8_t> data_ = std::vector<uint8_t>(0x20000, 0xEE);
    FarPtr srbFar_ = 0, dataFar_ = 0;
};

} // namespace platform
