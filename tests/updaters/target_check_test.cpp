// Both updaters against the simulated service bench (KRZ47R at 6, a disk at 0, a CD-ROM drive at
// 3): an image goes only to a KRZ47R at an ID that was written as one. Anything else ends with
// status 1 before the first WRITE BUFFER.
#include "tests/updaters/scenario_fixture.h"

namespace updaters::test {
namespace {

class TargetCheck : public UpdaterScenario {
  public:
    // Every WRITE BUFFER the bench's targets received.
    size_t writeBuffersAnywhere() const {
        size_t n = 0;
        for (uint8_t id = 0; id < 8; ++id)
            for (const sim::CommandRecord& r : bench_->received(id))
                n += r.cdb[0] == 0x3B;
        return n;
    }
    size_t commandsAnywhere() const {
        size_t n = 0;
        for (uint8_t id = 0; id < 8; ++id)
            n += bench_->received(id).size();
        return n;
    }
};

struct Program {
    const char* name;
    UpdaterScenario::Flow flow;
    const char* usage;
};
const Program kPrograms[] = {
    {"Z47UPD", Z47UPD, "Usage :  Z47UPD <binary file> <Target SCSI ID>\n"},
    {"ROMWRITE", ROMWRITE, "Usage :  ROMWRITE <binary file> <Target SCSI ID>\n"},
};

TEST_F(TargetCheck, AnIdThatIsNotAWholeNumber0To7GivesTheUsage) {
    const std::string path = image(sim::firmware::SmallData, "2.00", "1997/11/05 ");
    for (const Program& p : kPrograms) {
        for (const char* id : {"abc", "8", "-1", "6x", "262", "", " 6", "+6", "6.0", "0x6"}) {
            bench_.reset();
            startBench();
            answer('y');
            const size_t before = out_.text().size();
            const int bellsBefore = bells;
            EXPECT_EQ(run(p.flow, {p.name, path, id}), 1) << p.name << " '" << id << "'";
            const std::string text = out_.text().substr(before);
            EXPECT_EQ(text.substr(text.size() - std::strlen(p.usage)), p.usage) << p.name << " '" << id << "'";
            EXPECT_EQ(bells, bellsBefore + 1) << p.name << " '" << id << "'";
            EXPECT_EQ(commandsAnywhere(), 0u) << p.name << " '" << id << "'";
            keyboard_.flush();
        }
        // A whole number with a leading zero is still the ID.
        bench_.reset();
        startBench();
        EXPECT_EQ(run(p.flow, {p.name, path, "05"}), 1);
        EXPECT_NE(out_.text().rfind("Target was not detected\n"), std::string::npos) << p.name;
    }
}

TEST_F(TargetCheck, OnlyAKrz47rGetsTheImage) {
    const std::string path = image(sim::firmware::SmallData, "2.00", "1997/11/05 ");
    struct Case {
        const char* id;
        const char* refusal;
    };
    const Case cases[] = {
        {"0", "Target is not a KRZ47R: QUANTA  LPS540S         \n"},
        {"3", "Target is not a KRZ47R: NEXA    CD-ROM DRIVE:84 \n"},
    };
    for (const Program& p : kPrograms) {
        for (const Case& c : cases) {
            bench_.reset();
            startBench();
            answer('y');
            const size_t before = out_.text().size();
            EXPECT_EQ(run(p.flow, {p.name, path, c.id}), 1) << p.name << " " << c.id;
            const std::string text = out_.text().substr(before);
            ASSERT_GE(text.size(), std::strlen(c.refusal)) << text;
            EXPECT_EQ(text.substr(text.size() - std::strlen(c.refusal)), c.refusal) << p.name << "\n" << text;
            EXPECT_EQ(writeBuffersAnywhere(), 0u) << p.name << " " << c.id;
            EXPECT_EQ(text.find("UPDATE ?"), std::string::npos) << p.name << " asks nothing";
            keyboard_.flush();
        }
    }
}

// ROMWRITE's INQUIRY shows nothing: its output on success is what it always was, and the header
// block still carries the REQUEST SENSE bytes in front.
TEST_F(TargetCheck, RomwriteIdentifiesSilently) {
    const std::string path = image(sim::firmware::SmallData, "2.00", "1997/11/05 ");
    EXPECT_EQ(run(ROMWRITE, {"ROMWRITE", path, "6"}), 0);
    EXPECT_EQ(commandsOf(0x12), 1u);
    EXPECT_EQ(out_.text().find("Target"), std::string::npos);
    EXPECT_EQ(writeBuffers(), download(8, 1));
    const auto header = std::find_if(watching_->seen.begin(), watching_->seen.end(),
                                     [](const WatchingBus::Seen& s) { return s.cdb[0] == 0x3B; });
    ASSERT_NE(header, watching_->seen.end());
    EXPECT_EQ(header->dataOut[0], 0x70);
    const auto inquiry = std::find_if(watching_->seen.begin(), watching_->seen.end(),
                                      [](const WatchingBus::Seen& s) { return s.cdb[0] == 0x12; });
    EXPECT_LT(inquiry, header) << "the INQUIRY comes before any WRITE BUFFER";
}

// A drive left with its boot block only is still the drive, and the one that most needs an image.
TEST_F(TargetCheck, ADriveRunningItsBootBlockIsAKrz47r) {
    const std::string path = image(sim::firmware::SmallData, "2.00", "1997/11/05 ");
    for (const Program& p : kPrograms) {
        bench_.reset();
        startBench();
        sim::Krz47rPersistent state = bench_->drive()->persistent();
        state.bootBlockOnly = true;
        bench_->drive()->restore(state);
        answer('y');
        EXPECT_EQ(run(p.flow, {p.name, path, "6"}), 0) << p.name << "\n" << out_.text();
        EXPECT_EQ(writeBuffers(), download(8, 1)) << p.name;
    }
}

} // namespace
} // namespace updaters::test
