/*
 * Turns the argument list into a ProgramOptions in one pass from left to right, then checks what
 * only the complete set can show. The text of a value goes through a small strict parser that
 * returns a value in range or throws, so the caller gets complete options or an exception, never a
 * partial result. A pointer marks the gripper being described: options fill the first one until a
 * second --gripper-at adds another and moves the pointer there. Names unknown to the main chain
 * are offered to the part and diagnosis parsers.
 */
#include "options.h"

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

#include "diagnosis.h"
#include "part_options.h"

namespace sim {

namespace {

// Being noreturn, it lets value-returning parsers such as state and loss_origin end in a call to
// it without a return statement.
[[noreturn]] void fail(const std::string& option, const std::string& why) {
    throw std::invalid_argument(option + ": " + why);
}

// Decimal, or hexadecimal with 0x.
unsigned long long number(const std::string& option, const std::string& text,
                          unsigned long long max) {
    // strtoull would let these through: it skips leading space, accepts a sign and wraps -1 round
    // to the largest value, and an empty text would come back as 0.
    if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ') {
        fail(option, "expected a number, got \"" + text + "\"");
    }
    // strtoull reports overflow through errno but never clears it, so an error left by an earlier
    // call would otherwise fail a good number.
    errno = 0;
    char* end = nullptr;
    // Base 0 makes strtoull honour the 0x prefix: 0x10 gives 16.
    const unsigned long long value = std::strtoull(text.c_str(), &end, 0);
    // end points at the first character not used, so 12ms fails at the m instead of passing as 12.
    if (errno != 0 || end == nullptr || *end != '\0') {
        fail(option, "expected a number, got \"" + text + "\"");
    }
    // The callers cast the result to narrower types and rely on this bound to lose nothing. With a
    // max of ~0ull, as for --seed, it cannot trigger, and the errno test above is what catches a
    // number that is too large.
    if (value > max) {
        fail(option, text + " is above " + std::to_string(max));
    }
    return value;
}

double fraction(const std::string& option, const std::string& text) {
    errno = 0;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // The empty text needs its own test, because strtod leaves end on the terminator and returns 0
    // for it. Writing !(value >= 0.0) rather than value < 0.0 also rejects nan, for which every
    // comparison is false. Both ends are allowed: 0 and 1 pass.
    if (text.empty() || errno != 0 || end == nullptr || *end != '\0' || !(value >= 0.0) ||
        value > 1.0) {
        fail(option, "expected a fraction 0..1, got \"" + text + "\"");
    }
    return value;
}

// Reads bare hex digits, at most as many as the target type holds: 4 for an index, 2 for a
// subindex. That limit makes the casts in object_address lossless and strtoul unable to overflow.
// A 0x prefix is refused, since x is not among the digits.
unsigned hex_field(const std::string& option, const std::string& text, std::size_t digits) {
    if (text.empty() || text.size() > digits ||
        text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
        fail(option,
             "expected up to " + std::to_string(digits) + " hex digits, got \"" + text + "\"");
    }
    return static_cast<unsigned>(std::strtoul(text.c_str(), nullptr, 16));
}

// 1C12:0 and 1C12:00 give the same address, as short fields are allowed. Only the first colon
// separates; a second one stays in the subindex text and fails there as a character that is no hex
// digit.
ObjectAddress object_address(const std::string& option, const std::string& text) {
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos) {
        fail(option, "expected IDX:SUB, got \"" + text + "\"");
    }
    return ObjectAddress{static_cast<std::uint16_t>(hex_field(option, text.substr(0, colon), 4)),
                         static_cast<std::uint8_t>(hex_field(option, text.substr(colon + 1), 2))};
}

