#include "slave_scan.h"

#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "al_status_text.h"
#include "error_text.h"
#include "ethercat_segment.h"
#include "failure_texts.h"
#include "master/coe.h"
#include "master/datagram.h"
#include "master/port.h"
#include "master/registers.h"
#include "master/sii.h"
#include "master/slaves.h"
#include "platform/capture_texts.h"
#include "platform/library_thread.h"
#include "wire.h"

namespace k7 {

namespace {

namespace reg = ecat_register;

constexpr char gripper_name[] = "Zentrak1";
constexpr std::uint16_t register_error_counters = 0x0300;
constexpr std::uint16_t error_counters_length = 0x14;       // 0x0300-0x0313
constexpr std::uint16_t mailbox_sync_managers_length = 16;  // SyncManagers 0 and 1
constexpr std::uint16_t device_name_object = 0x1008;

// An adapter with a segment on it answers within a millisecond; one without costs this.
constexpr int count_timeout_us = 20000;
constexpr int count_attempts = 2;
constexpr int read_timeout_us = ecat_timeout_us::read;
constexpr int read_attempts = 3;
constexpr int upload_timeout_us = 20000;
constexpr unsigned name_capacity = MXK7_SCAN_TEXT_SIZE - 1;

mxk7_slave_info blank_entry(const std::string& adapter, const std::string& description) {
    mxk7_slave_info info;
    std::memset(&info, 0, sizeof info);
    info.size = sizeof info;
    copy_text(info.adapter, sizeof info.adapter, adapter.c_str());
    copy_text(info.adapter_description, sizeof info.adapter_description, description.c_str());
    info.position = -1;
    return info;
}

// A register read of one slave by its position: repeated when lost, as reads may be.
bool read(ecat_port_record* port, std::uint16_t adp, std::uint16_t ado, std::uint16_t length,
          void* data) {
    for (int attempt = 0; attempt < read_attempts; ++attempt) {
        if (port_APRD(port, adp, ado, length, data, read_timeout_us) == 1) {
            return true;
        }
    }
    return false;
}

void note(mxk7_slave_info& info, const std::string& problem) {
    if (info.problem[0] == '\0') {
        copy_text(info.problem, sizeof info.problem, problem.c_str());
    }
}

void fill_ports(mxk7_slave_info& info, std::uint8_t descriptor, std::uint16_t dl_status,
                const unsigned char* counters) {
    for (int n = 0; n < MXK7_SCAN_PORTS; ++n) {
        mxk7_port_info& port = info.ports[n];
        port.present = ((descriptor >> (2 * n)) & 0x03) != 0 ? 1 : 0;
        port.link = (dl_status >> (4 + n)) & 1;
        port.loop_closed = (dl_status >> (8 + 2 * n)) & 1;
        port.communication = (dl_status >> (9 + 2 * n)) & 1;
        port.invalid_frames = counters[2 * n];
        port.rx_errors = counters[2 * n + 1];
        port.forwarded_errors = counters[0x08 + n];
        port.lost_links = counters[0x10 + n];
    }
    info.processing_unit_errors = counters[0x0C];
    info.pdi_errors = counters[0x0D];
}

struct mailbox_setup {
    bool ready = false;
    std::uint16_t write_address = 0;
    std::uint16_t write_length = 0;
    std::uint16_t read_address = 0;
    std::uint16_t read_length = 0;
};

// The mailbox as an earlier session set it: both SyncManagers in mailbox mode, activated.
mailbox_setup mailbox_of(const unsigned char* sm) {
    mailbox_setup box;
    box.write_address = wire::get_u16(sm, reg::sm_start);
    box.write_length = wire::get_u16(sm, reg::sm_length);
    box.read_address = wire::get_u16(sm, reg::sync_manager_block + reg::sm_start);
    box.read_length = wire::get_u16(sm, reg::sync_manager_block + reg::sm_length);
    const auto mailbox = [&](std::size_t at, std::uint8_t direction) {
        const std::uint8_t control = sm[at + reg::sm_control];
        return (control & reg::sm_mode_mask) == reg::sm_mode_mailbox &&
               (control & reg::sm_direction_mask) == direction &&
               (sm[at + reg::sm_activate] & reg::sm_enable) != 0;
    };
    box.ready = mailbox(0, reg::sm_direction_write) &&
                mailbox(reg::sync_manager_block, reg::sm_direction_read) && box.write_length > 0 &&
                box.read_length > 0;
    return box;
}

// The device name object by an SDO upload through the mailbox the slave already has, at
// its station address: a mailbox write of the request and reads of the answer only.
std::string upload_device_name(ecat_port_record* port, std::uint16_t station_address,
                               const mailbox_setup& box) {
    ecat_slave_record records[2] = {};
    int count = 1;
    ecat_context_record context{port, records, &count, 2, 0, {}};
    records[1].station_address = station_address;
    records[1].mbx_write_address = box.write_address;
    records[1].mbx_write_length = box.write_length;
    records[1].mbx_read_address = box.read_address;
    records[1].mbx_read_length = box.read_length;
    char name[MXK7_SCAN_TEXT_SIZE] = {};
    int size = static_cast<int>(name_capacity);
    if (coe_sdo_read(&context, 1, device_name_object, 0, false, &size, name, upload_timeout_us) <=
            0 ||
        size <= 0) {
        return "";
    }
    return std::string(name, static_cast<std::size_t>(size)).c_str();  // up to a zero byte
}

// Closes the scan's own ports in the background: the kernel takes tens of milliseconds to
// tear a capture down, which the caller of the scan need not wait for. The worker lives
// only while there is something to close, so that no thread of ours is left waiting when
// the process ends; the end joins one that is still closing.
class PortCloser {
  public:
    ~PortCloser() {
        std::thread worker;
        {
            const std::lock_guard<std::mutex> hold(lock_);
            worker = std::move(worker_);
        }
        if (worker.joinable()) {
            worker.join();
        }
    }

