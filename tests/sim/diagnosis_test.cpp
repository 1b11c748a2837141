// The simulator's diagnosis side: its options, and the SII EEPROM as a master reads it
// through the EEPROM interface.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "core/diagnosis.h"
#include "core/eeprom.h"
#include "core/options.h"

namespace {

using Args = std::vector<std::string>;

// Puts a valid interface and a line of three slaves in front of the case's own options, so a test
// names just what it is about. Positions 0 to 2 therefore exist and 3 is the first that does not.
sim::ProgramOptions parse(Args args) {
    args.insert(args.begin(), {"--interface", "veth0", "--slaves", "3"});
    return sim::parse_options(args);
}

TEST(DiagnosisOptions, EachReachesItsSlaveWhereverItStands) {
    // --sii names slave 1 although it stands after --gripper-at 2: the diagnosis options carry
    // their position in the value and do not belong to the gripper before them.
    const sim::DiagnosisConfig d =
        parse({"--gripper-at", "0", "--gripper-at", "2", "--sii", "1:serial=0x10,name=Block A",
               "--error-counter", "2:0x0310=7", "--start-error", "0:safeop:0x001B"})
            .segment.diagnosis;
    ASSERT_EQ(d.sii.size(), 1u);
    EXPECT_EQ(d.sii[0].position, 1);
    EXPECT_EQ(d.sii[0].identity.serial, 0x10u);
    EXPECT_EQ(d.sii[0].identity.name, "Block A");
    // A field left out of --sii stays unset, which is distinct from being set to zero.
    EXPECT_FALSE(d.sii[0].identity.vendor.has_value());
    ASSERT_EQ(d.counters.size(), 1u);
    EXPECT_EQ(d.counters[0].address, 0x0310);
    EXPECT_EQ(d.counters[0].value, 7);
    ASSERT_EQ(d.start_errors.size(), 1u);
    EXPECT_EQ(d.start_errors[0].state, sim::AlState::safeop);
    EXPECT_EQ(d.start_errors[0].code, 0x001B);
}

TEST(DiagnosisOptions, BadValuesNameTheOption) {
    const struct {
        Args args;
        const char* words;
    } cases[] = {
        {{"--sii", "3:serial=1"}, "--sii: position 3 is not on the segment"},
        {{"--sii", "0:colour=red"}, "--sii: unknown field \"colour\""},
        {{"--sii", "0"}, "--sii: expected POSITION:"},
        {{"--error-counter", "0:0x0320=1"}, "--error-counter: the error counters are"},
        {{"--error-counter", "0:0x0300=256"}, "--error-counter: 256 is above 255"},
        {{"--start-error", "0:op:0x1B"}, "--start-error: expected init, preop or safeop"},
        {{"--start-error", "0:safeop:0"}, "--start-error: an error state needs a code"},
    };
    // The words are looked for anywhere in the message, so its remainder may change freely.
    // Accepting the value is a failure, and so is an exception of another type, which is not
    // caught here.
    for (const auto& c : cases) {
        try {
            parse(c.args);
            ADD_FAILURE() << c.words;
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(c.words), std::string::npos) << e.what();
        }
    }
}

// The SII image as a master walks it: identity words, then the categories, the General
// one naming the device by its index into the strings.
TEST(SiiImage, HoldsTheIdentityAndTheNameWhereTheCategoriesPointTo) {
    sim::SiiContents contents;
    contents.vendor = 0x11223344;
    contents.serial = 99;
    contents.name = "Zentrak1";
    const std::vector<std::uint16_t> words = sim::sii_image(contents);
    // Values of 32 bits lie low word first: 0x11223344 becomes 0x3344 and then 0x1122.
    EXPECT_EQ(words[0x08], 0x3344);
    EXPECT_EQ(words[0x09], 0x1122);
    EXPECT_EQ(words[0x0E], 99);
    EXPECT_EQ(words[0x40], 10);  // strings
    // A category is a type word, a length in words and then its data. The strings' data starts at
    // 0x42, so the next category begins their length further on.
    const std::size_t general = 0x42 + words[0x41];
    EXPECT_EQ(words[general], 30);
    // The data of the General category starts at general + 2, so the upper half of the word at
    // general + 3 is its byte 3. String indices count from 1.
    EXPECT_EQ(words[general + 3] >> 8, 1);  // name index
    EXPECT_EQ(words[0x42] & 0xFF, 1);       // one string
    EXPECT_EQ(words[0x42] >> 8, 8);         // of 8 bytes
    EXPECT_EQ(words.back(), 0xFFFF);
}

}  // namespace
