/*
 * Writes a whole text to a path, in a way chosen by what stands there. For a new path or a regular
 * file the text goes to a temporary file that is renamed into place when complete, so a failed
 * write leaves the old content as it was. Pipes, character devices and the program's own standard
 * output or error are written directly. Every failure comes back as false with a message that
 * names the path as the caller gave it.
 */
#include "report/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace report {

namespace {

bool writeAll(int fd, const std::string& text) {
    // write may take only part of the text, so the loop goes on from done. A return of 0 sets no
    // errno, so one is set for the callers, which build their message from it.
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = ENOSPC;
            return false;
        }
        done += size_t(n);
    }
    return true;
}

bool fail(std::string& error, const std::string& path, const std::string& why) {
    error = "cannot write " + path + ": " + why;
    return false;
}

// A new file beside target, renamed over it once all of it is written.
bool replaceRegular(const std::string& target, const std::string& shownPath, const std::string& text, bool exists,
                    mode_t oldMode, std::string& error) {
    const size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : target.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    // In the target's own folder, because rename cannot cross file systems: "out/r.html" gives
    // "out/.r.html.XXXXXX".
    std::string temporary = (folder == "." ? std::string() : folder) + "." + name + ".XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) return fail(error, shownPath, std::strerror(errno));
    // mkstemp makes the file for its owner only, so the old file's mode is carried over.
    mode_t mode = oldMode & 07777;
    if (!exists) {
        // The mask can only be read by setting it, so it is put back at once. A mask of 022 gives
        // a new file 0644.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    bool ok = ::fchmod(fd, mode) == 0 && writeAll(fd, text);
    // Kept now, since close and unlink may change errno. A failing close counts too, as some file
    // systems report a write error only then.
    int why = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        why = errno;
    }
    if (ok && ::rename(temporary.c_str(), target.c_str()) != 0) {
        ok = false;
        why = errno;
    }
    if (!ok) {
        ::unlink(temporary.c_str());
        return fail(error, shownPath, std::strerror(why));
    }
    return true;
}

bool sameFile(const struct stat& a, int fd) {
    struct stat b {};
    return ::fstat(fd, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

} // namespace

bool WriteOutputFile(const std::string& path, const std::string& text, std::string& error) {
    struct stat link {};
    if (::lstat(path.c_str(), &link) != 0) {
        if (errno != ENOENT) return fail(error, path, std::strerror(errno));
        return replaceRegular(path, path, text, false, 0, error);
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return fail(error, path, "a link to nothing");
    // Our own standard output (named as /dev/stdout, say): written there, after what is already
    // written to it, whatever it is.
    for (int fd : {STDOUT_FILENO, STDERR_FILENO}) {
        // Comes before the test for a regular file: output redirected to a file would otherwise be
        // replaced by the rename, losing what was printed. The flush puts buffered text ahead of
        // this one, which goes past stdio.
        if (!sameFile(st, fd)) continue;
        std::fflush(fd == STDOUT_FILENO ? stdout : stderr);
        return writeAll(fd, text) ? true : fail(error, path, std::strerror(errno));
    }
    if (S_ISREG(st.st_mode)) {
        if (!S_ISLNK(link.st_mode)) return replaceRegular(path, path, text, true, st.st_mode, error);
        // The link stays; the file it points at is replaced.
        char resolved[PATH_MAX];
        if (::realpath(path.c_str(), resolved) == nullptr) return fail(error, path, std::strerror(errno));
        return replaceRegular(resolved, path, text, true, st.st_mode, error);
    }
    if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)) {
        // O_NOCTTY keeps a terminal opened here from becoming the controlling one.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) return fail(error, path, std::strerror(errno));
        bool ok = writeAll(fd, text);
        int why = errno;
        if (::close(fd) != 0 && ok) {
            ok = false;
            why = errno;
        }
        return ok ? true : fail(error, path, std::strerror(why));
    }
    return fail(error, path, S_ISDIR(st.st_mode) ? "a folder" : "not a regular file, a pipe or a terminal");
}

} // namespace report