    void close(std::unique_ptr<ecat_port_record> port) {
        const std::lock_guard<std::mutex> hold(lock_);
        queue_.push_back(std::move(port));
        if (running_) {
            return;
        }
        if (worker_.joinable()) {
            worker_.join();  // done: it let go of running_ as its last step
        }
        running_ = true;
        try {
            worker_ = start_library_thread([this] { run(); });
        } catch (const std::exception&) {
            running_ = false;
            for (auto& waiting : queue_) {
                port_close(waiting.get());
            }
            queue_.clear();
        }
    }

  private:
    void run() {
        for (;;) {
            std::unique_ptr<ecat_port_record> port;
            {
                const std::lock_guard<std::mutex> hold(lock_);
                if (queue_.empty()) {
                    running_ = false;
                    return;
                }
                port = std::move(queue_.back());
                queue_.pop_back();
            }
            port_close(port.get());
        }
    }

    std::mutex lock_;
    std::vector<std::unique_ptr<ecat_port_record>> queue_;
    std::thread worker_;
    bool running_ = false;
};

PortCloser closer;

// Each slave has one EEPROM interface, whose address and data two scans of one adapter
// at once would take from each other: this process scans an adapter once at a time.
std::shared_ptr<std::mutex> scan_lock_of(const std::string& adapter) {
    static std::mutex registry_lock;
    static std::map<std::string, std::weak_ptr<std::mutex>> registry;
    const std::lock_guard<std::mutex> hold(registry_lock);
    std::erase_if(registry, [](const auto& entry) { return entry.second.expired(); });
    std::weak_ptr<std::mutex>& slot = registry[adapter];
    std::shared_ptr<std::mutex> lock = slot.lock();
    if (!lock) {
        lock = std::make_shared<std::mutex>();
        slot = lock;
    }
    return lock;
}

void scan_slave(ecat_port_record* port, const Segment* driven, int position,
                mxk7_slave_info& info) {
    const auto adp = static_cast<std::uint16_t>(-position);
    info.position = position;
    unsigned char identification[8] = {};
    unsigned char station_address[2] = {};
    unsigned char dl_status[2] = {};
    unsigned char al[6] = {};
    unsigned char counters[error_counters_length] = {};
    if (!read(port, adp, reg::type, sizeof identification, identification) ||
        !read(port, adp, reg::station_address, sizeof station_address, station_address) ||
        !read(port, adp, reg::al_status, sizeof al, al) ||
        !read(port, adp, reg::dl_status, sizeof dl_status, dl_status) ||
        !read(port, adp, register_error_counters, sizeof counters, counters)) {
        note(info, failure::scan_slave_silent);
    }
    info.station_address = wire::get_u16(station_address, 0);
    const std::uint16_t al_status = wire::get_u16(al, 0);
    info.al_state = al_status & reg::al_state_mask;
    info.al_error = (al_status & reg::al_error) != 0 ? 1 : 0;
    info.al_status_code = wire::get_u16(al, 4);
    copy_text(info.al_state_name, sizeof info.al_state_name, al_state_name(al_status).c_str());
    copy_text(info.al_status_text, sizeof info.al_status_text,
              al_status_text(static_cast<std::uint16_t>(info.al_status_code)).c_str());
    fill_ports(info, identification[reg::port_descriptor], wire::get_u16(dl_status, 0), counters);

    sii_identity identity;
    std::string problem;
    if (sii_read_identity(port, adp, identity, problem)) {
        info.sii_read = 1;
        info.vendor_id = identity.vendor;
        info.product_code = identity.product;
        info.revision = identity.revision;
        info.serial_number = identity.serial;
        copy_text(info.device_name, sizeof info.device_name, identity.name.c_str());
    } else {
        note(info, problem);
    }
    std::string name = info.device_name;
    // A slave whose SII does not name it is asked for its name object, where its mailbox
    // already works; never where this process runs a gripper, whose mailbox is its own.
    unsigned char sm[mailbox_sync_managers_length] = {};
    if (!names_gripper(name) && !driven && info.al_state >= ecat_al_state::pre_op &&
        info.station_address != 0 && read(port, adp, reg::sync_manager, sizeof sm, sm)) {
        const mailbox_setup box = mailbox_of(sm);
        if (box.ready) {
            const std::string uploaded =
                upload_device_name(port, static_cast<std::uint16_t>(info.station_address), box);
            if (!uploaded.empty()) {
                name = uploaded;
                if (info.device_name[0] == '\0') {
                    copy_text(info.device_name, sizeof info.device_name, uploaded.c_str());
                }
            }
        }
    }
    // A gripper this process has opened had its name object checked by that open, which
    // a slave whose SII names nothing is not asked again.
    if (!names_gripper(name) && driven != nullptr && info.station_address != 0 &&
        driven->runs_gripper_at(static_cast<std::uint16_t>(info.station_address))) {
        name = gripper_name;
        if (info.device_name[0] == '\0') {
            copy_text(info.device_name, sizeof info.device_name, gripper_name);
        }
    }
    info.is_gripper = names_gripper(name) ? 1 : 0;
}

}  // namespace

bool names_gripper(const std::string& device_name) {
    return device_name == gripper_name;
}

std::vector<mxk7_slave_info> scan_adapter(const std::string& adapter,
                                          const std::string& description) {
    std::vector<mxk7_slave_info> entries;
    mxk7_slave_info adapter_entry = blank_entry(adapter, description);
    const std::shared_ptr<std::mutex> scan_lock = scan_lock_of(adapter);
    const std::lock_guard<std::mutex> one_scan(*scan_lock);
    // A segment this process drives stays open while the scan reads through its port.
    const std::shared_ptr<Segment> driven = Segment::find(adapter.c_str());
    std::unique_ptr<ecat_port_record> own;
    ecat_port_record* port = nullptr;
    if (driven) {
        port = driven->port();
    } else {
        own = std::make_unique<ecat_port_record>();
        char reason[PCAP_ERRBUF_SIZE] = {};
        if (port_open_beside(own.get(), adapter.c_str(), reason) == 0) {
            note(adapter_entry, adapter_open_failed_text(adapter.c_str(), reason));
            entries.push_back(adapter_entry);
            return entries;
        }
        port = own.get();
    }
    // Closes the scan's own port on every way out.
    const auto close_own = [&own] {
        if (own) {
            closer.close(std::move(own));
        }
    };
    unsigned char type[2] = {};
    int count = no_frame;
    for (int attempt = 0; attempt < count_attempts && count <= 0; ++attempt) {
        count = port_BRD_quiet(port, 0, reg::type, sizeof type, type, count_timeout_us);
    }
    if (count <= 0) {
        close_own();
        note(adapter_entry, failure::scan_no_slave);
        entries.push_back(adapter_entry);
        return entries;
    }
    if (count >= ecat_max_slaves) {
        count = ecat_max_slaves - 1;
    }
    for (int position = 0; position < count; ++position) {
        mxk7_slave_info info = blank_entry(adapter, description);
        scan_slave(port, driven.get(), position, info);
        entries.push_back(info);
    }
    close_own();
    return entries;
}

}  // namespace k7

namespace k7 {

std::vector<mxk7_slave_info> scan_adapters(const std::vector<adapter_name>& adapters) {
    std::vector<std::vector<mxk7_slave_info>> found(adapters.size());
    std::vector<std::thread> readers;
    readers.reserve(adapters.size());
    for (std::size_t i = 0; i < adapters.size(); ++i) {
        readers.push_back(start_library_thread([&found, &adapters, i] {
            try {
                found[i] = scan_adapter(adapters[i].name, adapters[i].description);
            } catch (const std::exception&) {
                found[i].clear();  // out of memory: the adapter is left out
            }
        }));
    }
    for (std::thread& reader : readers) {
        reader.join();
    }
    std::vector<mxk7_slave_info> entries;
    for (auto& list : found) {
        entries.insert(entries.end(), list.begin(), list.end());
    }
    return entries;
}

}  // namespace k7
