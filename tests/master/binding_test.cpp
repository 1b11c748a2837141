// The capture binding's loader and forwarding, with the Linux search list pointed at
// nothing, at stand-in libraries built beside the tests, and at the system's libpcap.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "master/pcap_runtime.h"
#include "master/pcap_runtime_testing.h"

namespace {

// Opening words of every load failure, and the whole of pcap_geterr's answer when there is no
// library or no handle. The tests compare it exactly, so the binding's wording and this one must
// change together.
const std::string unavailable =
    "libpcap is unavailable. Install libpcap (the package libpcap0.8 on Debian and Ubuntu), "
    "then retry EtherCAT.";

// The stand-in's recording functions, reached through the loaded copy itself.
struct stand_in {
    const char* (*calls)();
    void (*reset)(int activate_result);
};

stand_in reach_stand_in() {
    void* module = dlopen(MXK7_STAND_IN_PCAP, RTLD_NOW | RTLD_NOLOAD);
    // EXPECT rather than ASSERT, because ASSERT needs a function that returns void.
    EXPECT_NE(module, nullptr);
    stand_in s{};
    s.calls = reinterpret_cast<const char* (*)()>(dlsym(module, "stand_in_calls"));
    s.reset = reinterpret_cast<void (*)(int)>(dlsym(module, "stand_in_reset"));
    // Gives back only the reference taken above. The binding's own reference keeps the library
    // mapped, so the returned pointers hold until the binding is reset.
    dlclose(module);
    return s;
}

class Binding : public ::testing::Test {
  protected:
    // The binding's state is global to the process, so each test starts with nothing loaded,
    // whatever ran before it.
    void SetUp() override { pcap_runtime_reset_for_testing(); }
    void TearDown() override {
        pcap_runtime_reset_for_testing();
        pcap_runtime_set_candidates_for_testing(pcap_runtime_default_candidates());
    }
};

TEST_F(Binding, NoLibraryReachableFailsEveryLoadingOperationWithTheLoaderText) {
    const std::string missing = "/nonexistent/libpcap-none.so.1";
    pcap_runtime_set_candidates_for_testing({missing});
    const std::string expected = unavailable + " Loader error: " + missing +
                                 ": cannot open shared object file: No such file or directory.";

    char message[PCAP_ERRBUF_SIZE] = "old text";
    EXPECT_EQ(pcap_runtime_load(message), 0);
    EXPECT_EQ(message, expected);
    EXPECT_EQ(pcap_runtime_load(nullptr), 0);

    // Starts as a non-null junk pointer, so the null check below proves that the failed call
    // cleared it.
    pcap_if_t* list = reinterpret_cast<pcap_if_t*>(&message);
    // Spoils the text left by the previous call; otherwise the comparison would pass even if this
    // operation wrote nothing.
    message[0] = 'x';
    EXPECT_EQ(pcap_findalldevs(&list, message), -1);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(message, expected);

    message[0] = 'x';
    EXPECT_EQ(pcap_open_live("eth0", 65536, 1, 1, message), nullptr);
    EXPECT_EQ(message, expected);
}

TEST_F(Binding, LongLoaderTextIsCutToTheBuffer) {
    // The path alone is 413 characters, well past the buffer, so the text has to be cut.
    pcap_runtime_set_candidates_for_testing({"/nonexistent/" + std::string(400, 'a')});
    // Eight spare bytes behind the official size act as a guard. The text may fill 255 characters
    // plus its terminator, and the '#' right after them must survive.
    char message[PCAP_ERRBUF_SIZE + 8];
    std::memset(message, '#', sizeof message);
    EXPECT_EQ(pcap_runtime_load(message), 0);
    EXPECT_EQ(std::strlen(message), 255U);
    EXPECT_EQ(message[PCAP_ERRBUF_SIZE], '#');
}

TEST_F(Binding, CandidateLackingAnEntryPointIsClosedAgainAndTheNextOneIsTried) {
    pcap_runtime_set_candidates_for_testing({MXK7_STAND_IN_PCAP_INCOMPLETE});
    char message[PCAP_ERRBUF_SIZE] = {};
    EXPECT_EQ(pcap_runtime_load(message), 0);
    EXPECT_EQ(std::string(message), unavailable +
                                        " Loader error: " + MXK7_STAND_IN_PCAP_INCOMPLETE +
                                        ": undefined symbol: pcap_next_ex.");
    // With RTLD_NOLOAD a null result means that no reference to the library is left in the
    // process.
    EXPECT_EQ(dlopen(MXK7_STAND_IN_PCAP_INCOMPLETE, RTLD_NOW | RTLD_NOLOAD), nullptr)
        << "the incomplete library must be released";

    // A library installed while the process runs is found by the next attempt.
    const int loads = pcap_runtime_load_count_for_testing();
    // The incomplete library stays first, so the loader has to pass over it. The count rises by
    // one only: a rejected candidate is not counted as a load.
    pcap_runtime_set_candidates_for_testing({MXK7_STAND_IN_PCAP_INCOMPLETE, MXK7_STAND_IN_PCAP});
    EXPECT_EQ(pcap_runtime_load(message), 1);
    EXPECT_STREQ(message, "");
    EXPECT_EQ(pcap_runtime_load_count_for_testing(), loads + 1);

    std::strcpy(message, "kept?");
    EXPECT_EQ(pcap_runtime_load(message), 1);
    EXPECT_STREQ(message, "") << "a later load only clears the first byte";
    EXPECT_EQ(message[1], 'e');
    EXPECT_EQ(pcap_runtime_load_count_for_testing(), loads + 1);
}

TEST_F(Binding, OperationsThatDoNotLoadGiveFixedResultsWhileNothingIsLoaded) {
    pcap_runtime_set_candidates_for_testing({MXK7_STAND_IN_PCAP});
    const int loads = pcap_runtime_load_count_for_testing();
    char token = 0;
    // A non-null handle that points at no real capture. It gets past any null check, so the
    // results below come from nothing being loaded.
    pcap_t* handle = reinterpret_cast<pcap_t*>(&token);

    const unsigned char frame[60] = {};
    char errbuf[PCAP_ERRBUF_SIZE] = "untouched";
    pcap_pkthdr* header = reinterpret_cast<pcap_pkthdr*>(&token);
    const unsigned char* data = frame;
    EXPECT_EQ(pcap_sendpacket(handle, frame, 60), -1);
    EXPECT_EQ(pcap_setnonblock(handle, 1, errbuf), -1);
    EXPECT_STREQ(errbuf, "untouched");
    EXPECT_EQ(pcap_setmintocopy(handle, 0), -1);
    EXPECT_EQ(pcap_next_ex(handle, &header, &data), -1);
    EXPECT_EQ(header, nullptr);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(pcap_geterr(handle), unavailable);
    // These two return nothing to compare; the test is that they ignore the junk pointers and
    // leave the load count alone.
    pcap_close(handle);
    pcap_freealldevs(reinterpret_cast<pcap_if_t*>(&token));
    EXPECT_EQ(pcap_runtime_load_count_for_testing(), loads) << "none of them may load";

    // Loaded, a null handle still gets the fixed results, the null check coming first.
    ASSERT_EQ(pcap_runtime_load(nullptr), 1);
    header = reinterpret_cast<pcap_pkthdr*>(&token);
    data = frame;
    EXPECT_EQ(pcap_sendpacket(nullptr, frame, 60), -1);
    EXPECT_EQ(pcap_setnonblock(nullptr, 1, errbuf), -1);
    EXPECT_STREQ(errbuf, "untouched");
    EXPECT_EQ(pcap_setmintocopy(nullptr, 0), -1);
    EXPECT_EQ(pcap_next_ex(nullptr, &header, &data), -1);
    EXPECT_EQ(header, nullptr);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(pcap_geterr(nullptr), unavailable);
    EXPECT_EQ(pcap_next_ex(nullptr, nullptr, nullptr), -1);
    const stand_in s = reach_stand_in();
    s.reset(0);
    pcap_close(nullptr);
    pcap_freealldevs(nullptr);
    EXPECT_STREQ(s.calls(), "");
}

TEST_F(Binding, LoadedLibraryIsOpenedInImmediateModeAndForwardedTo) {
    pcap_runtime_set_candidates_for_testing({MXK7_STAND_IN_PCAP});
    char message[PCAP_ERRBUF_SIZE] = {};
    pcap_if_t* list = nullptr;
    ASSERT_EQ(pcap_findalldevs(&list, message), 0);
    ASSERT_NE(list, nullptr);
    EXPECT_STREQ(list->name, "stand-in0");
    EXPECT_STREQ(list->description, "Stand-in adapter");
    // The pcap_findalldevs above did the loading. The reset then empties the record, leaving only
    // the release of the list in it.
    const stand_in s = reach_stand_in();
    s.reset(0);
    pcap_freealldevs(list);
    EXPECT_STREQ(s.calls(), "freealldevs(0) ");

    // Activation warnings (positive) keep the handle.
    for (const int warning : {0, 2}) {
        // Sets what the next activation returns and clears the record, so each pass compares the
        // calls of one open only.
        s.reset(warning);
        pcap_t* handle = pcap_open_live("veth7", 65536, 1, 1, message);
        ASSERT_NE(handle, nullptr);
        EXPECT_EQ(std::string(s.calls()),
                  "veth7(0) snaplen(65536) promisc(1) timeout(1) immediate(1) activate(" +
                      std::to_string(warning) + ") filter(4) nonblock(1) nonblock(0) ")
            << "what came before the filter is read out in non-blocking mode";
        EXPECT_EQ(pcap_setmintocopy(handle, 0), 0) << "no such setting in libpcap";
        EXPECT_EQ(pcap_setnonblock(handle, 1, message), 0);
        EXPECT_EQ(pcap_sendpacket(handle, reinterpret_cast<const unsigned char*>("abc"), 3), 3);
        pcap_close(handle);
    }

    // The failure in pcap_open_live's own words: the adapter, the status, the detail.
    s.reset(-8);
    EXPECT_EQ(pcap_open_live("veth7", 65536, 1, 1, message), nullptr);
    EXPECT_STREQ(message,
                 "veth7: You don't have permission to perform this capture on that device "
                 "(stand-in activation failed)");
    // A negative status ends the open at once: the handle is closed, and the filter and
    // non-blocking steps seen above do not run.
    EXPECT_EQ(std::string(s.calls()),
              "veth7(0) snaplen(65536) promisc(1) timeout(1) immediate(1) activate(-8) close(0) ");
}

TEST_F(Binding, TwoThreadsLoadingAtOnceLoadTheLibraryOnce) {
    pcap_runtime_set_candidates_for_testing({MXK7_STAND_IN_PCAP});
    for (int round = 0; round < 50; ++round) {
        // Unloads again, so every round replays the race for the first load; one round alone could
        // easily miss it.
        pcap_runtime_reset_for_testing();
        const int loads = pcap_runtime_load_count_for_testing();
        std::atomic<int> waiting{2};
        int results[2] = {-7, -7};
        pcap_if_t* lists[2] = {nullptr, nullptr};
        auto load = [&](int which) {
            char message[PCAP_ERRBUF_SIZE] = {};
            waiting.fetch_sub(1);
            // Both threads spin until the second has arrived, so they enter the loader as close
            // together as possible.
            while (waiting.load() > 0) {
            }
            results[which] = pcap_findalldevs(&lists[which], message);
        };
        std::thread first(load, 0);
        std::thread second(load, 1);
        // Join both before any ASSERT: a failing one returns from the test, and destroying a
        // thread still joinable ends the process. Joining also makes the plain results and lists
        // readable here.
        first.join();
        second.join();
        ASSERT_EQ(results[0], 0);
        ASSERT_EQ(results[1], 0);
        ASSERT_NE(lists[0], nullptr);
        ASSERT_NE(lists[1], nullptr);
        ASSERT_EQ(pcap_runtime_load_count_for_testing(), loads + 1) << "round " << round;
    }
}

TEST_F(Binding, SystemLibpcapLoadsFromTheDefaultNames) {
    // Order matters, as the first name that loads wins: the versioned names come before the plain
    // one, which is usually there only with the development package.
    const std::vector<std::string> expected = {"libpcap.so.1", "libpcap.so.0.8", "libpcap.so"};
    EXPECT_EQ(pcap_runtime_default_candidates(), expected);
    char message[PCAP_ERRBUF_SIZE] = {};
    EXPECT_EQ(pcap_runtime_load(message), 1) << message;
    pcap_if_t* list = nullptr;
    // Needs libpcap on the machine but no adapter: an empty list is still a success, and releasing
    // a null list does nothing.
    EXPECT_EQ(pcap_findalldevs(&list, message), 0) << message;
    pcap_freealldevs(list);
}

}  // namespace
