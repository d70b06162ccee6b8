/*
 * Provides DOS-style file, device, console, far-call and interrupt services on top of POSIX calls.
 * A program holds small integer handles, which lead through files_ to a descriptor or to a device
 * name. The name is looked up again for IOCTL reads and on closing, so a device can be replaced or
 * removed while it is open. File calls return a DOS error code and pass results back by reference,
 * whereas far entries and interrupts are functions registered beforehand and called directly.
 */
#include "platform/dos/dos.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// Device names a program may try to open; opening one that is not installed fails as DOS did
// (file not found), whatever lies in the current directory under that name.
constexpr std::string_view kReservedDevices[] = {"SCSIMGR$"};

// Code segment of the registered far entries, clear of the data the far memory maps.
constexpr uint16_t kEntrySegment = 0xF800;
constexpr uint16_t kEntryStep = 0x10;
constexpr uint8_t kExtendedKeyPrefix = 0x00;

// The cast to unsigned char matters: toupper() is undefined for negative values, which a plain
// char above 0x7F can be.
std::string upper(const std::string& name) {
    std::string out = name;
    for (char& c : out)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

bool isReservedDevice(const std::string& upperName) {
    return std::find(std::begin(kReservedDevices), std::end(kReservedDevices), upperName) !=
           std::end(kReservedDevices);
}

// ENOENT does not tell a missing file from a missing directory, so the part before the last slash
// is checked. For "a/b/x" that is "a/b"; a name without a slash, or directly under the root, has a
// parent that is taken to exist.
bool parentMissing(const std::string& name) {
    auto slash = name.find_last_of('/');
    if (slash == std::string::npos || slash == 0) return false;
    struct stat st {};
    return ::stat(name.substr(0, slash).c_str(), &st) != 0 || !S_ISDIR(st.st_mode);
}

// Folds the errno of a failed open into the few codes DOS programs know; whatever is not listed
// becomes InvalidAccess.
uint16_t dosErrorOfOpen(int err, const std::string& name) {
    switch (err) {
    case ENOENT:
        return parentMissing(name) ? dos_error::PathNotFound : dos_error::FileNotFound;
    case ENOTDIR:
        return dos_error::PathNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY:
    case EEXIST:
        return dos_error::AccessDenied;
    case EMFILE:
    case ENFILE:
        return dos_error::TooManyOpenFiles;
    default:
        return dos_error::InvalidAccess;
    }
}

// Continues after partial writes and interrupting signals. An error ends it without a report, and
// write() counts the output as done either way.
void writeAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        data += n;
        size -= size_t(n);
    }
}

} // namespace

// Owned by files_ through a raw pointer, from open() or the constructor until close() or the
// destructor deletes it.
struct Dos::OpenFile {
    int fd = -1;        // -1 for a device
    std::string device; // upper-case device name
    bool readable = false, writable = false;
};

Dos::Dos() {
    files_[kStdin] = new OpenFile{STDIN_FILENO, {}, true, false};
    files_[kStdout] = new OpenFile{STDOUT_FILENO, {}, false, true};
    files_[kStderr] = new OpenFile{STDERR_FILENO, {}, false, true};
}

Dos::~Dos() {
    for (auto& [handle, file] : files_) {
        // The three standard descriptors belong to the process, so only their entries are freed.
        if (handle > kStderr && file->fd >= 0) ::close(file->fd);
        delete file;
    }
}

// Gives the lowest unused handle above the standard ones, or -1 when the table is full. A closed
// standard handle is therefore not given out again.
int Dos::freeHandle() const {
    for (int h = kStderr + 1; h < kMaxHandles; ++h)
        if (!files_.count(h)) return h;
    return -1;
}

