#include <windows.h>

#include <stdexcept>
#include <string>

#include "adapter_lock.h"

namespace k7 {
namespace {

// What the holder publishes beside its mutex: its process id and program name.
struct holder_record {
    DWORD pid;
    char program[248];
};

class MutexLock final : public AdapterLock {
  public:
    MutexLock(HANDLE mutex, HANDLE holder) : mutex_(mutex), holder_(holder) {}
    ~MutexLock() override {
        CloseHandle(mutex_);
        if (holder_ != nullptr) {
            CloseHandle(holder_);
        }
    }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

  private:
    HANDLE mutex_;
    HANDLE holder_;
};

std::string program_name() {
    char path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string name(path, length);
    const std::size_t slash = name.find_last_of("\\/");
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

std::string holder_text(const std::string& holder_name, const std::string& adapter) {
    HANDLE mapping = OpenFileMappingA(FILE_MAP_READ, FALSE, holder_name.c_str());
    long pid = 0;
    std::string program;
    if (mapping != nullptr) {
        if (const auto* record = static_cast<const holder_record*>(
                MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, sizeof(holder_record)))) {
            pid = static_cast<long>(record->pid);
            program.assign(record->program, strnlen(record->program, sizeof record->program));
            UnmapViewOfFile(record);
        }
        CloseHandle(mapping);
    }
    return in_use_text(adapter, pid, program);
}

}  // namespace

std::unique_ptr<AdapterLock> lock_adapter(const std::string& adapter) {
    const std::string base = "Local\\mxk7-adapter-" + lock_name_part(adapter);
    // The mutex exists while its holder's handle is open, and the system closes that with
    // a holder that dies. Its existence is the lock, not its ownership, which a thread
    // holds and only that thread could give back: the last handle may close on another.
    HANDLE mutex = CreateMutexA(nullptr, FALSE, base.c_str());
    if (mutex == nullptr) {
        return std::make_unique<AdapterLock>();
    }
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(mutex);
        throw std::runtime_error(holder_text(base + "-holder", adapter));
    }
    HANDLE holder = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                       sizeof(holder_record), (base + "-holder").c_str());
    if (holder != nullptr) {
        if (auto* record = static_cast<holder_record*>(
                MapViewOfFile(holder, FILE_MAP_WRITE, 0, 0, sizeof(holder_record)))) {
            record->pid = GetCurrentProcessId();
            const std::string program = program_name();
            const std::size_t n = program.size() < sizeof record->program - 1
                                      ? program.size()
                                      : sizeof record->program - 1;
            program.copy(record->program, n);
            record->program[n] = '\0';
            UnmapViewOfFile(record);
        }
    }
    return std::make_unique<MutexLock>(mutex, holder);
}

}  // namespace k7
