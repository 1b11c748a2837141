// Datagram round trip on a veth pair against mxk7_slave_sim, three ways: through the port
// (capture opened in immediate mode), through the port with the capture library's default
// delivery (plain pcap_open_live), and over a plain AF_PACKET socket with the same 10 µs
// poll. Prints p50/p99/mean latency and the CPU time one round trip costs; and how far
// past its deadline a receive wait that gets no reply ends, sleeping and spinning.
//
//   tools/sim_netns.sh -- build/bench_master_round_trip [--count N]
//
// The interface comes from MXK7_IFACE (set by sim_netns.sh) or --interface NAME.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "master/datagram.h"
#include "master/pcap_runtime_testing.h"
#include "master/port.h"
#include "master/slaves.h"
#include "master/timer.h"

namespace {
// The master whose port the benchmark measures.
ecat_master_state bench_master;
}  // namespace

namespace {

// The address written to the slave by address_the_slave and then used by every FPRD here, through
// the port and over the raw socket alike.
constexpr std::uint16_t station = 0x1001;
constexpr std::uint16_t al_status = 0x0130;
constexpr int datagram_timeout_us = 100000;

// Latencies hold the successful trips only, while the CPU time is averaged over all the timed
// trips, failed ones included.
struct figures {
    std::string name;
    std::vector<double> latencies_us;
    double cpu_us_per_trip = 0;
    int failures = 0;
};

// CPU time of the calling thread alone: a wait that sleeps adds little to it, one that spins adds
// its full length.
double thread_cpu_us() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

// Sorts its own copy and returns 0 for no samples, which main relies on to see that a run gave
// nothing. The index is cut down: 5000 samples at 0.99 give 0.99 * 4999 = 4949.01, so element
// 4949; a fraction of 1.0 gives the largest.
double percentile(std::vector<double> values, double fraction) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const auto at = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1));
    return values[at];
}

void print(const figures& f) {
    double mean = 0;
    for (double v : f.latencies_us) {
        mean += v;
    }
    // Dividing by 1 when there are no samples keeps the mean at 0 instead of NaN.
    mean /= f.latencies_us.empty() ? 1 : static_cast<double>(f.latencies_us.size());
    std::printf("%-28s n=%zu p50=%8.1f us p99=%8.1f us mean=%8.1f us cpu=%8.1f us/trip failed=%d\n",
                f.name.c_str(), f.latencies_us.size(), percentile(f.latencies_us, 0.50),
                percentile(f.latencies_us, 0.99), mean, f.cpu_us_per_trip, f.failures);
    std::fflush(stdout);
}

// Gives the simulated slave its station address, so FPRD reaches it.
bool address_the_slave() {
    // Low byte first, as EtherCAT registers are laid out: 0x1001 goes out as 0x01, 0x10. A working
    // counter of 1 says that one slave took the write.
    unsigned char address[2] = {station & 0xFF, station >> 8};
    return port_APWR(&bench_master.port, 0, 0x0010, 2, address, datagram_timeout_us) == 1;
}

// Runs the trip count / 10 times unmeasured, then count times under the clock; 5000 trips are
// preceded by 500. The count must be above zero, as the CPU time is divided by it. The trip
// returns whether it got its reply.
template <typename Trip>
figures measure(const std::string& name, int count, Trip trip) {
    figures f;
    f.name = name;
    for (int i = 0; i < count / 10; ++i) {
        trip();  // warm-up
    }
    // Read after the warm-up, so its CPU time is not charged to the measured trips.
    const double cpu_start = thread_cpu_us();
    for (int i = 0; i < count; ++i) {
        const auto start = std::chrono::steady_clock::now();
        const bool ok = trip();
        const auto end = std::chrono::steady_clock::now();
        if (!ok) {
            // A failed trip is counted but leaves no latency, so time-outs of 100 ms do not
            // distort the percentiles.
            ++f.failures;
            continue;
        }
        f.latencies_us.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    }
    f.cpu_us_per_trip = (thread_cpu_us() - cpu_start) / count;
    return f;
}

// Opens the port, gives the slave its address, measures and closes again, so that the raw socket
// and the next run find the port closed. If the open fails, all the trips are reported as failed
// and nothing is measured.
figures through_port(const std::string& name, const std::string& interface, int count) {
    figures failed;
    failed.name = name;
    if (port_open(&bench_master.port, interface.c_str(), 0) != 1) {
        std::fprintf(stderr, "%s: cannot open %s: %s\n", name.c_str(), interface.c_str(),
                     port_open_error(&bench_master.port));
        failed.failures = count;
        return failed;
    }
    // Only a message: the measurement still runs, and trips without an answer show up in its
    // failure count.
    if (!address_the_slave()) {
        std::fprintf(stderr, "%s: the simulator does not answer\n", name.c_str());
    }
    figures f = measure(name, count, [] {
        unsigned char status[2] = {};
        return port_FPRD(&bench_master.port, station, al_status, 2, status, datagram_timeout_us) ==
               1;
    });
    port_close(&bench_master.port);
    return f;
}

