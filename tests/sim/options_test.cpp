// The simulator's command line.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "core/options.h"

namespace {

using Args = std::vector<std::string>;

// Checks how the simulator's command line is parsed into ProgramOptions: accepted values, refused
// values and the help text. The parser refuses a line with no interface, so this helper puts a
// valid one in front and a case can pass or fail on its own option. One test parses a long line
// and compares field by field, one expects std::invalid_argument for wrong lines, with the
// option's name at the start of the message, and one searches the usage text. The tests share no
// state, so their order does not matter.
Args with_interface(Args args) {
    args.insert(args.begin(), {"--interface", "veth0"});
    return args;
}

// Some options are tied to others, which is why they are given together: --obstacle-lost-after and
// --leave-op-error are refused on their own further down.
TEST(Options, EveryOptionReachesItsField) {
    const sim::ProgramOptions options =
        sim::parse_options(with_interface({"--slaves",
                                           "3",
                                           "--gripper-at",
                                           "2",
                                           "--position",
                                           "100",
                                           "--obstacle",
                                           "0x800",
                                           "--obstacle-lost-after",
                                           "250",
                                           "--device-name",
                                           "Zentrak2",
                                           "--mailbox-sm",
                                           "half",
                                           "--object",
                                           "1C12:00=02",
                                           "--object",
                                           "1600:03=10000160",
                                           "--remove-object",
                                           "8000:4",
                                           "--readonly",
                                           "1c13:0",
                                           "--refuse",
                                           "safeop",
                                           "--state-delay",
                                           "op:400",
                                           "--preop-error",
                                           "--leave-op-after",
                                           "250",
                                           "--leave-op-error",
                                           "--silent-after",
                                           "900",
                                           "--silent-at",
                                           "fpwr:0x0120=0x0004#2",
                                           "--drop",
                                           "0.1",
                                           "--lose-cycles",
                                           "0.05",
                                           "--max-lost-run",
                                           "3",
                                           "--lose-run-at",
                                           "1000:4",
                                           "--seed",
                                           "42",
                                           "--fault-during-motion",
                                           "0x21",
                                           "--frozen-echo",
                                           "--al-delay-ms",
                                           "30",
                                           "--mailbox-delay-ms",
                                           "2",
                                           "--emergencies",
                                           "2",
                                           "--power-cycle-after-cycles",
                                           "150",
                                           "--lose-reply",
                                           "17",
                                           "--loss-origin",
                                           "open:2",
                                           "--report",
                                           "/tmp/r"}));
    const sim::SegmentConfig& s = options.segment;
    EXPECT_EQ(options.interface, "veth0");
    EXPECT_EQ(options.report_path, "/tmp/r");
    EXPECT_EQ(s.slaves, 3);
    // Positions count from 0: 2 is the last one among three slaves, while the same 2 with two
    // slaves is refused below.
    EXPECT_EQ(s.gripper_at, 2);
    EXPECT_EQ(s.position, 100);
    // Numbers may be given in hexadecimal with 0x, here 0x800 = 2048.
    EXPECT_EQ(s.obstacle, 2048);
    EXPECT_EQ(s.obstacle_lost_after_ms, 250u);
    EXPECT_EQ(s.device_name, "Zentrak2");
    EXPECT_EQ(s.mailbox_sm, sim::MailboxPreset::half);
    // --object may be repeated, and the entries keep the order of the command line.
    ASSERT_EQ(s.objects.size(), 2u);
    EXPECT_EQ(s.objects[1].address, (sim::ObjectAddress{0x1600, 3}));
    // The hex digits are taken in pairs from left to right as the raw bytes of the entry. They are
    // not read as a number and swapped, so a little-endian value has to be typed in byte order.
    EXPECT_EQ(s.objects[1].bytes, (std::vector<std::uint8_t>{0x10, 0x00, 0x01, 0x60}));
    // Index and subindex are hexadecimal without 0x; the subindex may have one digit, and
    // lower-case index digits work as well.
    EXPECT_EQ(s.removed_objects.at(0), (sim::ObjectAddress{0x8000, 4}));
    EXPECT_EQ(s.readonly_objects.at(0), (sim::ObjectAddress{0x1C13, 0}));
    EXPECT_EQ(s.refuse.at(0), sim::AlState::safeop);
    EXPECT_EQ(s.state_delays.at(0).state, sim::AlState::op);
    EXPECT_EQ(s.state_delays.at(0).ms, 400u);
    EXPECT_TRUE(s.preop_error);
    EXPECT_EQ(s.leave_op_after_ms, 250u);
    EXPECT_TRUE(s.leave_op_error);
    EXPECT_EQ(s.silent_after_ms, 900u);
    // The optional has to be asserted before it is dereferenced, or a parser that ignores the
    // option would crash the test instead of failing it.
    ASSERT_TRUE(s.silent_at);
    // fpwr becomes the EtherCAT command number 5, and the rest splits at the colon, the equals
    // sign and the hash: offset 0x0120, value 4, second occurrence.
    EXPECT_EQ(s.silent_at->command, 5);
    EXPECT_EQ(s.silent_at->offset, 0x0120);
    EXPECT_EQ(s.silent_at->value, 4);
    EXPECT_EQ(s.silent_at->occurrence, 2u);
    EXPECT_DOUBLE_EQ(s.drop, 0.1);
    EXPECT_DOUBLE_EQ(s.lose_cycles, 0.05);
    EXPECT_EQ(s.max_lost_run, 3);
    ASSERT_TRUE(s.lose_run_at);
    EXPECT_EQ(s.lose_run_at->ms, 1000u);
    EXPECT_EQ(s.lose_run_at->cycles, 4u);
    EXPECT_EQ(s.seed, 42u);
    EXPECT_EQ(s.fault_during_motion, 0x21);
    EXPECT_TRUE(s.frozen_echo);
    EXPECT_EQ(s.al_delay_ms, 30u);
    EXPECT_EQ(s.mailbox_delay_ms, 2u);
    EXPECT_EQ(s.emergencies, 2u);
    EXPECT_EQ(s.power_cycle_after_cycles, 150u);
    ASSERT_TRUE(s.planned_loss);
    EXPECT_EQ(s.planned_loss->number, 17u);
    EXPECT_TRUE(s.planned_loss->served);
    // open:2 gives a kind and a count in one argument; close below is a kind with no count.
    EXPECT_EQ(s.loss_origin.kind, sim::LossOrigin::open);
    EXPECT_EQ(s.loss_origin.opens, 2u);
    // The switch is left out of the long line to show the default; the short line after it shows
    // that the switch takes effect.
    EXPECT_FALSE(s.unmarked_replies);
    EXPECT_TRUE(
        sim::parse_options(with_interface({"--unmarked-replies"})).segment.unmarked_replies);
    EXPECT_EQ(
        sim::parse_options(with_interface({"--loss-origin", "close"})).segment.loss_origin.kind,
        sim::LossOrigin::close);
    // The word all is turned into a special constant in the same field that a number sets
    // otherwise.
    EXPECT_EQ(sim::parse_options(with_interface({"--emergencies", "all"})).segment.emergencies,
              sim::SegmentConfig::every_sdo_answer);
}

TEST(Options, MistakesAreRefusedWithTheOptionNamed) {
    // The rows cover several kinds of mistake: a missing value (--slaves at the end), a number
    // past its range (--position 4096), trailing characters (12abc), and options that need another
    // one. Two are easy to lose in a rewrite: nan slips through a check written as below 0 or
    // above 1, because both comparisons are false, and --object takes whole bytes, so the single
    // digit in 1C12:00=2 is an error.
    const std::vector<std::pair<Args, std::string>> cases = {
        {{}, "--interface"},
        {with_interface({"--slaves"}), "--slaves"},
        {with_interface({"--slaves", "0"}), "--slaves"},
        {with_interface({"--slaves", "2", "--gripper-at", "2"}), "--gripper-at"},
        {with_interface({"--position", "4096"}), "--position"},
        {with_interface({"--position", "-1"}), "--position"},
        {with_interface({"--position", "12abc"}), "--position"},
        {with_interface({"--mailbox-sm", "full"}), "--mailbox-sm"},
        {with_interface({"--object", "1C12=02"}), "--object"},
        {with_interface({"--object", "1C12:00=2"}), "--object"},
        {with_interface({"--object", "11C12:00=02"}), "--object"},
        {with_interface({"--refuse", "init"}), "--refuse"},
        {with_interface({"--state-delay", "op"}), "--state-delay"},
        {with_interface({"--drop", "1.5"}), "--drop"},
        {with_interface({"--drop", "nan"}), "--drop"},
        {with_interface({"--fault-during-motion", "256"}), "--fault-during-motion"},
        {with_interface({"--leave-op-error"}), "--leave-op-error"},
        {with_interface({"--obstacle-lost-after", "10"}), "--obstacle-lost-after"},
        {with_interface({"--al-delay-ms", "-5"}), "--al-delay-ms"},
        {with_interface({"--emergencies", "some"}), "--emergencies"},
        {with_interface({"--emergencies", "4294967295"}), "--emergencies"},
        {with_interface({"--power-cycle-after-cycles"}), "--power-cycle-after-cycles"},
        {with_interface({"--lose-frame", "0"}), "--lose-frame"},
        {with_interface({"--lose-reply", "x"}), "--lose-reply"},
        {with_interface({"--loss-origin", "open:0"}), "--loss-origin"},
        {with_interface({"--loss-origin", "middle"}), "--loss-origin"},
        {with_interface({"--silent-at", "fpwr"}), "--silent-at"},
        {with_interface({"--frobnicate"}), "--frobnicate"},
    };
    for (const auto& [args, option] : cases) {
        // Only std::invalid_argument counts as a refusal; another exception type leaves the loop
        // and fails the test.
        try {
            sim::parse_options(args);
            // The first row has no arguments, and back() on an empty vector is undefined, hence
            // the check.
            ADD_FAILURE() << "accepted: " << (args.empty() ? "" : args.back());
        } catch (const std::invalid_argument& error) {
            // rfind with start 0 looks at position 0 alone, so the result is 0 only if the message
            // begins with the option; a mention further on gives npos and fails.
            EXPECT_EQ(std::string(error.what()).rfind(option, 0), 0u) << error.what();
        }
    }
}

TEST(Options, HelpNeedsNothingElseAndListsEveryOption) {
    // Help has to work without --interface, which is otherwise required, so the helper is left out
    // here.
    EXPECT_TRUE(sim::parse_options({"--help"}).help);
    const std::string usage = sim::usage_text();
    // The list is kept by hand: a new option is checked only once it is added here. The last entry
    // is no option but a signal the text must mention.
    for (const char* option : {"--interface",
                               "--slaves",
                               "--gripper-at",
                               "--position",
                               "--obstacle",
                               "--device-name",
                               "--mailbox-sm",
                               "--object",
                               "--remove-object",
                               "--readonly",
                               "--refuse",
                               "--state-delay",
                               "--preop-error",
                               "--leave-op-after",
                               "--leave-op-error",
                               "--silent-after",
                               "--silent-at",
                               "--drop",
                               "--lose-cycles",
                               "--max-lost-run",
                               "--lose-run-at",
                               "--seed",
                               "--fault-during-motion",
                               "--frozen-echo",
                               "--report",
                               "--al-delay-ms",
                               "--mailbox-delay-ms",
                               "--emergencies",
                               "--power-cycle-after-cycles",
                               "--obstacle-lost-after",
                               "--lose-frame",
                               "--lose-reply",
                               "--loss-origin",
                               "--unmarked-replies",
                               "--loss-skips-exchange",
                               "--control",
                               "SIGUSR2"}) {
        EXPECT_NE(usage.find(option), std::string::npos) << option;
    }
}

}  // namespace
