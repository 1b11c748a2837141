/*
 * Turns the diagnosis options into settings tied to slave positions and applies them to the
 * simulated slaves. Parsing appends each setting to the config, a later check compares the
 * positions with the number of slaves, and install_diagnosis then picks out what concerns one
 * slave: its SII first, then its error counters, then its start error. Malformed text goes to
 * option_failure, which is relied on not to return, since the code behind such a call carries on
 * as if the text were well formed.
 */
#include "diagnosis.h"

#include <stdexcept>

#include "options.h"
#include "registers.h"
#include "slave.h"

namespace sim {

namespace {

// The gripper's SII repeats its identity object 0x1018 and its mailbox SyncManagers.
constexpr std::uint32_t gripper_vendor = 0x00000000;
constexpr std::uint32_t gripper_product = 0x00004B37;
constexpr std::uint32_t gripper_revision = 0x00010002;
constexpr std::uint32_t gripper_serial = 123;
// The two mailboxes lie back to back: 0x1000 plus a length of 0x0080 ends where the one at 0x1080
// begins.
constexpr std::uint16_t gripper_mailbox_out = 0x1000;
constexpr std::uint16_t gripper_mailbox_in = 0x1080;
constexpr std::uint16_t gripper_mailbox_length = 0x0080;

// A plain slave: sixteen digital inputs, no mailbox.
constexpr std::uint32_t plain_vendor = 0x00000002;
constexpr std::uint32_t plain_product = 0x00000010;
constexpr std::uint32_t plain_revision = 0x00000001;
constexpr const char* plain_name = "Digital inputs 16";

// Both ends belong to the accepted range, so 0x0313 is taken and 0x0314 refused.
constexpr std::uint16_t counters_first = 0x0300;
constexpr std::uint16_t counters_last = 0x0313;
// Station addresses start one above this base: position 0 gets 0x1001, position 2 gets 0x1003.
constexpr std::uint16_t station_base = 0x1000;

// "P:REST" into the position and the rest.
std::pair<int, std::string> at_position(const std::string& option, const std::string& text) {
    // Only the first colon splits, so the rest may hold more of them: "1:safeop:27" gives 1 and
    // "safeop:27", which --start-error splits again.
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos) {
        option_failure(option, "expected POSITION:..., got \"" + text + "\"");
    }
    return {static_cast<int>(option_number(option, text.substr(0, colon), 255)),
            text.substr(colon + 1)};
}

// Reads a comma-separated list of FIELD=VALUE. Fields that are not named stay unset, which lets
// sii_contents keep its defaults for them, and a field named twice takes the later value. A name
// cannot contain a comma, but it can contain an equals sign, because only the first one in a field
// splits it.
SiiIdentity sii_fields(const std::string& option, const std::string& text) {
    SiiIdentity identity;
    std::size_t from = 0;
    // The last field sets from to size + 1, which ends the loop. In "vendor=1,serial=5", 17
    // characters long, from goes 0, 9, 18. An empty text or a trailing comma still gives one empty
    // field, which is refused for lacking an equals sign.
    while (from <= text.size()) {
        std::size_t comma = text.find(',', from);
        if (comma == std::string::npos) {
            comma = text.size();
        }
        const std::string field = text.substr(from, comma - from);
        const std::size_t equals = field.find('=');
        if (equals == std::string::npos) {
            option_failure(option, "expected FIELD=VALUE, got \"" + field + "\"");
        }
        const std::string key = field.substr(0, equals);
        const std::string value = field.substr(equals + 1);
        // Converted on demand, so that only the numeric fields are read as numbers and a name can
        // be other text.
        const auto u32 = [&] {
            return static_cast<std::uint32_t>(option_number(option, value, 0xFFFFFFFF));
        };
        if (key == "vendor") {
            identity.vendor = u32();
        } else if (key == "product") {
            identity.product = u32();
        } else if (key == "revision") {
            identity.revision = u32();
        } else if (key == "serial") {
            identity.serial = u32();
        } else if (key == "name") {
            if (value.size() > 255) {
                option_failure(option, "a name has at most 255 bytes");
            }
            // An empty name counts as given and replaces the default name, unlike a field left
            // out.
            identity.name = value;
        } else {
            option_failure(
                option, "unknown field \"" + key + "\" (vendor, product, revision, serial, name)");
        }
        from = comma + 1;
    }
    return identity;
}

// The words are matched exactly, in lower case, and OP is not among the states a slave can start
// in error from.
AlState error_state(const std::string& option, const std::string& text) {
    if (text == "init") {
        return AlState::init;
    }
    if (text == "preop") {
        return AlState::preop;
    }
    if (text == "safeop") {
        return AlState::safeop;
    }
    option_failure(option, "expected init, preop or safeop, got \"" + text + "\"");
}

}  // namespace

