// Requests over the ASPI manager and the CAM call, byte by byte, and the transport's services.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/workbench_transport/workbench_fixture.h"
#include "workbench/transport/transport.h"

namespace xcdb::test {
namespace {

using platform::TestBus;

// Byte 4 holds the allocation length, 24h = 36, the same length the tests pass beside this CDB.
constexpr uint8_t kInquiry[6] = {0x12, 0x00, 0x00, 0x00, 0x24, 0x00};
constexpr uint8_t kTestUnitReady[6] = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
// Bytes 6 to 8 hold the parameter length, here 000010h = 16, high byte first, unlike the request
// block's own fields.
constexpr uint8_t kWriteBuffer[10] = {0x3B, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00};

// Request block fields stand low byte first: 24 00 00 00 reads as 36. Each byte is widened before
// its shift so that the top one cannot reach a sign bit.
uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Builds 36 bytes of INQUIRY data: blanks, the device type in byte 0 and the identity from byte 8
// on, without its terminator. The identity may have at most 28 characters, or the copy runs past
// the end.
TestBus::Reply inquiryReply(uint8_t type, const char* identity) {
    TestBus::Reply r;
    r.data.assign(36, 0x20);
    r.data[0] = type;
    std::memcpy(r.data.data() + 8, identity, std::strlen(identity));
    return r;
}

class TransportTest : public WorkbenchTest {
  protected:
    // Puts an entry of our own before the manager's, to see what the data pointer names while the
    // request is posted.
    void watchPosts() {
        // Call this only once AspiEntry names the manager: the entry is read here, and it is the
        // one that requests are passed on to.
        platform::Dos& dos = platform().dos();
        const platform::FarPtr manager = x().transport.AspiEntry;
        x().transport.AspiEntry = dos.registerEntry([this, &dos, manager](platform::FarPtr srb) {
            const uint8_t* block = dos.farMemory().resolve(srb, 0x40);
            // The pointer at 0Fh is resolved over the length at 0Ah, and before the request goes
            // on, so it shows the address as posted. A block that does not resolve is recorded as
            // null.
            postedData.push_back(block ? dos.farMemory().resolve(le32(block + 0x0F), le32(block + 0x0A))
                                       : nullptr);
            // Goes to the saved entry. AspiEntry now names this very routine, so calling through
            // it would never end.
            dos.callFar(manager, srb);
        });
    }
    // One element for each posted request, in order of posting.
    std::vector<const uint8_t*> postedData;
};

// Sends five commands through the same block and checks its bytes after each one, then compares
// what reached the bus. Only the first command has its data pointer checked.
TEST_F(TransportTest, AspiRequestBlockByteByByte) {
    start();
    TestBus& bus = useTestBus();
    bus.addTarget(0, 3, inquiryReply(0x05, "NEXA    CD-ROM"));
    watchPosts();
    x().currentAdapter = 0;
    uint8_t* data = x().DataBuffer.get();
    ASSERT_EQ(ExecuteCdb(x(), 3, kInquiry, 6, data, 36, kDataIn), 0x0000);
    // Taken once and read again after each later command, since ExecuteCdb builds its request in
    // this same block.
    const uint8_t* srb = x().transport.ExecSrb;
    EXPECT_EQ(srb[0x00], 0x02);
    EXPECT_EQ(srb[0x01], 0x01) << "done";
    EXPECT_EQ(srb[0x02], 0x00);
    EXPECT_EQ(srb[0x03], 0x00) << "a command the opcode table knows goes its own way";
    EXPECT_EQ(le32(srb + 0x04), 0u);
    EXPECT_EQ(srb[0x08], 3);
    EXPECT_EQ(srb[0x09], 0);
    EXPECT_EQ(le32(srb + 0x0A), 36u);
    EXPECT_EQ(srb[0x0E], 26);
    ASSERT_EQ(postedData.size(), 1u);
    EXPECT_EQ(postedData[0], data) << "the data pointer names the buffer";
    EXPECT_EQ(le32(srb + 0x13), 0u) << "no link";
    EXPECT_EQ(srb[0x17], 6);
    EXPECT_EQ(le32(srb + 0x1A), 0u) << "no post routine";
    EXPECT_EQ(0, std::memcmp(srb + 0x40, kInquiry, 6));
    EXPECT_EQ(0, std::memcmp(data + 8, "NEXA    CD-ROM", 14));

    // No data: flags 18h and length 0. A known Data Out command: flags 00h. The direction chosen
    // goes in the flags only for an opcode the table does not know, either way.
    ASSERT_EQ(ExecuteCdb(x(), 3, kTestUnitReady, 6, data, 0, kDataIn), 0x0000);
    EXPECT_EQ(srb[0x03], 0x18);
    EXPECT_EQ(le32(srb + 0x0A), 0u);
    ASSERT_EQ(ExecuteCdb(x(), 3, kWriteBuffer, 10, data, 16, kDataOut), 0x0000);
    EXPECT_EQ(srb[0x03], 0x00);
    EXPECT_EQ(srb[0x17], 10);
    EXPECT_EQ(0, std::memcmp(srb + 0x40, kWriteBuffer, 10));
    const uint8_t vendor[6] = {0xC7, 0, 0, 0, 0, 0};
    ASSERT_EQ(ExecuteCdb(x(), 3, vendor, 6, data, 8, kDataOut), 0x0000);
    EXPECT_EQ(srb[0x03], 0x10);
    ASSERT_EQ(ExecuteCdb(x(), 3, vendor, 6, data, 8, kDataIn), 0x0000);
    EXPECT_EQ(srb[0x03], 0x08);
    // Inquiry and Write Buffer both went out with flags 00h, yet arrive as In and Out. The
    // direction must therefore come from the opcode there, and from the flags for the C7h command.
    const auto seen = bus.seen();
    ASSERT_EQ(seen.size(), 5u);
    EXPECT_EQ(seen[0].request.direction, platform::DataDirection::In);
    EXPECT_EQ(seen[1].request.direction, platform::DataDirection::None);
    EXPECT_EQ(seen[2].request.direction, platform::DataDirection::Out);
    EXPECT_EQ(seen[2].request.length, 16u);
    EXPECT_EQ(seen[3].request.direction, platform::DataDirection::Out);
    EXPECT_EQ(seen[4].request.direction, platform::DataDirection::In);
}

// With host status 00h the target status becomes the low byte of the result, so 08h gives 0008h.
// Host 12h counts as success, 13h and 14h share FC00h, and 20h gives FE00h.
TEST_F(TransportTest, AspiOutcomesBecomeResultCodes) {
    start();
    TestBus& bus = useTestBus();
    bus.addTarget(0, 2);
    struct Case {
        uint8_t host, target;
        uint16_t expected;
    } cases[] = {{0x00, 0x00, 0x0000}, {0x00, 0x02, 0x0002}, {0x00, 0x08, 0x0008}, {0x12, 0x00, 0x0000},
                 {0x13, 0x00, 0xFC00}, {0x14, 0x00, 0xFC00}, {0x20, 0x00, 0xFE00}};
    for (const Case& c : cases) {
        TestBus::Reply r;
        r.hostStatus = c.host;
        r.targetStatus = c.target;
        // One reply is queued for one command, which keeps each reply with its own case.
        bus.queueReply(0, 2, r);
        EXPECT_EQ(ExecuteCdb(x(), 2, kTestUnitReady, 6, x().DataBuffer.get(), 0, kDataIn), c.expected)
            << std::hex << int(c.host) << "/" << int(c.target);
    }
    EXPECT_EQ(ExecuteCdb(x(), 4, kTestUnitReady, 6, x().DataBuffer.get(), 0, kDataIn), 0xFF00)
        << "nobody at 4";
    // Target 2 answered on adapter 0 just before, so the adapter number alone makes the difference
    // between this result and FF00h.
    x().currentAdapter = 3;
    EXPECT_EQ(ExecuteCdb(x(), 2, kTestUnitReady, 6, x().DataBuffer.get(), 0, kDataIn), 0xFE00)
        << "no adapter 3";
}

// Sense data has no fixed place: it starts where the CDB ends. With a 10-byte CDB that is 40h + 10
// = 4Ah. The 26 rising values, A0h to B9h, would show a shift by even one byte.
TEST_F(TransportTest, AspiSenseStandsBehindTheCdb) {
    start();
    TestBus& bus = useTestBus();
    TestBus::Reply r;
    r.targetStatus = 0x02;
    for (int i = 0; i < 26; ++i)
        r.sense.push_back(uint8_t(0xA0 + i));
    bus.addTarget(0, 1, r);
    EXPECT_EQ(ExecuteCdb(x(), 1, kWriteBuffer, 10, x().DataBuffer.get(), 0, kDataOut), 0x0002);
    for (int i = 0; i < 26; ++i)
        EXPECT_EQ(x().transport.ExecSrb[0x40 + 10 + i], 0xA0 + i) << i;
}

class CamTest : public WorkbenchTest {
  protected:
    // Every register set as it went to the driver and as it came back.
    void captureCalls() {
        // Replaces the interrupt 11h handler with one that records the registers and then hands
        // the call to the manager, so the commands still run.
        platform::AspiManager* manager = platform().aspi();
        platform().dos().setInterrupt(0x11, [this, manager](platform::Registers& regs) {
            sent.push_back(regs);
            const uint8_t* cdb =
                platform().dos().farMemory().resolve(platform::makeFar(regs.ds, regs.di), regs.dl());
            // Only an execute call (AH = FFh) has its CDB at DS:DI with the length in DL. In other
            // calls, such as a reset, these registers may hold leftovers. The bytes are copied
            // because the address need only be valid during the call.
            if (regs.ah() == 0xFF && cdb) cdbSeen.emplace_back(cdb, cdb + regs.dl());
            manager->camCall(regs);
            returned.push_back(regs);
        });
    }
    // The same index in both lists means the same call, before and after the driver.
    std::vector<platform::Registers> sent, returned;
    std::vector<std::vector<uint8_t>> cdbSeen;
};

TEST_F(CamTest, ExecuteRegisters) {
    start(InterfaceKind::Cam);
    captureCalls();
    uint8_t* data = x().DataBuffer.get();
    platform::FarMemory& memory = platform().dos().farMemory();
    memory.map(data, kDataBufferSize); // so that the addresses still resolve after the call
    ASSERT_EQ(ExecuteCdb(x(), 6, kInquiry, 6, data, 36, kDataIn), 0x0000);
    ASSERT_EQ(sent.size(), 1u);
    const platform::Registers& in = sent[0];
    EXPECT_EQ(in.ah(), 0xFF);
    // The target stands in bits 3 and up: 6 << 3 = 30h. Data In leaves bit 7 clear.
    EXPECT_EQ(in.al(), 0x30) << "target 6, Data In";
    EXPECT_EQ(in.cx, 36);
    EXPECT_EQ(in.dh(), 0);
    EXPECT_EQ(in.dl(), 6);
    EXPECT_EQ(in.si, 0x6A6A);
    // Compares the resolved address, not ES and BX themselves, because different segment and
    // offset pairs can name the same byte.
    EXPECT_EQ(memory.resolve(platform::makeFar(in.es, in.bx), 36), data);
    ASSERT_EQ(cdbSeen.size(), 1u);
    EXPECT_EQ(cdbSeen[0], std::vector<uint8_t>(kInquiry, kInquiry + 6));
    EXPECT_EQ(0, std::memcmp(data + 8, "TAVO    ", 8)) << "the drive's INQUIRY data";

    // Data Out sets bit 7; a length above 64 KB goes into DH.
    ExecuteCdb(x(), 6, kWriteBuffer, 10, data, 0x18000, kDataOut);
    ASSERT_EQ(sent.size(), 2u);
    // Target 6 again: 30h with bit 7 set is B0h. The length 18000h splits into DH = 01h and CX =
    // 8000h.
    EXPECT_EQ(sent[1].al(), 0xB0);
    EXPECT_EQ(sent[1].cx, 0x8000);
    EXPECT_EQ(sent[1].dh(), 0x01);
    EXPECT_EQ(sent[1].dl(), 10);
}

TEST_F(CamTest, ResetKeepsTheRegistersOfTheLastCall) {
    start(InterfaceKind::Cam);
    captureCalls();
    ExecuteCdb(x(), 3, kInquiry, 6, x().DataBuffer.get(), 36, kDataIn);
    ResetTarget(x(), 5);
    ASSERT_EQ(sent.size(), 2u);
    const platform::Registers& reset = sent[1];
    EXPECT_EQ(reset.ah(), 0xFD);
    EXPECT_EQ(reset.si, 0x6A6A);
    // Compared with the returned set, not the sent one, since the driver may change registers
    // during the call.
    EXPECT_EQ(reset.al(), returned[0].al()) << "AL as the previous call left it";
    EXPECT_EQ(reset.cx, returned[0].cx);
    EXPECT_EQ(reset.dx, returned[0].dx);
    EXPECT_EQ(reset.bx, returned[0].bx);
}

TEST_F(CamTest, SelectionTimeOutAndNoAdapters) {
    start(InterfaceKind::Cam);
    EXPECT_EQ(ExecuteCdb(x(), 5, kTestUnitReady, 6, x().DataBuffer.get(), 0, kDataIn), 0xFF00);
    char name[16];
    // Filled with a non-zero value first, so that the zeros below prove all 16 bytes were cleared.
    std::memset(name, 'x', sizeof name);
    EXPECT_EQ(InquireAdapter(x(), 0, name), 0);
    for (char c : name)
        EXPECT_EQ(c, 0);
}

TEST_F(TransportTest, ResetAndAdapterInquiryBlocks) {
    start();
    // Two adapters, with the target on the second, so a block that always named adapter 0 would
    // fail here.
    TestBus& bus = useTestBus({{"FIRST ADAPTER", 7}, {"SECOND", 7}});
    bus.addTarget(1, 4);
    x().currentAdapter = 1;
    EXPECT_EQ(ResetTarget(x(), 4), 0);
    const uint8_t* reset = x().transport.ControlSrbs;
    EXPECT_EQ(reset[0], 0x04);
    EXPECT_EQ(reset[1], 0x01);
    EXPECT_EQ(reset[2], 1);
    EXPECT_EQ(reset[8], 4);
    EXPECT_EQ(reset[9], 0);
    const auto seen = bus.seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(seen[0].isReset);
    EXPECT_EQ(seen[0].request.target, 4);

    char name[16];
    // The return value is the number of adapters, not the one asked about: adapter 0 below gives 2
    // as well.
    EXPECT_EQ(InquireAdapter(x(), 1, name), 2);
    EXPECT_EQ(std::string(name, 6), "SECOND");
    // The adapter inquiry has its own block, 40h behind the one used for the reset.
    const uint8_t* inquiry = x().transport.ControlSrbs + 0x40;
    EXPECT_EQ(inquiry[0], 0x00);
    EXPECT_EQ(inquiry[2], 1);
    EXPECT_EQ(inquiry[3], 0);
    EXPECT_EQ(InquireAdapter(x(), 0, name), 2);
    EXPECT_EQ(std::string(name, 13), "FIRST ADAPTER");
}

// Each case lets one step fail, so its message shows which of open, IOCTL and close went wrong.
// Only the IOCTL message carries the error code, as four digits: 5 prints as 0005.
TEST_F(TransportTest, OpeningTheManager) {
    start();
    struct Case {
        uint16_t open, ioctl, close;
        const char* message;
    } cases[] = {{2, 0, 0, " \nSCSIMGR$ Open Error \n"},
                 {0, 5, 0, " \nSCSIMGR$ Read IOCTL Error 0005 \n"},
                 {0, 0, 6, " \nSCSIMGR$ Close Error \n"}};
    platform::Dos::Device* device = platform().dos().device("SCSIMGR$");
    ASSERT_NE(device, nullptr);
    // A copy of the working device, put back before each case so that no error carries over into
    // the next.
    const platform::Dos::Device good = *device;
    for (const Case& c : cases) {
        *device = good;
        device->openError = c.open;
        device->ioctlError = c.ioctl;
        device->closeError = c.close;
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(OpenAspiManager(x()), 0);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.message);
    }
    *device = good;
    EXPECT_EQ(OpenAspiManager(x()), 1);
    EXPECT_EQ(x().transport.AspiEntry, platform().aspi()->entry());
    // CAM opens nothing, so a missing manager does not matter.
    device->openError = 2;
    x().interfaceKind = InterfaceKind::Cam;
    EXPECT_EQ(OpenAspiManager(x()), 1);
}

} // namespace
} // namespace xcdb::test