// The bytes are kept in the order written, so a number has to be given with its low byte first:
// 1C12:01=0016 stores 00 16, which the dictionary reads as 0x1600. Nothing after the equals sign
// is accepted too and gives an object with an empty value.
ObjectValue object_value(const std::string& option, const std::string& text) {
    const std::size_t equals = text.find('=');
    if (equals == std::string::npos) {
        fail(option, "expected IDX:SUB=HEX, got \"" + text + "\"");
    }
    ObjectValue value{object_address(option, text.substr(0, equals)), {}};
    const std::string hex = text.substr(equals + 1);
    // With an even length and hex digits only, the loop below can take two characters at a time,
    // and no pair exceeds 0xFF.
    if (hex.size() % 2 != 0 ||
        hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
        fail(option, "expected the value as pairs of hex digits, got \"" + hex + "\"");
    }
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        value.bytes.push_back(
            static_cast<std::uint8_t>(std::strtoul(hex.substr(i, 2).c_str(), nullptr, 16)));
    }
    return value;
}

// Takes the states that --refuse and --state-delay can name. INIT is not among them, so init is an
// error like any unknown word.
AlState state(const std::string& option, const std::string& text) {
    if (text == "preop") {
        return AlState::preop;
    }
    if (text == "safeop") {
        return AlState::safeop;
    }
    if (text == "op") {
        return AlState::op;
    }
    fail(option, "expected preop, safeop or op, got \"" + text + "\"");
}

// Cuts at the first colon and leaves both halves unchecked: op:500 gives op and 500. An empty half
// or a further colon passes here and is left to the parser that each half goes to next.
std::pair<std::string, std::string> split(const std::string& option, const std::string& text) {
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos) {
        fail(option, "expected A:B, got \"" + text + "\"");
    }
    return {text.substr(0, colon), text.substr(colon + 1)};
}

// start and close stand for a single point, so their count is fixed at 1; only open takes one from
// the text.
LossOrigin loss_origin(const std::string& option, const std::string& text) {
    if (text == "start") {
        return LossOrigin{LossOrigin::start, 1};
    }
    if (text == "close") {
        return LossOrigin{LossOrigin::close, 1};
    }
    // rfind with position 0 can match only at the very start, which makes it a prefix test. For
    // open:2 the five characters of the prefix are dropped and 2 is parsed.
    if (text.rfind("open:", 0) == 0) {
        const auto n = static_cast<std::uint32_t>(number(option, text.substr(5), 1000000));
        // number has no lower limit, so the zero has to be turned away separately.
        if (n == 0) {
            fail(option, "opens are counted from 1");
        }
        return LossOrigin{LossOrigin::open, n};
    }
    fail(option, "expected start, open:N or close, got \"" + text + "\"");
}

// One day, 86400000 ms. It fits in 32 bits, which is what makes the casts of millisecond values to
// std::uint32_t below exact.
constexpr unsigned long long max_ms = 24ull * 3600 * 1000;

// Options that describe the whole segment (or the program) rather than one gripper: they
// stand before the second --gripper-at, which starts the options of another gripper.
bool segment_wide(const std::string& option) {
    // A new option that concerns the whole segment has to be added here as well as to the chain in
    // parse_options. Without its name in this list it would be accepted after a second
    // --gripper-at and stored in that gripper's own configuration.
    static const char* const names[] = {
        "--help",
        "-h",
        "--interface",
        "--report",
        "--control",
        "--slaves",
        "--silent-after",
        "--silent-at",
        "--drop",
        "--lose-cycles",
        "--max-lost-run",
        "--lose-run-at",
        "--seed",
        "--power-cycle-after-cycles",
        "--lose-frame",
        "--lose-reply",
        "--unmarked-replies",
        "--loss-origin",
        "--loss-skips-exchange",
    };
    for (const char* name : names) {
        if (option == name) {
            return true;
        }
    }
    return false;
}

// Runs for each gripper after all arguments are read, so an option and the one it depends on may
// come in either order. The one it needs must belong to the same gripper: an obstacle given for
// another does not count.
void check_gripper(const SegmentConfig& gripper) {
    if (gripper.part.fault_after_contact && !gripper.obstacle) {
        fail("--fault-after-contact", "needs --obstacle");
    }
    if (gripper.obstacle_lost_after_ms && !gripper.obstacle) {
        fail("--obstacle-lost-after", "needs --obstacle");
    }
    if (gripper.leave_op_error && !gripper.leave_op_after_ms) {
        fail("--leave-op-error", "needs --leave-op-after");
    }
}

}  // namespace

