// Adapter descriptions as the console shows them.
#include <gtest/gtest.h>

#include <string>

#include "console.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

TEST(DisplayText, EmptyStaysEmpty) {
    EXPECT_EQ(demo::display_text(""), "");
}

#ifdef _WIN32
// The capture driver delivers descriptions in the ANSI code page.
TEST(DisplayText, AnsiDescriptionIsShownAsUtf8) {
    if (GetACP() != 1252) {
        GTEST_SKIP() << "ANSI code page is " << GetACP() << ", not 1252";
    }
    EXPECT_EQ(demo::display_text("Caf\xE9 Ethernet"), "Caf\xC3\xA9 Ethernet");
}
#else
TEST(DisplayText, Utf8DescriptionPassesUnchanged) {
    EXPECT_EQ(demo::display_text("有线网卡 \xC3\xA9"), "有线网卡 \xC3\xA9");
}
#endif

}  // namespace