// Waits of `timeout_us` for a reply that never comes (an index marked sent, nothing on
// the wire), and prints how long after the deadline each ended.
void print_time_out_overshoot(const std::string& interface, int count, bool sleeping) {
    constexpr int timeout_us = 2000;
    if (port_open(&bench_master.port, interface.c_str(), 0) != 1) {
        std::fprintf(stderr, "cannot open %s: %s\n", interface.c_str(),
                     port_open_error(&bench_master.port));
        return;
    }
    // The setting is made without naming a port, so it is not undone by the close; it is put back
    // to sleeping after the loop.
    port_set_sleeping_wait_for_testing(sleeping);
    std::vector<double> overshoot_us;
    for (int i = 0; i < count; ++i) {
        const int index = port_get_index(&bench_master.port);
        port_set_buffer_state(&bench_master.port, index, buffer_sent);
        const auto start = std::chrono::steady_clock::now();
        port_wait_reply(&bench_master.port, index, timeout_us);
        const auto end = std::chrono::steady_clock::now();
        // No reply will ever complete this index, so its state is put back by hand before the next
        // turn asks for an index.
        port_set_buffer_state(&bench_master.port, index, buffer_empty);
        // A wait of 2150 us against the 2000 us time-out is recorded as 150; one that ended early
        // would come out negative.
        overshoot_us.push_back(std::chrono::duration<double, std::micro>(end - start).count() -
                               timeout_us);
    }
    port_set_sleeping_wait_for_testing(true);
    port_close(&bench_master.port);
    std::printf(
        "time-out of %d us, %-9s n=%d past the deadline: p50=%6.1f us p99=%6.1f us "
        "max=%6.1f us (goal: within 200 us)\n",
        timeout_us, sleeping ? "sleeping" : "spinning", count, percentile(overshoot_us, 0.50),
        percentile(overshoot_us, 0.99), percentile(overshoot_us, 1.0));
    std::fflush(stdout);
}

// The system's libpcap with its own pcap_open_live, i.e. without immediate mode.
bool install_default_delivery() {
    // Two names are tried because distributions ship the same library under different sonames. The
    // module is never unloaded, as the table installed below keeps pointers into it.
    void* module = dlopen("libpcap.so.0.8", RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        module = dlopen("libpcap.so.1", RTLD_NOW | RTLD_LOCAL);
    }
    if (module == nullptr) {
        return false;
    }
    pcap_api_table table{};
    auto entry = [module](const char* symbol) { return dlsym(module, symbol); };
    table.findalldevs = reinterpret_cast<decltype(table.findalldevs)>(entry("pcap_findalldevs"));
    table.freealldevs = reinterpret_cast<decltype(table.freealldevs)>(entry("pcap_freealldevs"));
    table.open_live = reinterpret_cast<decltype(table.open_live)>(entry("pcap_open_live"));
    table.close = reinterpret_cast<decltype(table.close)>(entry("pcap_close"));
    table.sendpacket = reinterpret_cast<decltype(table.sendpacket)>(entry("pcap_sendpacket"));
    table.next_ex = reinterpret_cast<decltype(table.next_ex)>(entry("pcap_next_ex"));
    table.geterr = reinterpret_cast<decltype(table.geterr)>(entry("pcap_geterr"));
    table.setnonblock = reinterpret_cast<decltype(table.setnonblock)>(entry("pcap_setnonblock"));
    table.setmintocopy = [](pcap_t*, int) { return 0; };
    pcap_runtime_install_for_testing(table);
    return true;
}

