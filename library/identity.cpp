// The serial number and software-version strings of a gripper, read once while a handle
// opens. A missing object never fails the open: it only leaves its piece out.
#include "identity.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>

#include "bus.h"

namespace k7 {
namespace {

constexpr std::size_t text_object_size = 32;
constexpr std::size_t date_object_size = 4;
// Counts digits only: a date written with separators takes up to ten characters of text.
constexpr std::size_t date_digits = 8;

struct object_address {
    unsigned short index;
    unsigned char subindex;
};

constexpr object_address model_object{0x8000, 1};
constexpr object_address serial_object{0x8000, 4};
constexpr object_address version_object{0x8000, 3};
constexpr object_address build_date_object{0x8000, 5};
constexpr object_address standard_version_object{0x100A, 0};
constexpr object_address device_name_object{0x1008, 0};

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Reads one text object and returns it cut at the first NUL and trimmed. A count of zero or less
// gives an empty string, which identity() treats as a missing piece.
std::string read_text(Bus& bus, object_address object) {
    std::array<unsigned char, text_object_size> buffer{};
    const int count = bus.upload(object.index, object.subindex, buffer.data(),
                                 static_cast<unsigned>(buffer.size()));
    // A count beyond the buffer would read bytes the bus never wrote.
    const std::size_t stored =
        count <= 0 ? 0 : std::min(static_cast<std::size_t>(count), buffer.size());
    const auto* begin = reinterpret_cast<const char*>(buffer.data());
    // A text that fills the whole buffer has no NUL; find then returns the end of the stored
    // bytes, so the length stays bounded.
    const auto* end = std::find(begin, begin + stored, '\0');
    return trim_text(std::string_view(begin, static_cast<std::size_t>(end - begin)));
}

bool is_leap_year(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// Reads the eight digits of YYYYMMDD at text[start], skipping one separator before the
// month and before the day. Returns -1 when a digit is missing.
long read_date_number(std::string_view text, std::size_t start) {
    long number = 0;
    std::size_t at = start;
    for (std::size_t digit = 0; digit < date_digits; ++digit) {
        // Separators are optional and independent of each other, so 20210315, 2021.03.15 and
        // 2021_0315 all give 20210315. Two in a row fail, because the second one is then taken for
        // a digit.
        if ((digit == 4 || digit == 6) && at < text.size()) {
            const char c = text[at];
            if (c == '.' || c == '_' || c == '/' || c == '-') {
                ++at;
            }
        }
        if (at >= text.size() || !is_digit(text[at])) {
            return -1;
        }
        number = number * 10 + (text[at] - '0');
        ++at;
    }
    return number;
}

// Each half of the byte is one decimal digit: 0x21 gives 2 * 10 + 1 = 21. The result means
// something only for bytes that pass is_bcd.
int bcd_value(unsigned char byte) {
    return (byte >> 4) * 10 + (byte & 0x0F);
}

bool is_bcd(unsigned char byte) {
    return (byte >> 4) <= 9 && (byte & 0x0F) <= 9;
}

}  // namespace

std::string trim_text(std::string_view text) {
    constexpr std::string_view blanks = " \r\n\t";
    const std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) {
        return {};
    }
    const std::size_t last = text.find_last_not_of(blanks);
    return std::string(text.substr(first, last - first + 1));
}

bool is_valid_date(int year, int month, int day) {
    static constexpr std::array<int, 12> month_days{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month must be checked before it indexes month_days below.
    if (year < 1900 || year > 2099 || month < 1 || month > 12 || day < 1) {
        return false;
    }
    const int length = month == 2 && is_leap_year(year) ? 29 : month_days[month - 1];
    return day <= length;
}

bool holds_embedded_date(std::string_view text) {
    if (text.size() < date_digits) {
        return false;
    }
    // The loop leaves room for eight characters only; a date with separators may need more, and
    // read_date_number checks the end of the text itself. In "A20210315" the match comes at p = 1.
    for (std::size_t p = 0; p + date_digits <= text.size(); ++p) {
        const std::string_view century = text.substr(p, 2);
        if (century != "19" && century != "20") {
            continue;
        }
        // A failed match only moves the search on by one character, since a real date may start
        // inside the text just rejected.
        const long number = read_date_number(text, p);
        if (number < 0) {
            continue;
        }
        // 20210315 splits into 20210315 / 10000 = 2021, 202103 % 100 = 3 and 20210315 % 100 = 15.
        const int year = static_cast<int>(number / 10000);
        const int month = static_cast<int>(number / 100 % 100);
        const int day = static_cast<int>(number % 100);
        if (is_valid_date(year, month, day)) {
            return true;
        }
    }
    return false;
}

// The bytes hold day, month, year within the century, then century: 15 03 21 20 in hex gives
// "2021.03.15". Bytes that are not BCD or form no real date give an empty string.
std::string format_bcd_date(const unsigned char bytes[4]) {
    for (std::size_t i = 0; i < date_object_size; ++i) {
        if (!is_bcd(bytes[i])) {
            return {};
        }
    }
    const int day = bcd_value(bytes[0]);
    const int month = bcd_value(bytes[1]);
    const int year = bcd_value(bytes[3]) * 100 + bcd_value(bytes[2]);
    if (!is_valid_date(year, month, day)) {
        return {};
    }
    char text[16];
    std::snprintf(text, sizeof text, "%04d.%02d.%02d", year, month, day);
    return text;
}

device_identity Bus::identity() {
    std::string model = read_text(*this, model_object);
    device_identity result;
    result.serial = read_text(*this, serial_object);
    // A reference, so every later change to version lands in the record that is returned.
    std::string& version = result.version;
    version = read_text(*this, version_object);
    if (version.empty()) {
        version = read_text(*this, standard_version_object);
        // With neither version object there is nothing to attach a model or date to, so only the
        // serial is returned.
        if (version.empty()) {
            return result;
        }
    }

    // Skips a leading V to look at what follows. A version that is just "V" skips the block below
    // and can still get a build date.
    const std::size_t k = version[0] == 'V' || version[0] == 'v' ? 1 : 0;
    if (k < version.size()) {
        // A bare version number (V1.0, v2, 3.1.4) does not say which product it belongs to.
        if (is_digit(version[k])) {
            // The device name is read only when it is needed, as a substitute for an empty model.
            if (model.empty()) {
                model = read_text(*this, device_name_object);
            }
            if (!model.empty()) {
                version = model + "_" + version;
            }
        }
        // A version that already carries a date gets no second one.
        if (holds_embedded_date(version)) {
            return result;
        }
    }

    std::array<unsigned char, date_object_size> date{};
    const int count = upload(build_date_object.index, build_date_object.subindex, date.data(),
                             static_cast<unsigned>(date.size()));
    // Only a complete answer of four bytes is used; otherwise the version is returned without a
    // date.
    if (count == static_cast<int>(date.size())) {
        const std::string formatted = format_bcd_date(date.data());
        if (!formatted.empty()) {
            version += "_" + formatted;
        }
    }
    return result;
}

}  // namespace k7