// Devices are searched before the file system, so an installed device hides a file of the same
// name. The device's own openError is reported ahead of a full handle table. On every failure the
// handle stays -1 and no entry is made.
uint16_t Dos::open(const std::string& name, OpenMode mode, int& handle) {
    handle = -1;
    int h = freeHandle();
    std::string key = upper(name);
    auto dev = devices_.find(key);
    if (dev != devices_.end()) {
        if (dev->second.openError) return dev->second.openError;
        if (h < 0) return dos_error::TooManyOpenFiles;
        files_[h] = new OpenFile{-1, key, true, true};
        handle = h;
        return dos_error::None;
    }
    if (isReservedDevice(key)) return dos_error::FileNotFound;
    if (name.empty()) return dos_error::FileNotFound;
    if (h < 0) return dos_error::TooManyOpenFiles;

    int flags = O_CLOEXEC;
    bool readable = false, writable = false;
    switch (mode) {
    case OpenMode::Read:
        flags |= O_RDONLY;
        readable = true;
        break;
    case OpenMode::Write:
        flags |= O_WRONLY;
        writable = true;
        break;
    case OpenMode::ReadWrite:
        flags |= O_RDWR;
        readable = writable = true;
        break;
    case OpenMode::Append:
        flags |= O_WRONLY | O_CREAT | O_APPEND;
        writable = true;
        break;
    case OpenMode::Create:
        flags |= O_RDWR | O_CREAT | O_TRUNC;
        readable = writable = true;
        break;
    }
    int fd = ::open(name.c_str(), flags, 0666);
    if (fd < 0) return dosErrorOfOpen(errno, name);
    struct stat st {};
    // POSIX lets a directory be opened for reading, so this case gets past the open and must be
    // refused here.
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        return dos_error::AccessDenied;
    }
    files_[h] = new OpenFile{fd, {}, readable, writable};
    handle = h;
    return dos_error::None;
}

