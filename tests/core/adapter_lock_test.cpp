// The per-adapter process lock on POSIX: a file lock in the temporary folder that names
// its holder, refuses a second holder, and leaves no file behind once let go.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/adapter_lock.h"
#include "temp_directory.h"

namespace {

// Checks the lock through what it leaves on disk. Each test runs with TMPDIR pointing at its own
// fresh folder, so any entry found there counts as a lock file, and the old value comes back
// afterwards. The tests take and reset locks within one process, so a refusal here needs no second
// process.
class AdapterLockFile : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* old = std::getenv("TMPDIR");
        // Copied into a string because the setenv below may invalidate the pointer getenv
        // returned; nullopt records that the variable was unset, which differs from empty.
        saved_ = old != nullptr ? std::optional<std::string>(old) : std::nullopt;
        setenv("TMPDIR", folder_.path().c_str(), 1);
    }
    void TearDown() override {
        if (saved_) {
            setenv("TMPDIR", saved_->c_str(), 1);
        } else {
            unsetenv("TMPDIR");
        }
    }

    std::vector<std::filesystem::path> lock_files() const {
        std::vector<std::filesystem::path> found;
        for (const auto& entry : std::filesystem::directory_iterator(folder_.path())) {
            found.push_back(entry.path());
        }
        return found;
    }

    testsupport::TempDirectory folder_{"mxk7-adapter-lock-test"};
    std::optional<std::string> saved_;
};

TEST_F(AdapterLockFile, NamesItsHolderRefusesASecondAndIsRemovedWhenLetGo) {
    // The slash must not become a subfolder: lock_files() does not recurse, and its one entry is
    // read as a file.
    const std::string adapter = "k7 test/0";
    auto held = k7::lock_adapter(adapter);
    ASSERT_EQ(lock_files().size(), 1u);
    std::ifstream named(lock_files()[0]);
    std::string pid;
    named >> pid;
    EXPECT_EQ(pid, std::to_string(getpid()));

    try {
        k7::lock_adapter(adapter);
        FAIL() << "a second holder of the same adapter was let in";
    } catch (const std::runtime_error& refused) {
        // rfind with position 0 matches only at the start, so wording after the pid is left open.
        EXPECT_EQ(std::string(refused.what())
                      .rfind("EtherCAT adapter " + adapter + " is in use by process " + pid, 0),
                  0u)
            << refused.what();
    }
    auto other = k7::lock_adapter("k7 test/1");  // another adapter is another lock
    EXPECT_EQ(lock_files().size(), 2u);

    held.reset();
    other.reset();
    EXPECT_TRUE(lock_files().empty());
    auto again = k7::lock_adapter(adapter);
    EXPECT_EQ(lock_files().size(), 1u);
}

TEST_F(AdapterLockFile, AFileLeftByAHolderThatDiedIsTakenAndThenRemoved) {
    auto held = k7::lock_adapter("k7 test/2");
    // Noted while the lock is held, since releasing it removes the file.
    const std::filesystem::path path = lock_files().at(0);
    held.reset();
    // The temporary stream closes at the end of this statement, so the stale pid is on disk before
    // the next lock.
    std::ofstream(path) << "999999999 gone\n";  // as a killed holder leaves it, unlocked

    held = k7::lock_adapter("k7 test/2");
    std::ifstream named(path);
    std::string pid;
    named >> pid;
    EXPECT_EQ(pid, std::to_string(getpid()));
    held.reset();
    EXPECT_TRUE(lock_files().empty());
}

}  // namespace
