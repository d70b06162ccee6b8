#pragma once
// The DOS services the programs use: file handles with DOS error codes, character devices
// (SCSIMGR$ with its IOCTL read of the manager's entry), far calls to a registered entry, software
// interrupts with a register set, and far memory. Ordinary files go through the C library; what
// needs DOS semantics (error codes the programs print with %04x, devices) goes through here.
// Handle I/O is untranslated, as the DOS handle functions are; text translation is the caller's.
#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "platform/dos/far_memory.h"

namespace platform {

namespace dos_error {
inline constexpr uint16_t None = 0x0000;
inline constexpr uint16_t InvalidFunction = 0x0001;
inline constexpr uint16_t FileNotFound = 0x0002;
inline constexpr uint16_t PathNotFound = 0x0003;
inline constexpr uint16_t TooManyOpenFiles = 0x0004;
inline constexpr uint16_t AccessDenied = 0x0005;
inline constexpr uint16_t InvalidHandle = 0x0006;
inline constexpr uint16_t InvalidAccess = 0x000C;
inline constexpr uint16_t InvalidData = 0x000D;
inline constexpr uint16_t WriteFault = 0x001D;
inline constexpr uint16_t ReadFault = 0x001E;
} // namespace dos_error

// Read: existing file, read only. Write / ReadWrite: existing file, position 0, not truncated.
// Append: created when missing, every write at the end. Create: created or truncated, read/write.
enum class OpenMode : uint8_t { Read, Write, ReadWrite, Append, Create };

// Register set of an int86x call (CAM register call of XCDB and the like).
struct Registers {
    uint16_t ax = 0, bx = 0, cx = 0, dx = 0, si = 0, di = 0, es = 0, ds = 0;
    bool carry = false;
    uint8_t al() const { return uint8_t(ax); }
    uint8_t ah() const { return uint8_t(ax >> 8); }
    uint8_t dl() const { return uint8_t(dx); }
    uint8_t dh() const { return uint8_t(dx >> 8); }
    uint8_t cl() const { return uint8_t(cx); }
    uint8_t ch() const { return uint8_t(cx >> 8); }
    void setAl(uint8_t v) { ax = uint16_t((ax & 0xFF00) | v); }
    void setAh(uint8_t v) { ax = uint16_t((ax & 0x00FF) | (v << 8)); }
};

class Dos {
  public:
    // Standard handles, open from the start.
    static constexpr int kStdin = 0, kStdout = 1, kStderr = 2;
    // Handles a program can hold at once, the standard ones included (FILES=20).
    static constexpr int kMaxHandles = 20;

    Dos();
    ~Dos();
    Dos(const Dos&) = delete;
    Dos& operator=(const Dos&) = delete;

    // Handles as DOS gives them; every call returns 0 or a DOS error code.
    uint16_t open(const std::string& name, OpenMode mode, int& handle);
    uint16_t read(int handle, void* buffer, uint32_t count, uint32_t& done);
    uint16_t write(int handle, const void* buffer, uint32_t count, uint32_t& done);
    uint16_t close(int handle);
    uint16_t fileLength(int handle, uint32_t& length);
    // IOCTL function 2 (read from a character device).
    uint16_t ioctlRead(int handle, void* buffer, uint32_t count, uint32_t& done);

    // Character devices by name (case-insensitive, as DOS had them). The IOCTL read of the device
    // gives `ioctlData`. An installed device can be made to fail one of its three steps for tests.
    struct Device {
        std::string ioctlData;
        uint16_t openError = 0, ioctlError = 0, closeError = 0;
    };
    void installDevice(const std::string& name, Device device);
    void removeDevice(const std::string& name);
    // The device as installed, or nullptr (tests set its failures through it).
    Device* device(const std::string& name);

    // Console input without echo (int 21h AH=07h/08h): a key's character code; a key without one
    // gives 0 first and its scan code on the next call. consoleInputReady is AH=0Bh.
    void setConsoleInput(std::function<uint16_t()> readKey, std::function<bool()> keyWaiting);
    uint8_t consoleReadNoEcho();
    bool consoleInputReady();

    // Where handles 1 and 2 go; default the process's standard output and standard error.
    void setStandardOutput(std::function<void(int handle, const char* data, size_t size)> sink);

    // Far calls: a registered entry gets an address of its own; calling it runs the function with
    // the one far argument it was called with.
    FarPtr registerEntry(std::function<void(FarPtr)> entry);
    // Returns false when nothing is registered at that address.
    bool callFar(FarPtr entry, FarPtr argument);

    // Software interrupts. An unhandled interrupt leaves the registers and sets carry.
    void setInterrupt(uint8_t number, std::function<void(Registers&)> handler);
    void int86(uint8_t number, Registers& regs);

    FarMemory& farMemory() { return far_; }

  private:
    struct OpenFile;
    int freeHandle() const;
    std::map<int, OpenFile*> files_;
    std::map<std::string, Device> devices_;
    std::map<FarPtr, std::function<void(FarPtr)>> entries_;
    std::map<uint8_t, std::function<void(Registers&)>> interrupts_;
    std::function<uint16_t()> readKey_;
    std::function<bool()> keyWaiting_;
    std::function<void(int, const char*, size_t)> stdSink_;
    int pendingScan_ = -1;
    uint16_t nextEntryOffset_ = 0x0100;
    FarMemory far_;
};

} // namespace platform
