/*
 * Checks how the identity() of a k7::Bus turns the texts and date bytes of an object dictionary
 * into the serial and version strings. A fake bus answers upload() from a map and logs each key it
 * is asked for, so one table compares the resulting strings and another the sequence of reads. A
 * second fake reports a count larger than its buffer, to show that the count is cut. The last
 * table calls holds_embedded_date() directly, the check that decides whether a version still needs
 * the build date.
 */
#include "identity.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "bus.h"

namespace {

using object_key = std::pair<unsigned short, unsigned char>;

// Each key is index, then subindex, the order in which upload() builds its lookup key. Subindexes
// don't follow the reading order: serial (4) is read before version (3).
const object_key model{0x8000, 1};
const object_key serial{0x8000, 4};
const object_key version{0x8000, 3};
const object_key build_date{0x8000, 5};
// The two fallbacks: standard_version is asked for when version gives no text, device_name when a
// bare number finds no model to stand before it.
const object_key standard_version{0x100A, 0};
const object_key device_name{0x1008, 0};

// A gripper with a fixed object dictionary that records which objects were read.
class DictionaryBus final : public k7::Bus {
  public:
    explicit DictionaryBus(std::map<object_key, std::string> objects)
        : objects_(std::move(objects)) {}

    // The identity comes from uploads alone, so it must work while every exchange fails.
    int exchange(const k7::command_frame&, mxk7_status&) override { return k7::exchange_invalid; }

    int upload(unsigned short index, unsigned char subindex, unsigned char* buffer,
               unsigned size) override {
        // Logged before the lookup, so that a request for an absent object counts as a read too.
        reads.emplace_back(index, subindex);
        const auto found = objects_.find({index, subindex});
        if (found == objects_.end()) {
            return 0;
        }
        // Cuts to the caller's size and adds no terminator: a 32-byte serial fills a 32-byte
        // buffer without any zero, and the reader has to rely on the count.
        const std::size_t count = std::min<std::size_t>(size, found->second.size());
        std::memcpy(buffer, found->second.data(), count);
        return static_cast<int>(count);
    }

    int period_us() const override { return 1000; }

    std::vector<object_key> reads;

