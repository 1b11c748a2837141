// The Linux text of a capture that the process has no right to make: advice that fits the
// caller's buffer with the program's path whole, never setcap on an interpreter that the
// system shares, and no advice at all for an adapter that does not exist.
#if !defined(_WIN32)
#include <gtest/gtest.h>
#include <mxk7.h>
#include <unistd.h>

#include <climits>
#include <string>

#include "platform/capture_texts.h"

namespace {

const std::string no_permission =
    "You don't have permission to perform this capture on that device (socket: Operation not "
    "permitted)";
const std::string grant =
    "; run as root, or grant the capture rights: setcap "
    "cap_net_raw,cap_net_admin=eip ";

TEST(CaptureRightsText, AdviceForEachKindOfProgramFitsItsRoom) {
    const std::string long_folder = "/srv/" + std::string(200, 'f');
    struct Case {
        std::string program;
        std::size_t room;
        std::string advice;  // exactly, or "" for the checks below
    } cases[] = {
        {"/home/cell/build/mxk7_demo", 255, grant + "/home/cell/build/mxk7_demo"},
        // A virtual environment's own copy of the interpreter may carry the rights.
        {"/opt/cell/venv/bin/python3", 255, grant + "/opt/cell/venv/bin/python3"},
        // Too long a path: the program by name, never a path cut short.
        {long_folder + "/mxk7_demo", 116,
         "; run as root, or grant the capture rights to the program mxk7_demo (setcap "
         "cap_net_raw,cap_net_admin=eip)"},
        {"/usr/bin/python3.11", 255,
         "; run as root, or setcap cap_net_raw,cap_net_admin=eip a copy of the interpreter "
         "(python3 -m venv --copies), not the shared /usr/bin/python3.11"},
        {"/usr/bin/python3.11", 116,
         "; run as root, or setcap a copy of the interpreter (python3 -m venv --copies), not "
         "the shared one"},
        {"/usr/bin/mono-sgen", 255,
         "; run as root, or give this run the rights (setpriv --ambient-caps "
         "+net_raw,+net_admin), not setcap on the shared /usr/bin/mono-sgen"},
        {"/usr/bin/python3.11", 20, "; run as root"},
        {"/home/cell/build/mxk7_demo", 5, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program + " in " + std::to_string(c.room));
        const std::string advice = k7::capture_rights_advice(c.program, c.room);
        EXPECT_EQ(advice, c.advice);
        EXPECT_LE(advice.size(), c.room);
    }
}

std::string this_program() {
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    return std::string(path, static_cast<std::size_t>(length));
}

TEST(CaptureRightsText, OpenFailureOfAnAdapterThatExists) {
    // Every network namespace has lo.
    const std::string text = k7::adapter_open_failed_text("lo", ("lo: " + no_permission).c_str());
    const std::string start = "Unable to open libpcap interface lo: " + no_permission + "; ";
    EXPECT_EQ(text.substr(0, start.size()), start);
    EXPECT_LE(text.size(), std::size_t{MXK7_ERROR_SIZE - 1});
    if (start.size() + grant.size() + this_program().size() <= MXK7_ERROR_SIZE + 1) {
        EXPECT_EQ(text, start.substr(0, start.size() - 2) + grant + this_program());
    }
}

TEST(CaptureRightsText, AnAdapterThatDoesNotExistGetsNoAdviceOnRights) {
    for (const std::string& reason :
         {no_permission, std::string("Attempt to create packet socket failed - CAP_NET_RAW may "
                                     "be required")}) {
        SCOPED_TRACE(reason);
        EXPECT_EQ(k7::adapter_open_failed_text("mxk7-none0", reason.c_str()),
                  "Unable to open libpcap interface mxk7-none0: No such device exists");
    }
}

}  // namespace
#endif