// Repeats short reads until count is met or the file ends, so done below count with no error means
// end of file, except on standard input. After a ReadFault, done still holds the bytes read before
// it.
uint16_t Dos::read(int handle, void* buffer, uint32_t count, uint32_t& done) {
    done = 0;
    auto it = files_.find(handle);
    if (it == files_.end()) return dos_error::InvalidHandle;
    OpenFile& f = *it->second;
    if (!f.readable) return dos_error::AccessDenied;
    if (f.fd < 0) return dos_error::None; // a device read gives nothing; its data comes by IOCTL
    auto* out = static_cast<uint8_t*>(buffer);
    while (done < count) {
        ssize_t n = ::read(f.fd, out + done, count - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return dos_error::ReadFault;
        if (n == 0) break;
        done += uint32_t(n);
        if (f.fd == STDIN_FILENO) break; // console reads end with the line
    }
    return dos_error::None;
}

// A full disk is not an error here: the caller finds it by comparing done with count. Asking for
// 1000 bytes with room for 600 gives None and done = 600.
uint16_t Dos::write(int handle, const void* buffer, uint32_t count, uint32_t& done) {
    done = 0;
    auto it = files_.find(handle);
    if (it == files_.end()) return dos_error::InvalidHandle;
    OpenFile& f = *it->second;
    if (!f.writable) return dos_error::AccessDenied;
    if (f.fd < 0) {
        done = count; // devices swallow what is written
        return dos_error::None;
    }
    // Chosen by handle, so output goes to the sink when one is set and to the process's descriptor
    // otherwise. Both count as fully written.
    if (handle == kStdout || handle == kStderr) {
        if (stdSink_)
            stdSink_(handle, static_cast<const char*>(buffer), count);
        else
            writeAll(f.fd, static_cast<const char*>(buffer), count);
        done = count;
        return dos_error::None;
    }
    const auto* in = static_cast<const uint8_t*>(buffer);
    while (done < count) {
        ssize_t n = ::write(f.fd, in + done, count - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno == ENOSPC ? dos_error::None : dos_error::WriteFault; // disk full: short count
        if (n == 0) break;
        done += uint32_t(n);
    }
    return dos_error::None;
}

// A device with a closeError refuses to close: the handle stays valid and keeps its slot. If the
// device has been removed meanwhile, the handle closes normally. Closing a standard handle forgets
// the entry but leaves the descriptor open.
uint16_t Dos::close(int handle) {
    auto it = files_.find(handle);
    if (it == files_.end()) return dos_error::InvalidHandle;
    OpenFile* f = it->second;
    if (f->fd < 0) {
        auto dev = devices_.find(f->device);
        if (dev != devices_.end() && dev->second.closeError) return dev->second.closeError;
    } else if (handle > kStderr) {
        ::close(f->fd);
    }
    delete f;
    files_.erase(it);
    return dos_error::None;
}

uint16_t Dos::fileLength(int handle, uint32_t& length) {
    length = 0;
    auto it = files_.find(handle);
    if (it == files_.end()) return dos_error::InvalidHandle;
    if (it->second->fd < 0) return dos_error::None;
    struct stat st {};
    if (::fstat(it->second->fd, &st) != 0) return dos_error::InvalidHandle;
    // Lengths that do not fit 32 bits are capped: a 5 GiB file reports 4294967295 rather than a
    // wrapped 1073741824.
    length = uint32_t(std::min<off_t>(st.st_size, UINT32_MAX));
    return dos_error::None;
}

// Each call copies from the start of ioctlData, as no position is kept: with 10 bytes of data, a
// count of 4 gives the first 4 every time. The buffer must have room for the smaller of count and
// the data size.
uint16_t Dos::ioctlRead(int handle, void* buffer, uint32_t count, uint32_t& done) {
    done = 0;
    auto it = files_.find(handle);
    if (it == files_.end()) return dos_error::InvalidHandle;
    if (it->second->fd >= 0) return dos_error::InvalidFunction; // not a character device
    auto dev = devices_.find(it->second->device);
    if (dev == devices_.end()) return dos_error::InvalidHandle; // removed while open
    if (dev->second.ioctlError) return dev->second.ioctlError;
    const std::string& data = dev->second.ioctlData;
    done = uint32_t(std::min<size_t>(count, data.size()));
    std::memcpy(buffer, data.data(), done);
    return dos_error::None;
}

// Installing under an existing name replaces that device, also for handles already open on it.
void Dos::installDevice(const std::string& name, Device device) {
    devices_[upper(name)] = std::move(device);
}

void Dos::removeDevice(const std::string& name) {
    devices_.erase(upper(name));
}

// The pointer leads into devices_ and must not be used once that device is removed.
Dos::Device* Dos::device(const std::string& name) {
    auto it = devices_.find(upper(name));
    return it == devices_.end() ? nullptr : &it->second;
}

void Dos::setConsoleInput(std::function<uint16_t()> readKey, std::function<bool()> keyWaiting) {
    readKey_ = std::move(readKey);
    keyWaiting_ = std::move(keyWaiting);
}

// An extended key takes two calls: key 0x3B00 returns 0x00 first and keeps 0x3B in pendingScan_,
// which the next call returns without asking for a key. Without a readKey function, bytes come
// straight from standard input.
uint8_t Dos::consoleReadNoEcho() {
    if (pendingScan_ >= 0) {
        auto scan = uint8_t(pendingScan_);
        pendingScan_ = -1;
        return scan;
    }
    if (readKey_) {
        uint16_t key = readKey_();
        uint8_t ch = uint8_t(key);
        if (ch == kExtendedKeyPrefix) pendingScan_ = key >> 8;
        return ch;
    }
    unsigned char c = 0;
    while (true) {
        ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        return n == 1 ? c : 0x1A; // end of input reads as Ctrl-Z
    }
}

// A kept scan code counts as ready, so a program that polls before reading gets the second half of
// an extended key. Without a keyWaiting function there is otherwise never a key.
bool Dos::consoleInputReady() {
    if (pendingScan_ >= 0) return true;
    return keyWaiting_ ? keyWaiting_() : false;
}

void Dos::setStandardOutput(std::function<void(int, const char*, size_t)> sink) {
    stdSink_ = std::move(sink);
}

// The address serves only as a key for callFar(); it must be passed back unchanged to reach the
// function.
FarPtr Dos::registerEntry(std::function<void(FarPtr)> entry) {
    FarPtr address = makeFar(kEntrySegment, nextEntryOffset_);
    nextEntryOffset_ = uint16_t(nextEntryOffset_ + kEntryStep);
    entries_[address] = std::move(entry);
    return address;
}

// Runs the entry on the calling thread before returning; false means nothing is registered at that
// address.
bool Dos::callFar(FarPtr entry, FarPtr argument) {
    auto it = entries_.find(entry);
    if (it == entries_.end()) return false;
    it->second(argument);
    return true;
}

// An empty function removes the handler, so int86() never finds one it cannot call.
void Dos::setInterrupt(uint8_t number, std::function<void(Registers&)> handler) {
    if (handler)
        interrupts_[number] = std::move(handler);
    else
        interrupts_.erase(number);
}

// Without a handler only the carry flag is set, the usual DOS sign of failure, and the other
// registers stay as they were. With one, carry is left to the handler.
void Dos::int86(uint8_t number, Registers& regs) {
    auto it = interrupts_.find(number);
    if (it == interrupts_.end()) {
        regs.carry = true;
        return;
    }
    it->second(regs);
}

} // namespace platform
