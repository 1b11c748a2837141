// Adapter descriptions as the console shows them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

struct DisplayCase {
    const char* name;
    std::string delivered;  // as the capture driver delivers it
    std::string shown;
};

void expect_shown(const std::vector<DisplayCase>& cases) {
    for (const DisplayCase& c : cases) {
        EXPECT_EQ(demo::display_text(c.delivered), c.shown) << c.name;
    }
}

std::string repeated(const std::string& piece, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) {
        text += piece;
    }
    return text;
}

// ASCII reads the same in the ANSI code pages and in UTF-8.
TEST(DisplayText, AsciiIsShownAsDelivered) {
    expect_shown({
        {"empty", "", ""},
        {"plain", "Ethernet adapter #2 (1 Gbit/s)", "Ethernet adapter #2 (1 Gbit/s)"},
        {"longer than any fixed buffer", repeated("0123456789", 400), repeated("0123456789", 400)},
    });
}

#ifdef _WIN32
// The capture driver delivers descriptions in the ANSI code page.
TEST(DisplayText, AnsiDescriptionIsShownAsUtf8) {
    if (GetACP() != 1252) {
        GTEST_SKIP() << "ANSI code page is " << GetACP() << ", not 1252";
    }
    expect_shown({
        {"Latin letter", "Caf\xE9 Ethernet", "Caf\xC3\xA9 Ethernet"},
        // 0x80 is the euro sign in code page 1252, a control character in Latin-1.
        {"code page, not Latin-1", "\x80 5", "\xE2\x82\xAC 5"},
        {"longer once converted", repeated("\xE9", 600), repeated("\xC3\xA9", 600)},
    });
}
#else
TEST(DisplayText, Utf8DescriptionPassesUnchanged) {
    expect_shown({
        {"UTF-8, not converted again", "有线网卡 \xC3\xA9", "有线网卡 \xC3\xA9"},
        {"invalid UTF-8 left as delivered", "\xE9\xFF cut", "\xE9\xFF cut"},
    });
}
#endif

}  // namespace
