/*
 * Turns the command-line options of the part and drive model into fields of a PartOptions, and
 * holds the usage text for them. parse_part_option compares the option name, fetches the argument
 * through the value callback and checks it with halves, rate or option_number before storing it. A
 * name it doesn't know gives false with neither the callback nor the options touched, so the
 * caller can offer that name to another parser.
 */
#include "part_options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <utility>

#include "options.h"

namespace sim {

namespace {

// 24 hours in milliseconds, 86,400,000, which fits the 32-bit fields the times are cast to.
constexpr unsigned long long max_ms = 24ull * 3600 * 1000;

// Splits at the first colon, so "1:2:3" gives "1" and "2:3", and a surplus colon is left for the
// number check on the second half. Either half may come back empty. The substr calls rely on
// option_failure not returning.
std::pair<std::string, std::string> halves(const std::string& option, const std::string& text) {
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos) {
        option_failure(option, "expected A:B, got \"" + text + "\"");
    }
    return {text.substr(0, colon), text.substr(colon + 1)};
}

double rate(const std::string& option, const std::string& text) {
    errno = 0;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // strtod stops at the first character it can't use, so end has to stand on the terminator for
    // the whole text to be a number. An empty text would pass that test and needs its own. Writing
    // the lower bound as a negated >= also turns away NaN.
    if (text.empty() || errno != 0 || end == nullptr || *end != '\0' || !(value >= 0.0) ||
        value > 4095.0) {
        option_failure(option, "expected raw steps per second 0..4095, got \"" + text + "\"");
    }
    return value;
}

}  // namespace

bool parse_part_option(const std::string& option, const std::function<std::string()>& value,
                       PartOptions& part) {
    if (option == "--compliance") {
        // RAW:MS or RAW:MS:moving
        std::string text = value();
        bool moving = false;
        const std::size_t last = text.rfind(':');
        // With "100:50:moving" the last colon is at 6, the text shrinks to "100:50" and halves
        // yields 100 and 50. The suffix has to go first, or it would end up in the milliseconds.
        if (last != std::string::npos && text.substr(last + 1) == "moving") {
            moving = true;
            text.resize(last);
        }
        const auto [raw, ms] = halves(option, text);
        part.give_raw = static_cast<std::uint16_t>(option_number(option, raw, 4095));
        part.give_ms = static_cast<std::uint32_t>(option_number(option, ms, max_ms));
        part.give_moving = moving;
    } else if (option == "--force-build-up") {
        part.build_up_ms = static_cast<std::uint32_t>(option_number(option, value(), max_ms));
    } else if (option == "--load-noise") {
        part.load_noise = static_cast<std::uint32_t>(option_number(option, value(), 1000));
    } else if (option == "--slip-rate") {
        part.slip_rate = rate(option, value());
    } else if (option == "--drive-latency") {
        part.drive_latency_ms = static_cast<std::uint32_t>(option_number(option, value(), 10000));
    } else if (option == "--stroke-end") {
        const auto end = option_number(option, value(), 4095);
        // stroke_end is an optional, so leaving it unset is how no end stop is expressed; 0 isn't
        // a second way to say it.
        if (end == 0) {
            option_failure(option, "the end stop must lie above 0");
        }
        part.stroke_end = static_cast<std::uint16_t>(end);
    } else if (option == "--pause-at") {
        const auto [raw, ms] = halves(option, value());
        part.pause = PausePlan{static_cast<std::uint16_t>(option_number(option, raw, 4095)),
                               static_cast<std::uint32_t>(option_number(option, ms, max_ms))};
    } else if (option == "--fault-after-contact") {
        const auto [ms, code] = halves(option, value());
        // The code is checked before the plan is built, so a refused one leaves
        // fault_after_contact as it was.
        const auto fault = option_number(option, code, 255);
        if (fault == 0) {
            option_failure(option, "fault code 0 means no fault");
        }
        part.fault_after_contact =
            FaultPlan{static_cast<std::uint32_t>(option_number(option, ms, max_ms)),
                      static_cast<std::uint8_t>(fault)};
    } else {
        return false;
    }
    return true;
}

const char* part_usage_text() {
    return R"(
A part and a drive like real ones (all off by default: a rigid part, a prompt drive):
  --compliance RAW:MS[:moving]  after contact the jaw gives RAW raw steps further, evenly
                            over MS ms, reported at rest (or moving, with :moving)
  --force-build-up MS       after contact (on a part or the end stop) the load rises from a
                            fifth of its full value to the full value over MS ms
  --load-noise PERMILLE     every load reading is off by up to PERMILLE either way, at random
                            (seeded by --seed)
  --slip-rate RATE          after contact the part slides: the jaw moves on towards its target
                            at RATE raw steps per second (decimals allowed), still pressing
  --drive-latency MS        a new command reaches the drive MS ms after it arrives; the
                            feedback echoes it at once, the jaw goes on as before until then
  --stroke-end RAW          the jaw's end stop when closing: an empty jaw closing past RAW
                            stops there and presses on it
  --pause-at RAW:MS         once, a closing drive halts at RAW for MS ms (at rest, low load)
                            before it goes on
  --fault-after-contact MS:CODE  MS ms after the jaw met the part, report fault CODE (1..255)
                            from then on
)";
}

}  // namespace sim