// Fills in the defaults for the kind of slave, then lays the --sii settings for this position over
// them. The settings come from segment, while own supplies only the gripper's device name.
SiiContents sii_contents(const SegmentConfig& segment, const SegmentConfig& own, int position,
                         bool gripper) {
    SiiContents contents;
    if (gripper) {
        contents = SiiContents{gripper_vendor,         gripper_product,    gripper_revision,
                               gripper_serial,         own.device_name,    gripper_mailbox_out,
                               gripper_mailbox_length, gripper_mailbox_in, gripper_mailbox_length};
    } else {
        contents.vendor = plain_vendor;
        contents.product = plain_product;
        contents.revision = plain_revision;
        // Plain slaves share all other defaults, so the position as serial number tells them
        // apart.
        contents.serial = static_cast<std::uint32_t>(position);
        contents.name = plain_name;
    }
    // The loop goes on after a match, so several settings for one position add up field by field
    // in their order: vendor=5 followed by vendor=7,serial=9 leaves vendor 7 and serial 9.
    for (const SiiSetting& setting : segment.diagnosis.sii) {
        if (setting.position != position) {
            continue;
        }
        const SiiIdentity& identity = setting.identity;
        contents.vendor = identity.vendor.value_or(contents.vendor);
        contents.product = identity.product.value_or(contents.product);
        contents.revision = identity.revision.value_or(contents.revision);
        contents.serial = identity.serial.value_or(contents.serial);
        contents.name = identity.name.value_or(contents.name);
    }
    return contents;
}

void install_sii(SlaveController& controller, const SegmentConfig& segment,
                 const SegmentConfig& own, int position, bool gripper) {
    controller.set_sii(sii_image(sii_contents(segment, own, position, gripper)));
}

// Meant to be called per slave with the same segment config, as settings for other positions are
// skipped.
void install_diagnosis(Slave& slave, const SegmentConfig& segment, const SegmentConfig& own,
                       int position) {
    const SegmentConfig& config = segment;
    install_sii(slave.controller(), segment, own, position, slave.gripper());
    for (const CounterSetting& counter : config.diagnosis.counters) {
        if (counter.position == position) {
            slave.controller().set8(counter.address, counter.value);
        }
    }
    for (const StartError& error : config.diagnosis.start_errors) {
        if (error.position == position) {
            slave.start_in_error(error.state, error.code,
                                 static_cast<std::uint16_t>(station_base + position + 1));
        }
    }
}

// A slave that an earlier session had brought up, given its station address and (for the
// gripper) its mailbox, and that then failed with the code while the session went away.
void Slave::start_in_error(AlState state, std::uint16_t code, std::uint16_t station) {
    controller_.set16(reg::station_address, station);
    // The state is entered with code 0 first and the error raised on top of it; publish() comes
    // last, once both are set.
    enter(state, 0);
    raise_error(code);
    publish();
}

// Returns false for an option it does not know, before value() is called, so the caller can still
// offer the option and its argument elsewhere. A known option calls value() once.
bool parse_diagnosis_option(const std::string& option,
                            const std::function<const std::string&()>& value,
                            DiagnosisConfig& config) {
    if (option == "--sii") {
        const auto [position, fields] = at_position(option, value());
        config.sii.push_back(SiiSetting{position, sii_fields(option, fields)});
    } else if (option == "--error-counter") {
        const auto [position, setting] = at_position(option, value());
        const std::size_t equals = setting.find('=');
        if (equals == std::string::npos) {
            option_failure(option, "expected POSITION:REGISTER=VALUE, got \"" + setting + "\"");
        }
        const auto address =
            static_cast<std::uint16_t>(option_number(option, setting.substr(0, equals), 0xFFFF));
        // The number is parsed with the full 16-bit limit first, so an address such as 0x0400 gets
        // the message that names the counter range.
        if (address < counters_first || address > counters_last) {
            option_failure(option, "the error counters are 0x0300..0x0313");
        }
        config.counters.push_back(CounterSetting{
            position, address,
            static_cast<std::uint8_t>(option_number(option, setting.substr(equals + 1), 255))});
    } else if (option == "--start-error") {
        const auto [position, rest] = at_position(option, value());
        // "2:safeop:27" reaches this point as position 2 and "safeop:27"; the code is taken from
        // behind the colon and checked before the state word is.
        const std::size_t colon = rest.find(':');
        if (colon == std::string::npos) {
            option_failure(option, "expected POSITION:STATE:CODE, got \"" + rest + "\"");
        }
        const auto code =
            static_cast<std::uint16_t>(option_number(option, rest.substr(colon + 1), 0xFFFF));
        // In the AL status code register 0 stands for no error, so it cannot describe a failed
        // slave.
        if (code == 0) {
            option_failure(option, "an error state needs a code other than 0");
        }
        config.start_errors.push_back(
            StartError{position, error_state(option, rest.substr(0, colon)), code});
    } else {
        return false;
    }
    return true;
}

// Needs the final slave count, so it belongs after the last option is parsed. Positions count from
// 0: with 3 slaves, 2 passes and 3 is refused.
void check_diagnosis_options(const SegmentConfig& config) {
    const auto check = [&](const char* option, int position) {
        if (position >= config.slaves) {
            option_failure(option,
                           "position " + std::to_string(position) + " is not on the segment");
        }
    };
    for (const SiiSetting& setting : config.diagnosis.sii) {
        check("--sii", setting.position);
    }
    for (const CounterSetting& counter : config.diagnosis.counters) {
        check("--error-counter", counter.position);
    }
    for (const StartError& error : config.diagnosis.start_errors) {
        check("--start-error", error.position);
    }
}

}  // namespace sim
