#pragma once
// The program's rights. At start-up it takes what needs rights (the fixture card's ports), then
// gives up everything else before it touches anything a user names.
//
// Capabilities belong to a thread: raise them on the thread that makes the call, and start no
// thread before the drop (a thread starts with its creator's rights).

namespace platform {

// Gives up, for good, every right the program does not need: back to the user who started it (a
// set-user-ID start: the real ids and the caller's own groups, kept as they are; sudo: the ids
// sudo records and that user's groups), no capability left but CAP_SYS_RAWIO in the permitted set
// when keepRawIo and it was there; a program it starts can gain no more than the reset helper's
// CAP_SYS_ADMIN and CAP_SYS_RAWIO through file capabilities. A plain root run keeps its rights.
// Call it while the program has one thread. A step that fails ends the program.
void dropPrivileges(bool keepRawIo);

// CAP_SYS_RAWIO is in the calling thread's permitted set, so a RawIoScope can raise it.
bool rawIoPermitted();

// Raises CAP_SYS_RAWIO into the calling thread's effective set for the life of the scope when it is
// permitted, and puts the effective set back as it was on leaving. Raising changes the thread's
// credentials: the SG driver then refuses read() and write() on every node opened before (only a
// node opened afterwards works), so raise it only before such nodes are opened.
class RawIoScope {
  public:
    RawIoScope();
    ~RawIoScope();
    RawIoScope(const RawIoScope&) = delete;
    RawIoScope& operator=(const RawIoScope&) = delete;
    // CAP_SYS_RAWIO is effective inside the scope (raised here, or already effective before).
    bool raised() const { return raised_; }

  private:
    bool raised_ = false;
    bool lowerOnExit_ = false;
};

} // namespace platform
