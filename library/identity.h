// Pieces of the identity strings that Bus::identity builds from uploads.
#pragma once

#include <string>
#include <string_view>

namespace k7 {

// Removes leading and trailing spaces, carriage returns, line feeds and tabs.
std::string trim_text(std::string_view text);

// True when text holds a valid date YYYYMMDD starting with 19 or 20, optionally with one
// of "._/-" before the month and before the day (YYYY.MM.DD, YYYY-MM/DD, YYYY_MMDD...).
bool holds_embedded_date(std::string_view text);

// The BCD build date (day, month, year in century, century) as "YYYY.MM.DD", or "" when
// a nibble is above 9 or the date does not exist.
std::string format_bcd_date(const unsigned char bytes[4]);

// Whether day/month/year name a real day of the Gregorian calendar, 1900..2099.
bool is_valid_date(int year, int month, int day);

}  // namespace k7