// number and fail have internal linkage, so these two functions are how parsers in other source
// files get the same number rules and the same form of error message.
unsigned long long option_number(const std::string& option, const std::string& text,
                                 unsigned long long max) {
    return number(option, text, max);
}

void option_failure(const std::string& option, const std::string& why) {
    fail(option, why);
}

// Options before the first --gripper-at already describe the first gripper. With --position 100
// --gripper-at 0 --gripper-at 2 --position 200 the gripper at 0 starts at 100 and the one at 2
// starts at 200. A repeated option that holds a single value overwrites the earlier one, while
// those stored with push_back collect.
ProgramOptions parse_options(const std::vector<std::string>& args) {
    ProgramOptions options;
    // Where the gripper options go: the first gripper (options.segment itself) until a
    // second --gripper-at, then the gripper that the latest --gripper-at started.
    SegmentConfig* gripper = &options.segment;
    bool gripper_placed = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& option = args[i];
        // Consumes the next argument by moving the loop index, so a branch must call it at most
        // once for each value it needs. option was bound to its own element before the index moves
        // and still names the right option in errors. The next argument is taken whatever it looks
        // like, even if it starts with dashes.
        const auto value = [&]() -> const std::string& {
            if (i + 1 >= args.size()) {
                fail(option, "needs a value");
            }
            return args[++i];
        };
        if (option == "--gripper-at") {
            // 255 is the last position on the largest segment, as --slaves stops at 256. Whether
            // the position exists on this segment is checked at the end, because --slaves may come
            // later.
            const int at = static_cast<int>(number(option, value(), 255));
            // The first --gripper-at only places the gripper held in options.segment itself. From
            // the second on, an entry with default settings is appended, inheriting nothing from
            // the grippers before it, and the pointer is taken afresh after the append.
            if (gripper_placed) {
                options.segment.other_grippers.emplace_back();
                gripper = &options.segment.other_grippers.back();
            }
            gripper->gripper_at = at;
            gripper_placed = true;
            continue;
        }
        // options.segment holds both the first gripper and the settings of the segment. Once the
        // pointer has moved on, the chain below would write such an option into another gripper's
        // configuration, so it is refused by name first.
        if (gripper != &options.segment && segment_wide(option)) {
            fail(option, "applies to the whole segment: give it before the second --gripper-at");
        }
        SegmentConfig& segment = *gripper;
        if (option == "--help" || option == "-h") {
            // A flag does not call value, so the next argument is read as an option of its own.
            // Help does not end the pass either: a bad option after it still throws.
            options.help = true;
        } else if (option == "--interface") {
            options.interface = value();
        } else if (option == "--report") {
            options.report_path = value();
        } else if (option == "--control") {
            options.control_path = value();
        } else if (option == "--slaves") {
            // Zero gets through here and is refused after the loop.
            segment.slaves = static_cast<int>(number(option, value(), 256));
        } else if (option == "--position") {
            // Jaw positions run from 0 to 4095, for --obstacle as well.
            segment.position = static_cast<std::uint16_t>(number(option, value(), 4095));
        } else if (option == "--obstacle") {
            segment.obstacle = static_cast<std::uint16_t>(number(option, value(), 4095));
        } else if (option == "--obstacle-lost-after") {
            segment.obstacle_lost_after_ms =
                static_cast<std::uint32_t>(number(option, value(), max_ms));
        } else if (option == "--device-name") {
            segment.device_name = value();
        } else if (option == "--mailbox-sm") {
            const std::string& mode = value();
            if (mode == "eeprom") {
                segment.mailbox_sm = MailboxPreset::eeprom;
            } else if (mode == "empty") {
                segment.mailbox_sm = MailboxPreset::empty;
            } else if (mode == "half") {
                segment.mailbox_sm = MailboxPreset::half;
            } else {
                fail(option, "expected eeprom, empty or half, got \"" + mode + "\"");
            }
        } else if (option == "--object") {
            // Kept in the order given, and the dictionary applies them in that order, so the last
            // value for an address wins.
            segment.objects.push_back(object_value(option, value()));
        } else if (option == "--remove-object") {
            segment.removed_objects.push_back(object_address(option, value()));
        } else if (option == "--readonly") {
            segment.readonly_objects.push_back(object_address(option, value()));
        } else if (option == "--refuse") {
            segment.refuse.push_back(state(option, value()));
        } else if (option == "--state-delay") {
            // For safeop:250 the state is parsed first, then the 250 ms. A wrong state name is
            // therefore reported before a wrong number.
            const auto [name, ms] = split(option, value());
            segment.state_delays.push_back(StateDelay{
                state(option, name), static_cast<std::uint32_t>(number(option, ms, max_ms))});
        } else if (option == "--preop-error") {
            segment.preop_error = true;
        } else if (option == "--leave-op-after") {
            segment.leave_op_after_ms = static_cast<std::uint32_t>(number(option, value(), max_ms));
        } else if (option == "--leave-op-error") {
            segment.leave_op_error = true;
        } else if (option == "--silent-after") {
            segment.silent_after_ms = static_cast<std::uint32_t>(number(option, value(), max_ms));
        } else if (option == "--silent-at") {
            // The parser signals unusable text by an empty result instead of throwing, so the
            // failure that names the option is raised here.
            segment.silent_at = parse_silence_plan(value());
            if (!segment.silent_at) {
                fail(option, "COMMAND:REGISTER[@AT][=VALUE][#N] needed, e.g. fpwr:0x0120=4");
            }
        } else if (option == "--drop") {
            segment.drop = fraction(option, value());
        } else if (option == "--lose-cycles") {
            segment.lose_cycles = fraction(option, value());
        } else if (option == "--max-lost-run") {
            segment.max_lost_run = static_cast<int>(number(option, value(), 1000000));
        } else if (option == "--lose-run-at") {
            // 2000:3 means three cycles, 2000 ms after OP is reached. Both numbers are bounded
            // well below the 32-bit limit before they are narrowed.
            const auto [ms, cycles] = split(option, value());
            segment.lose_run_at =
                LostRun{static_cast<std::uint32_t>(number(option, ms, max_ms)),
                        static_cast<std::uint32_t>(number(option, cycles, 1000000))};
        } else if (option == "--seed") {
            segment.seed = number(option, value(), ~0ull);
        } else if (option == "--fault-during-motion") {
            segment.fault_during_motion = static_cast<std::uint8_t>(number(option, value(), 255));
        } else if (option == "--frozen-echo") {
            segment.frozen_echo = true;
        } else if (option == "--al-delay-ms") {
            segment.al_delay_ms = static_cast<std::uint32_t>(number(option, value(), max_ms));
        } else if (option == "--mailbox-delay-ms") {
            segment.mailbox_delay_ms = static_cast<std::uint32_t>(number(option, value(), max_ms));
        } else if (option == "--emergencies") {
            const std::string& count = value();
            // all is stored as the reserved value every_sdo_answer. Typed numbers may go only up
            // to one below it, so no count can be mistaken for all.
            segment.emergencies = count == "all"
                                      ? SegmentConfig::every_sdo_answer
                                      : static_cast<std::uint32_t>(number(
                                            option, count, SegmentConfig::every_sdo_answer - 1));
        } else if (option == "--power-cycle-after-cycles") {
            segment.power_cycle_after_cycles = number(option, value(), ~0ull);
        } else if (option == "--lose-frame" || option == "--lose-reply") {
            // Both options fill the same plan, and the flag tells whether the frame or only its
            // reply is lost. There is one plan for the segment, so the later of the two options
            // replaces the earlier.
            segment.planned_loss =
                PlannedLoss{number(option, value(), ~0ull), option == "--lose-reply"};
            if (segment.planned_loss->number == 0) {
                fail(option, "frames are counted from 1");
            }
        } else if (option == "--unmarked-replies") {
            segment.unmarked_replies = true;
        } else if (option == "--loss-skips-exchange") {
            segment.loss_skips_exchange = true;
        } else if (option == "--loss-origin") {
            segment.loss_origin = loss_origin(option, value());
        } else if (parse_part_option(option, value, segment.part)) {
            // the part model's own options
        } else if (parse_diagnosis_option(option, value, options.segment.diagnosis)) {
            // per position, for the whole segment wherever it stands
        } else {
            // Reached only when the main chain and both group parsers have turned the name down. A
            // group parser has to return false for names it does not know, or a mistyped option
            // would pass unnoticed.
            fail(option, "unknown option (see --help)");
        }
    }
    // Leaves before the checks on the complete set, so that --help works without --interface.
    if (options.help) {
        return options;
    }
    if (options.interface.empty()) {
        fail("--interface", "is required");
    }
    const SegmentConfig& segment = options.segment;
    // Has to precede the table below, which needs at least one position to hold the first gripper.
    if (segment.slaves < 1) {
        fail("--slaves", "at least 1");
    }
    // One flag for each position on the segment, set once a gripper stands there.
    std::vector<bool> taken(static_cast<std::size_t>(segment.slaves), false);
    const auto place = [&taken, &segment](const SegmentConfig& one) {
        // The range test comes before the lookup because the position indexes the table. With
        // --slaves 2 the valid positions are 0 and 1, and a gripper at 2 fails here.
        if (one.gripper_at >= segment.slaves) {
            fail("--gripper-at", "must be below --slaves");
        }
        if (taken[static_cast<std::size_t>(one.gripper_at)]) {
            fail("--gripper-at", std::to_string(one.gripper_at) + " is given twice");
        }
        taken[static_cast<std::size_t>(one.gripper_at)] = true;
        check_gripper(one);
    };
    // The first gripper is not in other_grippers, so it is placed separately. Going first, it
    // holds its position, and a later gripper at the same one is reported as the duplicate.
    place(segment);
    for (const SegmentConfig& other : segment.other_grippers) {
        place(other);
    }
    // Comes last, when the slave count and the positions of all grippers are known to be valid.
    check_diagnosis_options(segment);
    return options;
}

