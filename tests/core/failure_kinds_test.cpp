// The kinds of the library's failure texts: the texts that carry values, texts cut at
// 255 bytes, and texts that only resemble the library's.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "error_text.h"
#include "failure_texts.h"
#include "mxk7.h"
#include "platform/capture_texts.h"

namespace {

// The kind of a text as a caller sees it: through a 256-byte error buffer.
int kind_through_buffer(const std::string& text) {
    // The buffer starts uninitialised, so the kind rests only on what copy_error wrote, cut and
    // terminated as a caller would get it.
    char buffer[MXK7_ERROR_SIZE];
    k7::copy_error(buffer, text.c_str());
    return mxk7_error_kind(buffer);
}

// Builds a text from each entry as head, filler and tail, then asks the public function for its
// kind. A new entry is covered without a change here, unless it brings a shape that needs a filler
// of its own.
TEST(FailureKinds, EveryEntryOfTheTableHasAKindAndIsFoundByIt) {
    for (const k7::failure::entry& e : k7::failure::table()) {
        std::string sample = e.head;
        // The filler follows the shape: digits for a number, free words for a detail. Any other
        // shape gets none, so its text is just head and tail.
        if (e.form == k7::failure::shape::number) {
            sample += "42";
        } else if (e.form == k7::failure::shape::detail) {
            sample += "some detail";
        }
        sample += e.tail;
        // Needed beside the next check: an entry whose own kind was unknown would pass that one
        // even if the lookup never found it.
        EXPECT_NE(e.kind, MXK7_ERROR_UNKNOWN) << sample;
        EXPECT_EQ(mxk7_error_kind(sample.c_str()), e.kind) << sample;
    }
}

TEST(FailureKinds, TextsWithValuesAsTheLibraryWritesThem) {
    // 300 characters exceed the 255 bytes that fit, so whatever follows the name never reaches the
    // buffer and the kind must come from what stands before it.
    const std::string long_adapter(300, 'x');
    const struct {
        std::string text;
        int kind;
    } cases[] = {
        {k7::failure::gripper_fault(23), MXK7_ERROR_GRIPPER_FAULT},
        {k7::failure::gripper_fault(255), MXK7_ERROR_GRIPPER_FAULT},
        {k7::capture_unavailable_text("the loader's reason"), MXK7_ERROR_OPEN_CAPTURE},
        {std::string(k7::failure::loader_failed_posix) + " Loader error: libpcap.so: cannot open.",
         MXK7_ERROR_OPEN_CAPTURE},
        {std::string(k7::failure::loader_failed_windows) + " Windows error: 126.",
         MXK7_ERROR_OPEN_CAPTURE},
        {k7::adapter_open_failed_text("eth9", "eth9: No such device exists"),
         MXK7_ERROR_OPEN_ADAPTER},
        {k7::adapter_open_failed_text("eth9",
                                      "You don't have permission to capture on that "
                                      "device (socket: Operation not permitted)"),
         MXK7_ERROR_OPEN_ADAPTER},
        // Cut at 255 bytes in the middle of the adapter's name.
        {k7::adapter_open_failed_text(long_adapter.c_str(), ""), MXK7_ERROR_OPEN_ADAPTER},
        {k7::adapter_missing_text(), MXK7_ERROR_INVALID_ARGUMENT},
        // A bus failure's own text that a handle keeps as its sticky error.
        {"Some bus failure; close and reconnect", MXK7_ERROR_CONNECTION_LOST},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(kind_through_buffer(c.text), c.kind) << c.text;
    }
}

TEST(FailureKinds, OtherTextsAreUnknown) {
    // Near misses: a changed capital, a space too many at either end, a missing or non-numeric
    // fault number, a missing tail, a full stop added. Each must stay unknown, so a matcher
    // loosened to ignore case, trim or accept a bare prefix fails here.
    const char* const texts[] = {
        "",
        "stale feedback",
        "Stale feedback ",
        " Stale feedback",
        "Stale",
        "Gripper fault  during the grip",
        "Gripper fault x during the grip",
        "Gripper fault 3",
        "Gripper fault 3 during the grip.",
        "Unable to open libpcap",
        "socket: Address family not supported by protocol",  // libpcap's own
        "close and reconnect soon",
    };
    for (const char* text : texts) {
        EXPECT_EQ(mxk7_error_kind(text), MXK7_ERROR_UNKNOWN) << '"' << text << '"';
    }
    EXPECT_EQ(mxk7_error_kind(nullptr), MXK7_ERROR_UNKNOWN);
}

TEST(Limits, TheRecordAndItsSize) {
    mxk7_limits limits{};
    // The caller states the size of its record before the call; the small record further down is
    // refused for this field alone.
    limits.size = sizeof limits;
    char error[MXK7_ERROR_SIZE] = {};
    ASSERT_EQ(mxk7_get_limits(&limits, error), 0) << error;
    EXPECT_EQ(limits.size, sizeof limits);
    EXPECT_EQ(limits.max_position, 4095);
    EXPECT_EQ(limits.max_speed, 5000);
    EXPECT_EQ(limits.min_grip_speed, 1);
    EXPECT_EQ(limits.max_torque, 100);
    EXPECT_EQ(limits.max_station, 65534);
    EXPECT_EQ(limits.max_contact_load, 32767);
    EXPECT_EQ(limits.full_scale_degrees, 37.24225668350351);
    EXPECT_EQ(limits.stale_feedback_ms, 250);
    EXPECT_EQ(limits.open_timeout_ms, 8000);
    EXPECT_EQ(limits.echo_timeout_ms, 2000);
    EXPECT_EQ(limits.max_no_contact_ms, 60000);
    EXPECT_STREQ(error, "");

    // A newer caller's larger record: the fields behind ours stay as they were.
    struct {
        // The known record must come first, so that its address with the larger size spans
        // newer_field too.
        mxk7_limits known;
        int newer_field;
    } larger{};
    larger.known.size = sizeof larger;
    // A value other than zero, so that clearing or filling the whole stated size would show.
    larger.newer_field = 77;
    ASSERT_EQ(mxk7_get_limits(&larger.known, nullptr), 0);
    EXPECT_EQ(larger.known.size, sizeof larger);
    EXPECT_EQ(larger.known.max_station, 65534);
    EXPECT_EQ(larger.newer_field, 77);

    mxk7_limits small{};
    small.size = 8;
    EXPECT_EQ(mxk7_get_limits(&small, error), -1);
    EXPECT_STREQ(error, "Invalid limits record");
    // A refused call writes nothing into the record: the zero from the initialiser is still there.
    EXPECT_EQ(small.max_position, 0);
    EXPECT_EQ(mxk7_get_limits(nullptr, error), -1);
    EXPECT_EQ(mxk7_error_kind(error), MXK7_ERROR_INVALID_ARGUMENT);
}

// Each limit is the one the library keeps: the value at the limit is taken, the one
// beyond it refused as an invalid argument.
TEST(Limits, AreTheOnesTheCallsKeep) {
    // The limits are read from the library instead of repeated as numbers, so the rows below
    // compare what it reports with what its calls accept.
    mxk7_limits limits{};
    limits.size = sizeof limits;
    ASSERT_EQ(mxk7_get_limits(&limits, nullptr), 0);
    char error[MXK7_ERROR_SIZE] = {};
    mxk7_device* handle = mxk7_open(0, limits.max_station, "", 1, error);
    ASSERT_NE(handle, nullptr) << error;
    EXPECT_EQ(mxk7_open(0, limits.max_station + 1, "", 1, error), nullptr);
    EXPECT_EQ(mxk7_error_kind(error), MXK7_ERROR_INVALID_ARGUMENT);

    // Sets the record's size on each call, since a grip without it is refused for the record and
    // not for the value under test.
    const auto grip = [&](int target, int speed, int torque) {
        mxk7_grip_result result{};
        result.size = sizeof result;
        return mxk7_grip(handle, target, speed, torque, -1, -1, 1000, &result, error);
    };
    const struct {
        const char* what;
        // The calls capture the handle and the error buffer by reference, so the text of the
        // latest refusal is there for the loop to classify.
        std::function<int(int)> call;  // with the value at the limit, or beyond it
        int at_limit;
        // One step outside the range, which for a lower limit means below it: grip speed 1 is
        // taken, 0 refused.
        int beyond;
    } rows[] = {
        {"position", [&](int v) { return mxk7_move(handle, v, 100, -1, error); },
         limits.max_position, limits.max_position + 1},
        {"speed", [&](int v) { return mxk7_move(handle, 0, v, -1, error); }, limits.max_speed,
         limits.max_speed + 1},
        {"torque", [&](int v) { return mxk7_move(handle, 0, 100, v, error); }, limits.max_torque,
         limits.max_torque + 1},
        {"grip target", [&](int v) { return grip(v, 100, -1); }, limits.max_position,
         limits.max_position + 1},
        {"grip speed", [&](int v) { return grip(0, v, -1); }, limits.min_grip_speed,
         limits.min_grip_speed - 1},
        {"contact load", [&](int v) { return mxk7_set_contact_load(handle, v, error); },
         limits.max_contact_load, limits.max_contact_load + 1},
        {"no-contact wait",
         [&](int v) {
             // Starts from the handle's present settings so that only no_contact_ms varies. A
             // zeroed record would be refused for its contact_load of 0, even with the wait at its
             // limit.
             mxk7_grip_settings settings{};
             settings.size = sizeof settings;
             mxk7_get_grip_settings(handle, &settings, nullptr);
             settings.no_contact_ms = v;
             return mxk7_set_grip_settings(handle, &settings, error);
         },
         limits.max_no_contact_ms, limits.max_no_contact_ms + 1},
    };
    for (const auto& row : rows) {
        // The value at the limit goes first; the refused call then comes last, so the error read
        // below is its own.
        EXPECT_EQ(row.call(row.at_limit), 0) << row.what << ": " << error;
        EXPECT_EQ(row.call(row.beyond), -1) << row.what;
        EXPECT_EQ(mxk7_error_kind(error), MXK7_ERROR_INVALID_ARGUMENT) << row.what << ": " << error;
    }
    // Compared exactly, without a tolerance: the end of the range must convert to the full angle
    // and back with no rounding left over.
    EXPECT_EQ(mxk7_angle(limits.max_position), limits.full_scale_degrees);
    EXPECT_EQ(mxk7_position(limits.full_scale_degrees), limits.max_position);
    mxk7_close(handle);
}

TEST(CyclePeriod, OfASimulatedHandleAndOfNone) {
    char error[MXK7_ERROR_SIZE] = {};
    mxk7_device* handle = mxk7_open(0, 0, "", 1, error);
    ASSERT_NE(handle, nullptr) << error;
    // In microseconds: 1000 is a cycle of 1 ms.
    EXPECT_EQ(mxk7_cycle_period_us(handle, error), 1000);
    mxk7_close(handle);
    // No period can be negative, so -1 is free to mark the failure, with the reason in the error
    // text.
    EXPECT_EQ(mxk7_cycle_period_us(nullptr, error), -1);
    EXPECT_STREQ(error, "Invalid device handle");
}

}  // namespace