  private:
    std::map<object_key, std::string> objects_;
};

// Packed decimal digits: day, month, then the last two digits of the year before the first two, so
// 15 03 24 20 reads as 2024.03.15.
const std::string march_15_2024("\x15\x03\x24\x20", 4);

// One row: the objects the gripper has, and the two strings expected from them. A key left out of
// the map is an object that uploads nothing.
struct IdentityCase {
    const char* name;
    std::map<object_key, std::string> objects;
    std::string serial;
    std::string version;
};

// Found by GoogleTest through the argument's namespace; a failure then prints the row's name
// instead of its raw contents.
void PrintTo(const IdentityCase& c, std::ostream* out) {
    *out << c.name;
}

class IdentityStrings : public testing::TestWithParam<IdentityCase> {};

TEST_P(IdentityStrings, AreBuiltFromTheObjects) {
    DictionaryBus bus(GetParam().objects);
    const k7::device_identity identity = bus.identity();
    EXPECT_EQ(identity.serial, GetParam().serial);
    EXPECT_EQ(identity.version, GetParam().version);
}

// The rules the rows pin down: texts end at the first zero and are trimmed, an empty version falls
// back to standard_version, a bare number gets the model in front, and a valid build date is
// appended unless the text already holds a date. So V2.3 becomes MX-K7_V2.3_2024.03.15, while
// Rel-a.b.c gets the date only. Without any version the result stays empty, whatever model and
// date say. Strings with a zero inside need their explicit length, or they would end there.
const IdentityCase identity_cases[] = {
    {"full_gripper",
     {{model, "MX-K7"}, {serial, "K7-000123"}, {version, "V2.3"}, {build_date, march_15_2024}},
     "K7-000123",
     "MX-K7_V2.3_2024.03.15"},
    {"simulated_gripper",
     {{model, "MX-K7-SIM"}, {version, "V1.0"}, {serial, "SIM-0001"}},
     "SIM-0001",
     "MX-K7-SIM_V1.0"},
    {"version_is_trimmed_before_the_tests",
     {{model, "MX-K7"}, {version, " v1.2\r\n"}},
     "",
     "MX-K7_v1.2"},
    {"serial_is_trimmed", {{serial, "\t K7-9 \n"}}, "K7-9", ""},
    {"blank_version_counts_as_empty",
     {{model, "MX-K7"}, {version, " \t\r\n"}, {standard_version, "2.0"}},
     "",
     "MX-K7_2.0"},
    {"not_a_bare_number_gets_no_prefix",
     {{model, "MX-K7"}, {version, "Rel-a.b.c"}, {build_date, march_15_2024}},
     "",
     "Rel-a.b.c_2024.03.15"},
    {"embedded_date_found_after_prefixing",
     {{model, "MX-K7"}, {version, "V1.0_20231130"}, {build_date, march_15_2024}},
     "",
     "MX-K7_V1.0_20231130"},
    {"invalid_embedded_month_gets_the_build_date",
     {{model, "MX-K7"}, {version, "V1.0_20231331"}, {build_date, march_15_2024}},
     "",
     "MX-K7_V1.0_20231331_2024.03.15"},
    {"leap_day_2024_is_a_date",
     {{version, "build 20240229"}, {build_date, march_15_2024}},
     "",
     "build 20240229"},
    {"leap_day_2000_is_a_date",
     {{version, "build 2000.02.29"}, {build_date, march_15_2024}},
     "",
     "build 2000.02.29"},
    {"no_leap_day_in_2023",
     {{version, "build 20230229"}, {build_date, march_15_2024}},
     "",
     "build 20230229_2024.03.15"},
    {"no_leap_day_in_1900",
     {{version, "build 19000229"}, {build_date, march_15_2024}},
     "",
     "build 19000229_2024.03.15"},
    {"fallback_version_and_device_name",
     {{standard_version, "1.02"}, {device_name, "Zentrak1"}, {build_date, march_15_2024}},
     "",
     "Zentrak1_1.02_2024.03.15"},
    {"fallback_without_date",
     {{standard_version, "1.02"}, {device_name, "Zentrak1"}},
     "",
     "Zentrak1_1.02"},
    {"bare_number_without_any_model", {{version, "V1.0"}}, "", "V1.0"},
    {"lone_v_gets_only_the_date",
     {{model, "MX-K7"}, {version, "V"}, {build_date, march_15_2024}},
     "",
     "V_2024.03.15"},
    {"no_version_no_date",
     {{model, "MX-K7"}, {serial, "K7-1"}, {build_date, march_15_2024}},
     "K7-1",
     ""},
    {"thirty_first_of_february_appends_nothing",
     {{version, "Rel-x"}, {build_date, std::string("\x31\x02\x24\x20", 4)}},
     "",
     "Rel-x"},
    {"nibble_above_nine_appends_nothing",
     {{version, "Rel-x"}, {build_date, std::string("\x1A\x03\x24\x20", 4)}},
     "",
     "Rel-x"},
    {"short_date_object_appends_nothing",
     {{version, "Rel-x"}, {build_date, std::string("\x15\x03\x24", 3)}},
     "",
     "Rel-x"},
    {"date_of_the_last_century",
     {{version, "Rel-x"}, {build_date, std::string("\x31\x12\x99\x19", 4)}},
     "",
     "Rel-x_1999.12.31"},
    {"text_without_zero_is_taken_whole",
     {{serial, std::string(32, 'S')}},
     std::string(32, 'S'),
     ""},
    {"text_ends_at_its_first_zero", {{serial, std::string("ABCDE\0XYZ", 9)}}, "ABCDE", ""},
    {"text_starting_with_zero_is_empty",
     {{version, std::string("\0V1.0", 5)}, {standard_version, "3.1.4"}, {model, "M"}},
     "",
     "M_3.1.4"},
};

INSTANTIATE_TEST_SUITE_P(Cases, IdentityStrings, testing::ValuesIn(identity_cases),
                         [](const testing::TestParamInfo<IdentityCase>& test) {
                             // GoogleTest accepts only unique names of letters, digits and
                             // underscores here, which binds the names in the table.
                             return std::string(test.param.name);
                         });

TEST(Identity, ReadsOnlyTheObjectsItNeedsInOrder) {
    struct Case {
        std::map<object_key, std::string> objects;
        std::vector<object_key> reads;
    };
    // The second row takes the longest path: version is empty, so standard_version is read; its
    // 1.02 is a bare number and model is empty, so device_name is read; no date is in the text, so
    // build_date comes last.
    const Case cases[] = {
        {{{model, "MX-K7"}, {version, "V2.3"}}, {model, serial, version, build_date}},
        {{{standard_version, "1.02"}},
         {model, serial, version, standard_version, device_name, build_date}},
        // Without any version there is nothing to date.
        {{{model, "MX-K7"}}, {model, serial, version, standard_version}},
        // A version that names its own date needs no build date object.
        {{{version, "Rel 2023-11-30"}}, {model, serial, version}},
        // Only a bare number asks for the device name.
        {{{version, "Rel-a.b.c"}}, {model, serial, version, build_date}},
    };
    for (const Case& c : cases) {
        DictionaryBus bus(c.objects);
        bus.identity();
        // Comparing whole vectors also catches a repeated or an additional read, not just a wrong
        // order.
        EXPECT_EQ(bus.reads, c.reads);
    }
}

// A bus that claims more bytes than it was allowed to store.
class OverreportingBus final : public k7::Bus {
  public:
    int exchange(const k7::command_frame&, mxk7_status&) override { return 1; }
    int upload(unsigned short, unsigned char subindex, unsigned char* buffer,
               unsigned size) override {
        // Answers for the serial's subindex alone, so no other text gets in the way.
        if (subindex != 4) {
            return 0;
        }
        // Writes stay within size; only the returned count is untrue.
        std::memset(buffer, 'Q', size);
        return 100000;
    }
    int period_us() const override { return 1000; }
};

TEST(Identity, CountBeyondTheBufferIsCutToTheBuffer) {
    OverreportingBus bus;
    // The expected length is the size of the serial's buffer. Taking 100000 at its word would read
    // far past it.
    EXPECT_EQ(bus.identity().serial, std::string(32, 'Q'));
}

TEST(Identity, EmbeddedDateForms) {
    struct Case {
        const char* text;
        bool found;
    };
    // A date is a year from 1900 to 2099, a two-digit month and a two-digit day that exist in the
    // calendar, with at most one separator between the parts, and the two separators may differ.
    // Text around it doesn't matter: the search moves on from a failed start, so in 1920231130 the
    // month 23 rules out 1920, and 2023 11 30 is found two characters later.
    const Case cases[] = {
        {"20231130", true},
        {"2023.11.30", true},
        {"2023-11/30", true},
        {"2023_1130", true},
        {"x19991231y", true},
        {"V1.0_20231130", true},
        {"20231131", false},
        {"2023..1130", false},
        {"2023113", false},
        {"21001231", false},
        {"18991231", false},
        {"2023113A", false},
        {"20231300", false},
        {"20230100", false},
        {"2023.11.3", false},
        {"20201399_20231130", true},  // the first candidate fails, a later one holds
        {"1920231130", true},         // "19" at 0 fails, "20" at 2 holds
        {"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(k7::holds_embedded_date(c.text), c.found) << c.text;
    }
}

}  // namespace
