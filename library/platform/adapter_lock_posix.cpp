#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <utility>

#include "adapter_lock.h"

namespace k7 {
namespace {

class FileLock final : public AdapterLock {
  public:
    FileLock(int fd, std::string path, bool removable)
        : fd_(fd), path_(std::move(path)), removable_(removable) {}
    ~FileLock() override {
        // Removed while still locked, so no later opener can take the lock on this file
        // once it is gone from the folder (lock_adapter checks it took the named one).
        if (removable_) {
            unlink(path_.c_str());
        }
        close(fd_);
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

  private:
    int fd_;
    std::string path_;
    bool removable_;
};

// True while `fd` is still the file that `path` names: a holder removes the file as it
// lets go, and one opened just before that is no lock of the adapter's any more.
bool still_named(int fd, const std::string& path) {
    struct stat opened {};
    struct stat named {};
    return fstat(fd, &opened) == 0 && lstat(path.c_str(), &named) == 0 &&
           opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

// The adapter's name is the same in every network namespace; the lock is per namespace.
std::string namespace_id() {
    struct stat info {};
    if (stat("/proc/self/ns/net", &info) != 0) {
        return "0";
    }
    return std::to_string(static_cast<unsigned long long>(info.st_ino));
}

std::string program_name() {
    std::ifstream comm("/proc/self/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

// The holder a lock file names, when that process still exists (a holder that could not
// write its name leaves an earlier holder's there).
std::string holder_text(int fd, const std::string& adapter) {
    char content[256] = {};
    const ssize_t got = pread(fd, content, sizeof content - 1, 0);
    long pid = 0;
    std::string program;
    if (got > 0) {
        char* end = nullptr;
        pid = std::strtol(content, &end, 10);
        if (end != nullptr && *end == ' ') {
            program.assign(end + 1);
            const std::size_t line_end = program.find('\n');
            if (line_end != std::string::npos) {
                program.erase(line_end);
            }
        }
    }
    if (pid > 0 && access(("/proc/" + std::to_string(pid)).c_str(), F_OK) != 0) {
        pid = 0;
    }
    return in_use_text(adapter, pid, program);
}

}  // namespace

std::unique_ptr<AdapterLock> lock_adapter(const std::string& adapter) {
    const char* folder = std::getenv("TMPDIR");
    const std::string path = std::string(folder != nullptr && folder[0] == '/' ? folder : "/tmp") +
                             "/mxk7-adapter-" + namespace_id() + "-" + lock_name_part(adapter) +
                             ".lock";
    // A holder that let go removed its file; an open that met that file just before goes
    // again, and a few rounds settle any race.
    constexpr int attempts = 4;
    for (int attempt = 1;; ++attempt) {
        // Never through a link someone else planted in the shared folder.
        int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
        const bool writable = fd >= 0;
        if (fd < 0) {
            // Made by another user: a lock needs no write access.
            fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        }
        if (fd < 0) {
            return std::make_unique<AdapterLock>();
        }
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int why = errno;
            const std::string text = holder_text(fd, adapter);
            close(fd);
            if (why == EWOULDBLOCK) {
                throw std::runtime_error(text);
            }
            return std::make_unique<AdapterLock>();
        }
        if (!still_named(fd, path)) {
            close(fd);
            if (attempt < attempts) {
                continue;
            }
            return std::make_unique<AdapterLock>();
        }
        if (writable) {
            const std::string holder =
                std::to_string(static_cast<long>(getpid())) + " " + program_name() + "\n";
            if (ftruncate(fd, 0) == 0) {
                const ssize_t written = pwrite(fd, holder.data(), holder.size(), 0);
                (void)written;  // a holder unnamed is still the holder
            }
        }
        // A file of another user's stays: the sticky folder keeps it from being removed.
        return std::make_unique<FileLock>(fd, path, writable);
    }
}

}  // namespace k7
