// The client wrapper turns the C convention (result code, error buffer) into exceptions.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "gripper.h"
#include "scripted_library.h"

namespace {

// Each test starts from a reset scripted library. TearDown runs after the test's locals are gone,
// so its two checks also cover what a Gripper did while closing.
class GripperTest : public ::testing::Test {
  protected:
    void SetUp() override { scripted::reset(); }
    void TearDown() override {
        EXPECT_FALSE(scripted::library().dirty_error_buffer);
        EXPECT_FALSE(scripted::library().foreign_handle);
    }
    // Takes a plain function pointer, so only a lambda without captures fits. Another exception
    // type escapes and fails the test; no exception gives a text that no expectation equals.
    static std::string message_of(void (*call)()) {
        try {
            call();
        } catch (const std::runtime_error& failure) {
            return failure.what();
        }
        return "(no exception)";
    }
};

TEST_F(GripperTest, OpenPassesArgumentsUnchangedAndClosesOnce) {
    {
        mxk7::Gripper gripper(3, 65534, "", true);
        EXPECT_EQ(scripted::library().open_master, 3);
        EXPECT_EQ(scripted::library().open_station, 65534);
        // An empty adapter name must arrive as an empty string, not as a null pointer.
        EXPECT_FALSE(scripted::library().open_adapter_null);
        EXPECT_EQ(scripted::library().open_adapter, "");
        EXPECT_EQ(scripted::library().open_dry_run, 1);
        EXPECT_EQ(scripted::library().closes, 0);
    }
    // The inner scope has ended, so the first gripper's destructor has made exactly one close.
    EXPECT_EQ(scripted::library().closes, 1);
    mxk7::Gripper physical(-1, 2, "eth7", false);
    EXPECT_EQ(scripted::library().open_master, -1);
    EXPECT_EQ(scripted::library().open_adapter, "eth7");
    EXPECT_EQ(scripted::library().open_dry_run, 0);
}

TEST_F(GripperTest, FailedOpenRaisesTheLibraryTextAndClosesNothing) {
    scripted::library().open_error = "Windows requires an Npcap adapter name";
    EXPECT_EQ(message_of([] { mxk7::Gripper gripper(0, 0, "", false); }),
              "Windows requires an Npcap adapter name");
    // A constructor that throws leaves no object, so no destructor runs and nothing may be closed.
    EXPECT_EQ(scripted::library().closes, 0);
}

TEST_F(GripperTest, LongestLibraryTextArrivesWhole) {
    // 255 characters is the longest text that fits the error buffer; a smaller buffer in the
    // wrapper would cut it.
    const std::string text(255, 'e');
    scripted::library().open_error = text;
    EXPECT_EQ(message_of([] { mxk7::Gripper gripper(0, 0, "", true); }), text);
}

TEST_F(GripperTest, ReadReturnsTheStatusOrRaisesBeforeHandingOneBack) {
    mxk7_status status{};
    status.position = 1234;
    status.voltage = 120;
    // The entries are served in order: the first read succeeds, the second fails.
    scripted::library().reads = {{status}, scripted::failing("Stale feedback")};
    mxk7::Gripper gripper(0, 0, "", true);
    const mxk7_status got = gripper.read();
    EXPECT_EQ(got.position, 1234);
    EXPECT_EQ(got.voltage, 120);
    try {
        gripper.read();
        ADD_FAILURE() << "stale read returned";
    } catch (const std::runtime_error& failure) {
        EXPECT_STREQ(failure.what(), "Stale feedback");
    }
}

TEST_F(GripperTest, MovePassesArgumentsAndRaisesTheRefusal) {
    mxk7::Gripper gripper(0, 0, "", true);
    gripper.move(4095, 0, -1);
    scripted::library().move_error = "Target echo timed out; close and reconnect";
    try {
        // Speed 6000 and torque 101 are out of range on purpose: the wrapper must hand them on and
        // leave the refusal to the library.
        gripper.move(0, 6000, 101);
        ADD_FAILURE() << "refused move returned";
    } catch (const std::runtime_error& failure) {
        EXPECT_STREQ(failure.what(), "Target echo timed out; close and reconnect");
    }
    ASSERT_EQ(scripted::library().moves.size(), 2u);
    EXPECT_EQ(scripted::library().moves[0], (std::array<int, 3>{4095, 0, -1}));
    EXPECT_EQ(scripted::library().moves[1], (std::array<int, 3>{0, 6000, 101}));
}

TEST_F(GripperTest, InfoReturnsSerialThenVersion) {
    scripted::library().serial = "K7-000123";
    scripted::library().version = std::string(127, 'v');
    mxk7::Gripper gripper(0, 0, "", true);
    const auto [serial, version] = gripper.info();
    EXPECT_EQ(serial, "K7-000123");
    EXPECT_EQ(version, std::string(127, 'v'));
}

TEST_F(GripperTest, AdaptersKeepTheLibraryOrderAndMayBeEmpty) {
    EXPECT_TRUE(mxk7::adapters().empty());
    // The names are unsorted and one description is empty, so sorting or dropping an entry would
    // show.
    scripted::library().adapters = {{"eth-b", "Second"}, {"eth-a", ""}, {"eth-c", "中文"}};
    EXPECT_EQ(mxk7::adapters(), scripted::library().adapters);
    // The list is still filled here, yet the error must win.
    scripted::library().list_error = "Npcap/WinPcap is unavailable. (126)";
    EXPECT_EQ(message_of([] { mxk7::adapters(); }), "Npcap/WinPcap is unavailable. (126)");
}

}  // namespace
