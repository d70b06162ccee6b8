/*
 * Exercises checkResetNode, openResetNode and parseScsiAddress against an in-memory probe, so no
 * real device or sysfs is touched. The probe starts out describing one consistent drive at
 * 2:0:6:0, and tests then alter single fields to break that agreement. An empty text from
 * checkResetNode means the node is accepted; otherwise the text is the reason for refusal, which
 * the tests compare in whole or in part.
 */
#include "platform/reset/reset_check.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <map>
#include <sys/sysmacros.h>

namespace platform {
namespace {

// One node and the sysfs entries of the device behind it, as the kernel shows them.
class FakeProbe : public ResetProbe {
  public:
    struct stat st {};
    int openError = 0;
    // Stays -1 until open() runs. -1 & O_ACCMODE is 3, not O_RDWR (2), so a check of the access
    // mode also proves that open() was called.
    int openedFlags = -1;
    int mode = O_RDWR;
    sg_scsi_id id{};
    int idError = 0;
    std::map<std::string, std::string> texts, links;

    FakeProbe() {
        st.st_mode = S_IFCHR | 0660;
        // The sysfs keys below spell the same major and minor, 21:3, so the number and the keys
        // must change together.
        st.st_rdev = makedev(21, 3);
        // The node's own answer and the sysfs link name are separate sources for one address; both
        // must say 2:0:6:0 for the baseline to pass.
        id.host_no = 2, id.channel = 0, id.scsi_id = 6, id.lun = 0;
        links["dev/char/21:3/device"] = "2:0:6:0";
        texts["dev/char/21:3/device/vendor"] = "TAVO";
        texts["dev/char/21:3/device/model"] = "CD-R KRZ47R";
    }
    int open(const std::string&, int flags) override {
        openedFlags = flags;
        // Failures come back as a negative errno, success as descriptor 5, which openResetNode is
        // expected to hand on.
        return openError ? -openError : 5;
    }
    int fstat(int, struct stat& out) override {
        out = st;
        return 0;
    }
    int accessMode(int) override { return mode; }
    int scsiId(int, sg_scsi_id& out) override {
        out = id;
        return -idError;
    }
    // An absent entry reads as an empty string; count() comes first because operator[] would
    // insert the missing path.
    std::string sysfsText(const std::string& path) override { return texts.count(path) ? texts[path] : ""; }
    std::string sysfsLinkName(const std::string& path) override { return links.count(path) ? links[path] : ""; }
};

TEST(ResetCheck, AKrz47rNodeOpenForWritingAtItsAddressIsReset) {
    FakeProbe probe;
    const ScsiAddress expected{2, 0, 6, 0};
    EXPECT_EQ(checkResetNode(probe, 5, &expected), "");
    // A null address drops only the comparison with the caller's; the other checks still apply, as
    // the cases below show.
    EXPECT_EQ(checkResetNode(probe, 5, nullptr), "");
}

TEST(ResetCheck, EachMisuseIsRefusedWithItsReason) {
    struct Case {
        const char* name;
        std::function<void(FakeProbe&)> change;
        const char* reason;
    };
    const Case cases[] = {
        {"a disk", [](FakeProbe& p) { p.texts["dev/char/21:3/device/model"] = "QEMU HARDDISK"; }, "not a KRZ47R"},
        {"another maker's drive", [](FakeProbe& p) { p.texts["dev/char/21:3/device/vendor"] = "QEMU"; },
         "not a KRZ47R (the device is QEMU CD-R KRZ47R)"},
        {"a node open read only", [](FakeProbe& p) { p.mode = O_RDONLY; }, "not open for reading and writing"},
        {"a block device", [](FakeProbe& p) { p.st.st_mode = S_IFBLK | 0660; }, "not a SCSI generic device"},
        {"another character device", [](FakeProbe& p) { p.st.st_rdev = makedev(5, 0); }, "not a SCSI generic device"},
        {"a plain file", [](FakeProbe& p) { p.st.st_mode = S_IFREG | 0644; }, "not a SCSI generic device"},
        {"a node sysfs does not know", [](FakeProbe& p) { p.links.clear(); }, "no such SCSI device"},
        {"renumbered: sysfs has the minor elsewhere", [](FakeProbe& p) { p.links["dev/char/21:3/device"] = "2:0:5:0"; },
         "renumbered: the node is at 2:0:6:0, sysfs has it at 2:0:5:0"},
        {"a detached device", [](FakeProbe& p) { p.idError = ENODEV; }, "no SCSI address"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh probe per case keeps one change from leaking into the next.
        FakeProbe probe;
        c.change(probe);
        const std::string why = checkResetNode(probe, 5, nullptr);
        EXPECT_NE(why.find(c.reason), std::string::npos) << why;
    }
}

TEST(ResetCheck, ANodeNotAtTheCallersAddressIsRefused) {
    FakeProbe probe;
    // The node and sysfs agree on ID 6 here, so only the caller's ID 5 can cause the refusal.
    const ScsiAddress expected{2, 0, 5, 0};
    EXPECT_EQ(checkResetNode(probe, 5, &expected), "renumbered: the node is at 2:0:6:0, not at 2:0:5:0");
}

TEST(ResetCheck, TheNodeIsOpenedReadWriteWithoutFollowingALink) {
    FakeProbe probe;
    std::string why;
    EXPECT_EQ(openResetNode(probe, "/dev/sg3", why), 5);
    // Access modes are values, not separate bits (O_RDONLY is 0), so they are masked and compared.
    EXPECT_EQ(probe.openedFlags & O_ACCMODE, O_RDWR);
    EXPECT_TRUE(probe.openedFlags & O_NOFOLLOW);
    EXPECT_TRUE(probe.openedFlags & O_NOCTTY);
    // ELOOP is what open() reports for a symbolic link under O_NOFOLLOW.
    probe.openError = ELOOP;
    EXPECT_EQ(openResetNode(probe, "/dev/krz", why), -1);
    EXPECT_NE(why.find("symbolic link"), std::string::npos);
    probe.openError = EACCES;
    EXPECT_EQ(openResetNode(probe, "/dev/sg3", why), -1);
    EXPECT_NE(why.find("may not open it for reading and writing"), std::string::npos);
}

TEST(ResetCheck, AddressesAreReadAsSysfsWritesThem) {
    ScsiAddress a;
    EXPECT_TRUE(parseScsiAddress("10:2:6:0", a));
    EXPECT_EQ(a, (ScsiAddress{10, 2, 6, 0}));
    for (const char* bad : {"", "1:2:3", "1:2:3:4x", "1:2:-3:4", "a:b:c:d", "1:2:3:4:5"})
        EXPECT_FALSE(parseScsiAddress(bad, a)) << bad;
}

} // namespace
} // namespace platform
