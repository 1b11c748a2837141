// One process at a time drives an adapter: a second master on the same segment would
// reset the first one's slaves in its bring-up. The lock is the system's, so it goes with
// a holder that dies: a file lock on Linux (flock, in the temporary folder, one file per
// adapter and network namespace, removed by the holder as it lets go), a named mutex on
// Windows. One home per platform (adapter_lock_posix.cpp, adapter_lock_windows.cpp).
#pragma once

#include <memory>
#include <string>

namespace k7 {

class AdapterLock {
  public:
    virtual ~AdapterLock() = default;
};

// Takes the lock of `adapter` for this process, without waiting. Throws
// std::runtime_error with in_use_text() when another process holds it; a lock that cannot
// be made at all (no temporary folder, say) is no reason to refuse the open, and gives an
// empty lock.
std::unique_ptr<AdapterLock> lock_adapter(const std::string& adapter);

// "EtherCAT adapter <name> is in use by process <pid> (<program>)", or "... by another
// process" when the holder cannot be told.
std::string in_use_text(const std::string& adapter, long pid, const std::string& program);

// A safe name for the adapter in a file or object name: letters, digits, '.' and '-'
// kept, every other byte ('_' too) as _XX (its hex value), so two names never meet.
std::string lock_name_part(const std::string& adapter);

}  // namespace k7