// The same FPRD over a plain packet socket: send, then poll every 10 µs for the reply.
figures over_raw_socket(const std::string& interface, int count) {
    figures failed;
    failed.name = "raw AF_PACKET socket";
    // Non-blocking, so that recvfrom returns at once when nothing has arrived and the loop below
    // sets the pace itself. The protocol limits the socket to EtherCAT frames.
    const int fd = socket(AF_PACKET, SOCK_RAW | SOCK_NONBLOCK, htons(0x88A4));
    if (fd < 0) {
        std::perror("socket");
        failed.failures = count;
        return failed;
    }
    sockaddr_ll address{};
    address.sll_family = AF_PACKET;
    address.sll_protocol = htons(0x88A4);
    address.sll_ifindex = static_cast<int>(if_nametoindex(interface.c_str()));
    // Until it is bound to the interface, the socket takes EtherCAT frames from every interface
    // and has none to send on.
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        std::perror("bind");
        close(fd);
        failed.failures = count;
        return failed;
    }
    // 60 bytes is the shortest Ethernet frame without its checksum. The zeros serve as padding and
    // as the empty data and working counter.
    unsigned char request[60] = {};
    port_setup_header(request);
    // The first two bytes are the EtherCAT header 0x100E: type 1 and a length of 14, made up of 10
    // bytes of datagram header, 2 of data and 2 of working counter. Then come command 4 (FPRD),
    // the index, station, register and data length, the last three low byte first.
    const unsigned char datagram[] = {
        0x0E,           0x10, 0x04, 0x00, station & 0xFF, station >> 8, al_status & 0xFF,
        al_status >> 8, 0x02, 0x00};
    std::memcpy(request + 14, datagram, sizeof datagram);
    unsigned char index = 0;
    figures f = measure("raw AF_PACKET socket", count, [&] {
        // Byte 17 is the datagram index: 14 bytes of Ethernet header, 2 of EtherCAT header, 1 of
        // command. A new value for each trip keeps a late reply to the previous request from being
        // taken for this one; after 255 it wraps to 0.
        request[17] = ++index;
        send(fd, request, sizeof request, 0);
        deadline until{};
        timer_start(&until, datagram_timeout_us);
        unsigned char reply[1518];
        for (;;) {
            sockaddr_ll from{};
            socklen_t from_length = sizeof from;
            const ssize_t got = recvfrom(fd, reply, sizeof reply, 0,
                                         reinterpret_cast<sockaddr*>(&from), &from_length);
            // The length is tested first: recvfrom gives -1 when nothing is waiting, and the other
            // tests read up to byte 29. The data lies at 26 and 27, the working counter at 28 and
            // 29; a counter above zero means that a slave handled the datagram.
            if (got >= 30 && from.sll_pkttype != PACKET_OUTGOING && reply[17] == index &&
                (reply[28] | reply[29] << 8) > 0) {
                return true;
            }
            busy_sleep_us(10);
            // Tested after the receive, so each trip looks for its reply at least once.
            if (timer_is_expired(&until)) {
                return false;
            }
        }
    });
    close(fd);
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    const char* from_environment = std::getenv("MXK7_IFACE");
    std::string interface = from_environment != nullptr ? from_environment : "";
    int count = 5000;
    // Options come in pairs of name and value; a last argument without a value is ignored, and so
    // is an unknown pair.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--interface") {
            interface = argv[i + 1];
        } else if (option == "--count") {
            // At least 10, so that the warm-up of count / 10 has one trip or more.
            count = std::max(10, std::atoi(argv[i + 1]));
        }
    }
    if (interface.empty()) {
        std::fprintf(stderr,
                     "usage: tools/sim_netns.sh -- %s [--count N]   (or --interface NAME)\n",
                     argv[0]);
        return 2;
    }
    std::printf("datagram round trip (FPRD, 2 bytes) on %s, %d trips each\n", interface.c_str(),
                count);
    const figures immediate = through_port("port, immediate mode", interface, count);
    print(immediate);
    // Has to come after the run through the port: this one never assigns the station address
    // itself and relies on the slave still holding the one written there.
    const figures raw = over_raw_socket(interface, count);
    print(raw);
    if (install_default_delivery()) {
        print(through_port("port, default delivery", interface, std::max(10, count / 10)));
        // Drops the installed table again, so that the time-out runs below do not open their port
        // with the default delivery.
        pcap_runtime_reset_for_testing();
    }
    print_time_out_overshoot(interface, std::max(10, count / 10), true);
    print_time_out_overshoot(interface, std::max(10, count / 10), false);
    const double p50 = percentile(raw.latencies_us, 0.50);
    const double p99 = percentile(raw.latencies_us, 0.99);
    // A percentile of 0 means that the raw socket had no successful trip; the ratios are then left
    // out instead of dividing by zero.
    if (p50 > 0 && p99 > 0) {
        // With 30 us through the port and 25 us over the raw socket this prints 1.20x, just on the
        // p50 target.
        std::printf("port / raw socket: p50 %.2fx (target 1.2x), p99 %.2fx (target 1.5x)\n",
                    percentile(immediate.latencies_us, 0.50) / p50,
                    percentile(immediate.latencies_us, 0.99) / p99);
    }
    return 0;
}
