// Feeds arbitrary bytes to the master layer where it takes outside input: a captured
// frame offered to the port's receive step, and a mailbox answer offered to the SDO
// upload and download parsing, each with arbitrary lengths around it.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "ethercat_frames.h"
#include "master/coe.h"
#include "master/datagram.h"
#include "master/pcap_runtime_testing.h"
#include "master/port.h"
#include "master/slaves.h"

namespace {
// The master the fuzzer feeds.
ecat_master_state tested_master;
}  // namespace

namespace {

// What the stand-in capture shows: `frames` one per poll; mailbox mode answers register
// reads itself and shows the fuzz bytes as the read mailbox's contents.
struct scenario {
    bool mailbox = false;
    std::vector<std::vector<std::uint8_t>> frames;
    std::vector<std::uint8_t> answer;
    std::vector<std::uint8_t> current;
    pcap_pkthdr header{};
    std::size_t next = 0;
};

scenario* active = nullptr;
char handle_storage = 0;

// Register reads answer the mailbox status (SM0 empty, SM1 full) or, anywhere else, the
// fuzz bytes; writes are acknowledged.
int fake_sendpacket(pcap_t*, const unsigned char* buf, int size) {
    if (!active->mailbox) {
        return 0;
    }
    const std::vector<std::uint8_t> sent(buf, buf + size);
    const ethercat_frames::Datagram d = ethercat_frames::sent_datagram(sent);
    const std::uint8_t full = 0x08;
    if (d.command == ethercat_frames::FPRD && (d.ado == 0x0805 || d.ado == 0x080D)) {
        const std::uint8_t status = d.ado == 0x0805 ? 0 : full;
        active->frames.push_back(ethercat_frames::reply_to(sent, 1, {status}));
    } else if (d.command == ethercat_frames::FPRD) {
        active->frames.push_back(ethercat_frames::reply_to(sent, 1, active->answer));
    } else {
        active->frames.push_back(ethercat_frames::reply_to(sent, 1));
    }
    return 0;
}

int fake_next_ex(pcap_t*, pcap_pkthdr** header, const unsigned char** data) {
    if (active->next >= active->frames.size()) {
        return 0;
    }
    active->current = active->frames[active->next++];
    active->header = pcap_pkthdr{};
    active->header.caplen = static_cast<std::uint32_t>(active->current.size());
    active->header.len = active->header.caplen;
    *header = &active->header;
    *data = active->current.data();
    return 1;
}

void install() {
    pcap_api_table table{};
    table.findalldevs = [](pcap_if_t** list, char*) {
        *list = nullptr;
        return 0;
    };
    table.freealldevs = [](pcap_if_t*) {};
    table.open_live = [](const char*, int, int, int, char*) {
        return reinterpret_cast<pcap_t*>(&handle_storage);
    };
    table.close = [](pcap_t*) {};
    table.sendpacket = fake_sendpacket;
    table.next_ex = fake_next_ex;
    static char error[] = "fuzz";
    table.geterr = [](pcap_t*) { return error; };
    table.setnonblock = [](pcap_t*, int, char*) { return 0; };
    table.setmintocopy = [](pcap_t*, int) { return 0; };
    pcap_runtime_install_for_testing(table);
    port_open(&tested_master.port, "fuzz0", 0);
}

std::uint16_t take16(const std::uint8_t*& data, std::size_t& size) {
    std::uint16_t value = 0;
    if (size >= 2) {
        value = static_cast<std::uint16_t>(data[0] | (data[1] << 8));
        data += 2;
        size -= 2;
    }
    return value;
}

// The frame may lie about everything; two flag bits make it look like the awaited reply
// (EtherCAT type, index of the datagram in flight) so the deeper rules get reached too.
void receive_frame(const std::uint8_t* data, std::size_t size, std::uint8_t flags) {
    const std::uint16_t length = take16(data, size) % 1600;
    const int parked = take16(data, size) % 16;
    scenario s;
    active = &s;
    std::vector<std::uint8_t> frame(data, data + size);
    const int index = (tested_master.port.last_index + 1) % 16;
    if ((flags & 1) != 0 && frame.size() > 17) {
        frame[12] = 0x88;
        frame[13] = 0xA4;
        frame[17] = static_cast<std::uint8_t>((flags & 2) != 0 ? parked : index);
    }
    s.frames.push_back(frame);
    // Another datagram in flight under `parked`, as if a second thread waited for it.
    if (parked != index) {
        tested_master.port.rx_state[parked] = buffer_sent;
        tested_master.port.tx_lengths[parked] = 28 + length % 1491;
    }
    std::vector<std::uint8_t> out(length, 0);
    port_FPRD(&tested_master.port, 0x1001, 0x0130, length, out.data(), 0);
    port_wait_reply(&tested_master.port, parked, 0);
    for (auto& state : tested_master.port.rx_state) {
        state = buffer_empty;
    }
    active = nullptr;
}

void mailbox_answer(const std::uint8_t* data, std::size_t size) {
    ecat_slave_record& record = tested_master.slaves[1];
    record.station_address = 0x1001;
    record.mbx_write_address = 0x1000;
    record.mbx_read_address = 0x1080;
    record.mbx_write_length = take16(data, size) % 1600;
    record.mbx_read_length = take16(data, size) % 1600;
    const std::uint16_t capacity = take16(data, size);
    const int write_size = take16(data, size) % 1600;
    scenario s;
    s.mailbox = true;
    s.answer.assign(data, data + size);
    active = &s;
    std::vector<std::uint8_t> buffer(capacity, 0);
    int stored = capacity;
    const int read =
        coe_sdo_read(&tested_master.context, 1, 0x1008, 0, false, &stored, buffer.data(), 0);
    if (read != 0 && (stored < 0 || stored > capacity)) {
        __builtin_trap();
    }
    std::vector<std::uint8_t> data_out(static_cast<std::size_t>(write_size), 0x5A);
    coe_sdo_write(&tested_master.context, 1, 0x1C12, 0, false, write_size, data_out.data(), 0);
    active = nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool installed = (install(), true);
    (void)installed;
    if (size < 1) {
        return 0;
    }
    const std::uint8_t mode = data[0];
    if ((mode & 0x80) != 0) {
        mailbox_answer(data + 1, size - 1);
    } else {
        receive_frame(data + 1, size - 1, mode);
    }
    return 0;
}