const char* usage_text() {
    // A raw literal, so line breaks and quotes are printed as they stand. A closing parenthesis
    // directly followed by a double quote would end it early and must not occur in the text.
    // Defaults and ranges are written out by hand here, so a change to a limit in parse_options
    // needs the same change in this text. The pointer refers to static storage, and the caller
    // never frees it.
    return R"(usage: mxk7_slave_sim --interface NAME [options]

Emulates an EtherCAT segment with MX-K7 grippers (one by default) on a network interface.
Prints "mxk7_slave_sim ready" on standard error once it serves; SIGTERM or SIGINT
stops it, and then it writes its report. SIGUSR1 power-cycles the (first) gripper; SIGUSR2
takes the object of --obstacle out of its jaw at once. When the interface goes away, the
gripper keeps its state and is served again once an interface of that name is back up.

  --interface NAME          network interface to serve (required)
  --report FILE             on exit write the report: key=value lines
  --control PATH            read commands from the named pipe PATH (made if missing), one a
                            line: "break P" pulls the cable behind position P (the slaves
                            behind it see no frame), "join" plugs it in again,
                            "power-cycle P" and "remove-part P" act on the gripper at P
  --slaves N                slaves on the segment (default 1); the others only answer registers
  --gripper-at P            physical position (0-based) of the gripper (default 0). Given
                            again, it adds another gripper at P: the gripper options after
                            it (identity, objects, jaw and part, AL faults, firmware timing)
                            are that gripper's alone, the others' keep their defaults; the
                            segment-wide options (--slaves, --control, --silent-*,
                            --drop, --lose-*, --max-lost-run, --seed, --loss-*,
                            --unmarked-replies, --power-cycle-after-cycles) go before it
  --position RAW            initial jaw position 0..4095 (default 0)
  --obstacle RAW            an object in the jaw at RAW: a move closing past RAW stops there and
                            presses on it (speed 0, not moving, no fault; load 10 per mille
                            per percent of the torque limit, 500 with the gripper's own)
  --obstacle-lost-after MS  the object falls out MS ms after the jaw met it; the jaw then
                            closes on to its target
  --device-name TEXT        object 0x1008 (default "Zentrak1")
  --mailbox-sm MODE         eeprom (default: SM0/SM1 preset) | empty | half (SM0 preset, SM1 empty)
  --object IDX:SUB=HEX      set an object's value bytes (little-endian hex, e.g. 1C12:00=02);
                            creates the entry; repeatable
  --remove-object IDX:SUB   the object is absent (uploads abort); repeatable
  --readonly IDX:SUB        downloads to it are aborted; repeatable
  --refuse STATE            refuse the transition into STATE (preop|safeop|op): stay, set the
                            error indication and AL status code 0x0011; repeatable
  --state-delay STATE:MS    the transition into STATE completes MS ms after the request
  --preop-error             report PRE-OP together with the error indication (AL status 0x0012)
  --leave-op-after MS       MS ms after reaching OP, drop to SAFE-OP (AL status 0x0004)
  --leave-op-error          with --leave-op-after: drop with the error indication (0x0014)
  --silent-after MS         MS ms after reaching OP, stop answering anything
  --silent-at CMD:REG[@AT][=VALUE][#N]
                            stop answering anything from the N-th frame (default 1) whose
                            first datagram is CMD (aprd apwr fprd fpwr brd bwr) to register
                            REG, with VALUE in its two data bytes at offset AT (default 0)
                            if given; the report's silent_since_us is that frame's time
  --drop FRACTION           drop this fraction of received frames at random
  --lose-cycles FRACTION    lose this fraction of exchange cycles at random
  --max-lost-run N          never more than N consecutive cycles lost at random (default 2)
  --lose-run-at MS:N        once, MS ms after reaching OP, lose N consecutive cycles
  --seed S                  seed for --drop and --lose-cycles (default 1)
  --fault-during-motion CODE  report fault code CODE while the jaw moves
  --frozen-echo             feedback keeps the code and target of the first command
  --al-delay-ms N           AL Control takes effect N ms after the write (AL status shows the
                            old state and error indication until then)
  --mailbox-delay-ms N      a mailbox answer appears N ms after the request
  --emergencies N|all       a CoE emergency message precedes each of the next N SDO answers
                            (or every one); the answer follows once it has been read
  --lose-frame K            lose the K-th EtherCAT frame counted from --loss-origin before
                            any slave sees it (the report's frames_to_op and frames_from_origin
                            count the frames of a clean open and session)
  --lose-reply K            the K-th frame is served by the slaves, only its reply is lost
  --loss-origin WHERE       where frame 1 of --lose-frame/--lose-reply is: start (default,
                            the first frame) | open:N (the N-th counting broadcast, a
                            broadcast read of register 0x0000, which begins each discovery) |
                            close (the request that takes the gripper out of OP)
  --loss-skips-exchange     --lose-frame/--lose-reply count no frame of the cyclic exchange
                            of the grippers in OP (a loss aimed at the bring-up of a gripper
                            that opens beside a running one)
  --unmarked-replies        replies keep the source address as sent, without the locally
                            administered bit (0x02 of its first byte) the first slave sets
  --power-cycle-after-cycles N  once, after N exchange cycles, power-cycle the gripper
                            (as SIGUSR1 does): station address 0, INIT, registers and
                            object dictionary as at power-on
  --sii P:FIELD=VALUE[,...]  the SII EEPROM of the slave at position P: vendor, product,
                            revision, serial (numbers) and name (the device name); the
                            gripper's defaults repeat object 0x1018 and --device-name, a
                            plain slave's are vendor 2, product 0x10, serial P and
                            "Digital inputs 16"; repeatable
  --error-counter P:REG=VALUE  the error counter byte REG (0x0300..0x0313) of the slave at
                            position P starts at VALUE (0..255); repeatable
  --start-error P:STATE:CODE  the slave at position P starts as an earlier session left it:
                            in STATE (init|preop|safeop) with the error indication and AL
                            status code CODE, at station address 0x1001 + P; repeatable
  --help                    this text
)";
}

}  // namespace sim
