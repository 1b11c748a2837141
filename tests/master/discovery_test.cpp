// Discovery, state control and SDO transfers against the simulator core behind the
// loopback capture: the progress lines byte for byte and what reaches the slave.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <string>

#include "loopback_capture.h"
#include "master/coe.h"
#include "master/datagram.h"
#include "master/discovery.h"
#include "master/progress.h"
#include "master/slaves.h"
#include "segment.h"
#include "stdout_capture.h"

namespace {

using loopback::frame;

// The steady clock does not jump when the system time is set, so a due time computed from it stays
// valid. The same value is passed to the simulator as its time.
std::uint64_t now_us() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

// Ethernet and EtherCAT headers take 14 + 2 bytes, so the first datagram starts at byte 16 with
// its command. Its station address is at 18, the register address at 20 and the data at 26. These
// offsets recur below, and they look at the first datagram of a frame only.
std::uint16_t ado_of(const frame& sent) {
    return static_cast<std::uint16_t>(sent[20] | (sent[21] << 8));
}

// The simulator core behind the capture as a slave in the field: its firmware may act on
// AL Control some time after the write, which the controller confirms at once, and chosen
// datagrams may go unanswered. Runs on the master's thread, inside its sends.
class FieldSlave {
  public:
    // The responder keeps a pointer to this object, so the object must stay in place for as long
    // as frames go through the capture. Tests that build one per round therefore close the master
    // at the end of the round.
    FieldSlave(loopback::Capture& capture, const sim::SegmentConfig& config) : segment_(config) {
        capture.set_responder([this](const frame& sent) { return answer(sent); });
    }

    // Time between an AL Control write and its effect. With 0 the write goes straight to the
    // simulator.
    std::uint64_t al_delay_us = 0;
    // Returning true drops the frame before the slave sees it, unlike reply_lost, where the write
    // has taken effect.
    std::function<bool(const frame&)> unanswered;
    std::function<bool(const frame&)> reply_lost;  // served, and only the reply lost
    // An AL Status Code the firmware shows until the master writes 0 to it, whatever the
    // controller holds (firmware that keeps the code after an acknowledge).
    std::optional<std::uint16_t> status_code_shown;

    sim::Segment& segment() { return segment_; }
    // The values written to AL Control, in order.
    const std::vector<std::uint16_t>& al_control_writes() const { return al_control_writes_; }

  private:
    // An AL Control write already confirmed to the master, kept whole until the simulated firmware
    // gets round to it.
    struct held_write {
        frame bytes;
        std::uint64_t due_us;
    };

    // The order of the steps matters. Due writes are applied first, so even a frame that then goes
    // unanswered sees the state of its time; dropped frames go next, so they leave no trace in the
    // record of AL Control writes; the status code and AL Control are special cases ahead of the
    // plain simulator.
    std::vector<frame> answer(const frame& sent) {
        const std::uint64_t now = now_us();
        // Held writes take effect when a later frame arrives, not by a timer. Without further
        // traffic the simulator keeps its old state, however much time has passed.
        while (!held_.empty() && held_.front().due_us <= now) {
            process(held_.front().bytes, now);
            held_.pop_front();
        }
        if (unanswered && unanswered(sent)) {
            return {};
        }
        // 0x0134 is the AL Status Code register. Writing 0 to it (command 5) ends the pretence and
        // then passes on to the simulator; a read (command 4) is answered here with the kept code,
        // low byte first, so 0x0011 goes out as 0x11, 0x00.
        if (status_code_shown && ado_of(sent) == 0x0134) {
            if (sent[16] == 5 && sent[26] == 0 && sent[27] == 0) {
                status_code_shown.reset();
            } else if (sent[16] == 4) {
                return {loopback::reply_to(sent, 1,
                                           {static_cast<std::uint8_t>(*status_code_shown & 0xFF),
                                            static_cast<std::uint8_t>(*status_code_shown >> 8)})};
            }
        }
        // 0x0120 is AL Control, written either to one station (command 5) or by broadcast (command
        // 8).
        const bool al_control_write = (sent[16] == 5 || sent[16] == 8) && ado_of(sent) == 0x0120;
        if (al_control_write) {
            // Recorded on arrival, before the delay and before the reply can be lost. The list
            // therefore holds what reached the slave, whether or not the master learned of it.
            al_control_writes_.push_back(static_cast<std::uint16_t>(sent[26] | (sent[27] << 8)));
            if (al_delay_us > 0) {
                held_.push_back({sent, now + al_delay_us});
                // The reply reports a working counter of 1 at once although the state has not
                // changed yet. A master that took this confirmation for the state change would go
                // on too early.
                return {loopback::reply_to(sent, 1)};
            }
        }
        frame reply = process(sent, now);
        // The simulator has already processed the frame here, so dropping the reply leaves the
        // slave changed and the master unaware.
        if (reply.empty() || (reply_lost && reply_lost(sent))) {
            return {};
        }
        return {reply};
    }

    frame process(const frame& sent, std::uint64_t now) {
        frame reply(2048);
        // The simulator writes into the 2048-byte buffer and returns the length used, to which the
        // frame is then cut. A length of 0 gives an empty frame, which answer() turns into no
        // reply.
        reply.resize(segment_.process(sent.data(), sent.size(), reply.data(), reply.size(), now));
        return reply;
    }

    sim::Segment segment_;
    std::deque<held_write> held_;
    std::vector<std::uint16_t> al_control_writes_;
};

const std::string start_line = "ecat_discovery: Starting slave detection with timeout=20000 us\n";

// Builds the pair of lines for one broadcast read. A wkc of -1 stands for a broadcast without a
// reply, and the index has to match the number of frames sent since the port was opened.
std::string brd_lines(int index, int wkc) {
    return "port_BRD: Sending BRD frame, idx=" + std::to_string(index) +
           ", ADO=0x0000, timeout=100000 us\nport_BRD: port_transceive returned wkc=" +
           std::to_string(wkc) + "\n";
}

// The PDI control bytes are the slave's own; the lines show what it holds.
std::string mailbox_lines(const std::string& sm0, const std::string& sm1,
                          const sim::Segment& segment) {
    char pdi[2][8];
    // 0x0807 and 0x080F are byte 7 of SyncManager 0 and 1, whose register blocks are 8 bytes long
    // and start at 0x0800 and 0x0808.
    std::snprintf(pdi[0], sizeof pdi[0], "0x%02X", segment.peek(0, 0x0807));
    std::snprintf(pdi[1], sizeof pdi[1], "0x%02X", segment.peek(0, 0x080F));
    return "    SM0 (EEPROM): " + sm0 + ", pdi=" + pdi[0] + "\n    SM1 (EEPROM): " + sm1 +
           ", pdi=" + pdi[1] + "\n";
}

// The two mailboxes lie next to each other: 0x1000 plus 128 (0x80) bytes is 0x1080.
std::string eeprom_mailboxes(const sim::Segment& segment) {
    return mailbox_lines("addr=0x1000, len=128, ctrl=0x26, act=0x01",
                         "addr=0x1080, len=128, ctrl=0x22, act=0x01", segment);
}

// Base for the tests in this file. SetUp only resets the master. A test then either calls start(),
// which puts the plain simulator behind the capture, or installs a FieldSlave and calls ecat_init
// itself; after that it runs discover(), request() and state checks in that order.
class Discovery : public ::testing::Test {
  protected:
    loopback::Capture capture;

    void SetUp() override { ecat_reset_master_state(&tested_master); }
    void TearDown() override { ecat_close(&tested_master.context); }

    void start(const sim::SegmentConfig& config) {
        capture.serve(config);
        // A failed ASSERT leaves this helper but not the test that called it, so the test would
        // run on with a closed port.
        ASSERT_EQ(ecat_init(&tested_master.context, "loopback0"), 1);
    }

    // Runs discovery of `slave`, returning its result and leaving its lines in `out`.
    int discover(std::uint16_t slave, std::string& out) {
        // Standard output is captured around this one call, so lines printed by earlier steps do
        // not get into out.
        int result = 0;
        out = testsupport::captured_stdout(
            [&] { result = ecat_config_mailbox_slave(&tested_master.context, slave); });
        return result;
    }

    // The record's state field carries the wanted state into ecat_write_state, and
    // ecat_state_check later puts the state it read into the same field. A return of 0 does not
    // mean that the slave took the request.
    void request(std::uint16_t slave, std::uint16_t state) {
        tested_master.slaves[slave].state = state;
        EXPECT_EQ(ecat_write_state(&tested_master.context, slave), 0);
    }
};

// The plain case, pinned in full: a slave already in INIT gets no state request, its mailbox
// registers are read and kept, and the record is filled from them.
TEST_F(Discovery, OneSlaveInInitWithEepromMailboxes) {
    start(sim::SegmentConfig{});
    std::string out;
    EXPECT_EQ(discover(1, out), 1);
    EXPECT_EQ(out, start_line + brd_lines(1, 1) +
                       "ecat_discovery: port_BRD returned wkc=1\n"
                       "  Slave 1: Current AL_Status=0x0001\n"
                       "  Reading mailbox SyncManager config from slave 1 (EEPROM loaded)\n" +
                       eeprom_mailboxes(capture.segment()) +
                       "    SM0/SM1 already configured by EEPROM, skipping manual config\n");
    EXPECT_EQ(tested_master.slave_count, 1);
    const ecat_slave_record& record = tested_master.slaves[1];
    EXPECT_EQ(record.state, 1);
    EXPECT_EQ(record.station_address, 0x1001);
    EXPECT_EQ(record.mbx_write_address, 0x1000);
    EXPECT_EQ(record.mbx_write_length, 128);
    EXPECT_EQ(record.mbx_read_address, 0x1080);
    EXPECT_EQ(record.mbx_read_length, 128);
    // The station address is 0x1000 plus the position. It is stored low byte first in registers
    // 0x0010 and 0x0011, so 0x1001 reads as 0x01, 0x10.
    EXPECT_EQ(capture.segment().peek(0, 0x0010), 0x01);
    EXPECT_EQ(capture.segment().peek(0, 0x0011), 0x10);
}

// A slave left in PRE-OP by a clean close gets the plain INIT request; discovery goes on
// once it shows INIT, which slow firmware does only some milliseconds later.
TEST_F(Discovery, SlaveOutsideInitWithoutErrorGetsAPlainInitRequest) {
    for (const std::uint64_t delay_us : {std::uint64_t{0}, std::uint64_t{30000}}) {
        const std::string what = "firmware delay " + std::to_string(delay_us) + " us";
        FieldSlave slave(capture, sim::SegmentConfig{});
        ASSERT_EQ(ecat_init(&tested_master.context, "loopback0"), 1);
        std::string out;
        ASSERT_EQ(discover(1, out), 1);
        request(1, 2);
        ASSERT_EQ(ecat_state_check(&tested_master.context, 1, 2, 2000000), 2);

        // Set only now, so that the way to PRE-OP is quick and the delay strikes the second
        // discovery alone.
        slave.al_delay_us = delay_us;
        capture.clear_sent();
        EXPECT_EQ(discover(1, out), 1);
        EXPECT_NE(
            out.find("  Slave 1: Current AL_Status=0x0002\n"
                     "  Slave 1: After INIT request, AL_Status=0x0001\n"
                     "  Reading mailbox SyncManager config from slave 1 (EEPROM loaded)\n    SM0"),
            std::string::npos)
            << what << "\n"
            << out;
        // 0x0001 is INIT without the acknowledge bit 0x10, since there is no error to acknowledge.
        EXPECT_EQ(slave.al_control_writes().back(), 0x0001) << what;
        EXPECT_EQ(slave.segment().al_status(0), 0x0001) << what;
        int status_reads = 0;
        for (const frame& f : capture.sent()) {
            // Counts the reads of AL Status (0x0130) made by station address; each matching frame
            // adds 1.
            status_reads += f[16] == 4 && ado_of(f) == 0x0130;
        }
        // Instant firmware shows INIT at the first look after the request. With 30 ms of delay the
        // master must have polled, which shows as more than two reads.
        if (delay_us == 0) {
            EXPECT_EQ(status_reads, 2) << "one before the request, one after";
        } else {
            EXPECT_GT(status_reads, 2) << what;
        }
        ecat_close(&tested_master.context);
    }
}

// Firmware that acts on AL Control late finds only the value written last: discovery waits
// until it shows INIT, so the PRE-OP request that follows cannot take its place unseen.
TEST_F(Discovery, SlowFirmwareShowsInitBeforeDiscoveryGoesOn) {
    sim::SegmentConfig config;
    // Here the delay is part of the simulator and holds from the start, so the first PRE-OP
    // request is slow as well.
    config.al_delay_ms = 30;
    start(config);
    std::string out;
    ASSERT_EQ(discover(1, out), 1);
    request(1, 2);
    ASSERT_EQ(ecat_state_check(&tested_master.context, 1, 2, 2000000), 2);
    EXPECT_EQ(discover(1, out), 1);
    EXPECT_NE(out.find("  Slave 1: Current AL_Status=0x0002\n"
                       "  Slave 1: After INIT request, AL_Status=0x0001\n"),
              std::string::npos)
        << out;
}

// A slave left with its error indicator (refused state change, code 0x0011) is found by
// the next discovery; the INIT request acknowledges the error, and discovery goes on once
// the slave shows INIT without it, on instant and on slow firmware.
TEST_F(Discovery, PendingErrorIsAcknowledgedWithTheInitRequest) {
    // Pairs the request the slave refuses with the AL Status this leaves behind: the state it
    // stayed in plus the error bit 0x10. Refusing SAFE-OP leaves 0x02 + 0x10 = 0x12; refusing
    // PRE-OP leaves 0x11.
    struct pending_case {
        const char* what;
        sim::AlState refused;  // the request that leaves the error behind
        std::uint16_t left;    // AL Status discovery finds
    };
    const pending_case cases[] = {
        {"PRE-OP with error", sim::AlState::safeop, 0x0012},
        {"INIT with error", sim::AlState::preop, 0x0011},
    };
    for (const pending_case& c : cases) {
        for (const std::uint64_t delay_us : {std::uint64_t{0}, std::uint64_t{30000}}) {
            const std::string what =
                std::string(c.what) + ", firmware delay " + std::to_string(delay_us) + " us";
            sim::SegmentConfig config;
            config.refuse = {c.refused};
            FieldSlave slave(capture, config);
            ASSERT_EQ(ecat_init(&tested_master.context, "loopback0"), 1);
            std::string out;
            ASSERT_EQ(discover(1, out), 1);
            request(1, 2);
            // The results are not compared, because they differ between the cases: with PRE-OP
            // refused the error shows up here, otherwise at the next check. The assertion on the
            // simulator below settles both.
            ecat_state_check(&tested_master.context, 1, 2, 2000000);
            request(1, 4);
            ecat_state_check(&tested_master.context, 1, 4, 2000000);
            ASSERT_EQ(slave.segment().al_status(0), c.left) << what;

            slave.al_delay_us = delay_us;
            EXPECT_EQ(discover(1, out), 1);
            char lines[256];
            std::snprintf(lines, sizeof lines,
                          "  Slave 1: Current AL_Status=0x%04X\n"
                          "  Slave 1: After INIT request, AL_Status=0x0001\n"
                          "  Reading mailbox SyncManager config from slave 1 (EEPROM loaded)\n"
                          "    SM0",
                          c.left);
            EXPECT_NE(out.find(lines), std::string::npos) << what << "\n" << out;
            // INIT (0x01) plus the acknowledge bit (0x10). Unlike the plain 0x0001 of an
            // error-free slave, this clears the error indicator along with the change of state.
            EXPECT_EQ(slave.al_control_writes().back(), 0x0011) << what;
            EXPECT_EQ(slave.segment().al_status(0), 0x0001) << what;
            // Where PRE-OP is the refused state, going there again would only bring the error
            // back.
            if (c.refused != sim::AlState::preop) {
                request(1, 2);
                EXPECT_EQ(ecat_state_check(&tested_master.context, 1, 2, 2000000), 2) << what;
                EXPECT_EQ(tested_master.slaves[1].state, 2) << what << ": PRE-OP without error";
            }
            ecat_close(&tested_master.context);
        }
    }
}

// Acknowledging clears the error bit, but this slave keeps its status code. Discovery has to
// notice the code after INIT is reached and write 0 to it, or a later check could read an old
// reason for a new error.
TEST_F(Discovery, StatusCodeKeptAfterTheAcknowledgeIsCleared) {
    sim::SegmentConfig config;
    config.refuse = {sim::AlState::safeop};
    FieldSlave slave(capture, config);
    ASSERT_EQ(ecat_init(&tested_master.context, "loopback0"), 1);
    std::string out;
    ASSERT_EQ(discover(1, out), 1);
    request(1, 2);
    ASSERT_EQ(ecat_state_check(&tested_master.context, 1, 2, 2000000), 2);
    request(1, 4);
    EXPECT_EQ(ecat_state_check(&tested_master.context, 1, 4, 2000000), 0x0012)
        << "PRE-OP with the error indicator";
    EXPECT_EQ(tested_master.slaves[1].state, 0x0012);
    // This 0x0011 is the reason code from its own register, not AL Status, where the same number
    // would mean INIT with an error.
    EXPECT_EQ(tested_master.slaves[1].al_status_code, 0x0011);

    slave.status_code_shown = 0x0011;
    EXPECT_EQ(discover(1, out), 1);
    const std::string count_line = "ecat_discovery: port_BRD returned wkc=1\n";
    ASSERT_NE(out.find(count_line), std::string::npos) << out;
    // The part up to the count line contains the frame index, which depends on the traffic before
    // it, so the comparison starts just after that line.
    EXPECT_EQ(out.substr(out.find(count_line) + count_line.size()),
              "  Slave 1: Current AL_Status=0x0012\n"
              "  Slave 1: After INIT request, AL_Status=0x0001\n"
              "  Reading mailbox SyncManager config from slave 1 (EEPROM loaded)\n"
              "    Clearing AL Status Code: 0x0011\n" +
                  eeprom_mailboxes(slave.segment()) +
                  "    SM0/SM1 already configured by EEPROM, skipping manual config\n");
    EXPECT_FALSE(slave.status_code_shown) << "0 was written to the AL Status Code";
}

// A broadcast that gets no reply is repeated up to three times, each with the next frame index.
// The count of 5 set beforehand shows that a failed discovery clears an old result.
TEST_F(Discovery, NoSlaveAnswersThreeCountingBroadcasts) {
    ASSERT_EQ(ecat_init(&tested_master.context, "loopback0"), 1);  // nobody serves the capture
    tested_master.slave_count = 5;
    std::string out;
    EXPECT_EQ(discover(1, out), no_frame);
    EXPECT_EQ(out, start_line + brd_lines(1, -1) + brd_lines(2, -1) + brd_lines(3, -1) +
                       "ecat_discovery: port_BRD returned wkc=-1\n");
    EXPECT_EQ(tested_master.slave_count, 0);
}

TEST_F(Discovery, PositionBeyondTheSlavesCountedTouchesNoRecord) {
    start(sim::SegmentConfig{});
    // Recognisable values in the record, so that a discovery that wrote to it before checking the
    // position would be seen.
    tested_master.slaves[2] = ecat_slave_record{7, 7, 7, 7, 7, 7, 7, false, false};
    std::string out;
    EXPECT_EQ(discover(2, out), 0);
    EXPECT_EQ(out, start_line + brd_lines(1, 1) + "ecat_discovery: port_BRD returned wkc=1\n");
    EXPECT_EQ(tested_master.slave_count, 1);
    EXPECT_EQ(tested_master.slaves[2].station_address, 7);
    // The one frame is the counting broadcast; no register of any slave is touched for a position
    // that does not exist.
    EXPECT_EQ(capture.sent().size(), 1U);

    capture.clear_sent();
    // Position 0 is not a slave but stands for all of them in state requests. It is turned away
    // before the broadcast and even before the first progress line.
    EXPECT_EQ(discover(0, out), 0);
    EXPECT_EQ(out, "");
    EXPECT_TRUE(capture.sent().empty());
}

// Before it has a station address a slave can be reached only by its place in the line. The
// address sent is 1 - position, so slave 3 is 1 - 3 = -2, or 0xFFFE; each slave adds 1 and the one
// that sees 0 is meant.
TEST_F(Discovery, SlaveFurtherDownTheLineIsAddressedByAutoIncrement) {
    sim::SegmentConfig config;
    config.slaves = 3;
    // Counted from 0, as in peek(2, ...) below, while the master counts from 1: this is its slave
    // 3.
    config.gripper_at = 2;
    start(config);
    std::string out;
    EXPECT_EQ(discover(3, out), 3);
    EXPECT_EQ(tested_master.slave_count, 3);
    EXPECT_EQ(tested_master.slaves[3].station_address, 0x1003);
    EXPECT_EQ(capture.segment().peek(2, 0x0010), 0x03);
    // The first slave keeps address 0, which shows that a discovery sets up the requested position
    // and no other.
    EXPECT_EQ(capture.segment().peek(0, 0x0010), 0x00);
    bool auto_increment_seen = false;
    for (const auto& f : capture.sent()) {
        // Command 2 is a write by position (APWR).
        if (f[16] == 2) {
            auto_increment_seen = true;
            EXPECT_EQ(f[18] | (f[19] << 8), 0xFFFE);
        }
    }
    EXPECT_TRUE(auto_increment_seen);
}

// The broadcast is answered with a working counter of 200 and the discovery ends right there. No
// further line is printed and the count stays 0, so nothing can index the records with 200.
TEST_F(Discovery, TwoHundredSlavesAreTooMany) {
    sim::SegmentConfig config;
    config.slaves = 200;
    start(config);
    std::string out;
    EXPECT_EQ(discover(1, out), too_many_slaves);
    EXPECT_EQ(out, start_line + brd_lines(1, 200));
    EXPECT_EQ(tested_master.slave_count, 0);
}

// With both SyncManagers blank the defaults go to the slave as well as into the record. Compare
// the half-set case below, where the registers are left alone.
TEST_F(Discovery, EmptyMailboxSyncManagersAreConfiguredWithTheDefaults) {
    sim::SegmentConfig config;
    config.mailbox_sm = sim::MailboxPreset::empty;
    start(config);
    std::string out;
    EXPECT_EQ(discover(1, out), 1);
    EXPECT_NE(out.find(mailbox_lines("addr=0x0000, len=0, ctrl=0x00, act=0x00",
                                     "addr=0x0000, len=0, ctrl=0x00, act=0x00", capture.segment()) +
                       "    SM0 empty, using default Zentrak6 config\n"
                       "    SM1 empty, using default Zentrak6 config\n"
                       "    SM0/SM1 not configured by EEPROM, configuring manually...\n"
                       "    SM0/SM1 configured manually\n"),
              std::string::npos)
        << out;
    const sim::Segment& segment = capture.segment();
    // Two blocks of 8 bytes: start address, length, control, status, activate and PDI control. The
    // first reads 0x1000, 128, 0x26 and active; the second 0x1080, 128, 0x22 and active.
    const std::uint8_t expected[16] = {0x00, 0x10, 0x80, 0x00, 0x26, 0, 0x01, 0,
                                       0x80, 0x10, 0x80, 0x00, 0x22, 0, 0x01, 0};
    for (int i = 0; i < 16; ++i) {
        if (i == 5 || i == 7 || i == 13 || i == 15) {
            continue;  // status and PDI control are the slave's, never written
        }
        EXPECT_EQ(segment.peek(0, static_cast<std::uint16_t>(0x0800 + i)), expected[i]) << i;
    }
    EXPECT_EQ(tested_master.slaves[1].mbx_write_address, 0x1000);
    EXPECT_EQ(tested_master.slaves[1].mbx_write_length, 128);
    EXPECT_EQ(tested_master.slaves[1].mbx_read_address, 0x1080);
    EXPECT_EQ(tested_master.slaves[1].mbx_read_length, 128);
}

// With one mailbox set and the other blank, the slave counts as configured by its EEPROM. The
// missing values are filled in for the master's own use only, and the last two checks show that
// the start address of SyncManager 1 is still 0.
TEST_F(Discovery, HalfSetMailboxesTakeTheReadDefaultsOnlyInTheRecord) {
    sim::SegmentConfig config;
    config.mailbox_sm = sim::MailboxPreset::half;
    start(config);
    std::string out;
    EXPECT_EQ(discover(1, out), 1);
    EXPECT_NE(out.find("    SM1 empty, using default Zentrak6 config\n"
                       "    SM0/SM1 already configured by EEPROM, skipping manual config\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("SM0 empty"), std::string::npos);
    EXPECT_EQ(tested_master.slaves[1].mbx_write_address, 0x1000);
    EXPECT_EQ(tested_master.slaves[1].mbx_read_address, 0x1080);
    EXPECT_EQ(tested_master.slaves[1].mbx_read_length, 128);
    EXPECT_EQ(capture.segment().peek(0, 0x0808), 0x00);
    EXPECT_EQ(capture.segment().peek(0, 0x0809), 0x00);
}

// A read without a reply counts as zero, which makes the mailbox look blank. Losing the length
// alone is enough: the address 0x1080 is printed, but with length 0 the default is used all the
// same. The slave really has these values, so the upload at the end works.
TEST_F(Discovery, UnansweredReadMailboxSyncManagerFallsBackToItsDefaults) {
    struct unanswered_case {
        const char* what;
        std::uint16_t first;
        std::uint16_t last;
        std::string sm1_line;
    };
    const unanswered_case cases[] = {
        {"every SM1 read", 0x0808, 0x080F, "    SM1 (EEPROM): addr=0x0000, len=0, ctrl=0x00"},
        {"the SM1 length", 0x080A, 0x080B, "    SM1 (EEPROM): addr=0x1080, len=0, ctrl=0x22"},
    };
    for (const unanswered_case& c : cases) {
        FieldSlave slave(capture, sim::SegmentConfig{});
        ASSERT_EQ(ecat_init(&tested_master.context, "loopback0"), 1);
        // Matches reads by station address within the range. Writes and the registers of
        // SyncManager 0 still get through.
        slave.unanswered = [&c](const frame& sent) {
            return sent[16] == 4 && ado_of(sent) >= c.first && ado_of(sent) <= c.last;
        };
        std::string out;
        EXPECT_EQ(discover(1, out), 1);
        EXPECT_NE(out.find("    SM0 (EEPROM): addr=0x1000, len=128, ctrl=0x26"), std::string::npos)
            << out;
        EXPECT_NE(out.find(c.sm1_line), std::string::npos) << c.what << "\n" << out;
        EXPECT_NE(out.find("    SM1 empty, using default Zentrak6 config\n"
                           "    SM0/SM1 already configured by EEPROM, skipping manual config\n"),
                  std::string::npos)
            << c.what << "\n"
            << out;
        EXPECT_EQ(tested_master.slaves[1].mbx_write_address, 0x1000) << c.what;
        EXPECT_EQ(tested_master.slaves[1].mbx_read_address, 0x1080) << c.what;
        EXPECT_EQ(tested_master.slaves[1].mbx_read_length, 128) << c.what;

        // The link is whole again from here on, since the state request and the upload need each
        // of their answers.
        slave.unanswered = nullptr;
        request(1, 2);
        ASSERT_EQ(ecat_state_check(&tested_master.context, 1, 2, 2000000), 2);
        // One byte more than the capacity of 32 passed below, so the name ends in a zero even if
        // it fills the capacity.
        char name[33] = {};
        int size = 32;
        EXPECT_EQ(coe_sdo_read(&tested_master.context, 1, 0x1008, 0, false, &size, name, 50000), 1)
            << c.what;
        EXPECT_STREQ(name, "Zentrak1");
        ecat_close(&tested_master.context);
    }
}

void set_progress_environment(const std::optional<std::string>& value) {
#if defined(_WIN32)
    // On Windows an empty value and no value are the same, so the "" case of the tests repeats the
    // unset case there. Both expect output, so the expectations hold on either platform.
    _putenv_s("MXK7_PROGRESS", value ? value->c_str() : "");  // "" removes it
#else
    if (value) {
        setenv("MXK7_PROGRESS", value->c_str(), 1);
    } else {
        unsetenv("MXK7_PROGRESS");
    }
#endif
    // Has to come after the change on both platforms, so that the next line is decided by the new
    // value.
    progress_reset_for_testing();
}

// Of the four settings "0" alone silences the lines; unset, "1" and an empty value print them. The
// number of frames is compared too, because silence must not change what is sent.
TEST_F(Discovery, ProgressLinesArePrintedUnlessTheEnvironmentSaysZero) {
    const char* set = std::getenv("MXK7_PROGRESS");
    // Copied into a string, because the pointer from getenv may no longer be valid once the
    // environment is changed.
    const std::optional<std::string> original =
        set != nullptr ? std::optional<std::string>(set) : std::nullopt;
    start(sim::SegmentConfig{});
    struct setting {
        std::optional<std::string> value;
        bool printed;
    };
    const setting settings[] = {{std::nullopt, true}, {"0", false}, {"1", true}, {"", true}};
    std::size_t frames_per_discovery = 0;
    for (const setting& s : settings) {
        set_progress_environment(s.value);
        capture.clear_sent();
        std::string out;
        EXPECT_EQ(discover(1, out), 1);
        const std::string shown = s.value ? "\"" + *s.value + "\"" : "unset";
        if (s.printed) {
            // rfind with position 0 tests for a prefix. The text stops before the frame index,
            // which is larger in each round.
            EXPECT_EQ(out.rfind(start_line + "port_BRD: Sending BRD frame, idx=", 0), 0U)
                << shown << "\n"
                << out;
            EXPECT_NE(out.find("  Slave 1: Current AL_Status=0x0001\n"), std::string::npos)
                << shown;
        } else {
            EXPECT_EQ(out, "") << shown;
        }
        EXPECT_EQ(tested_master.slaves[1].mbx_read_address, 0x1080) << shown;
        // The first round sets the figure and the following ones are measured against it, so no
        // fixed number of frames is written down.
        if (frames_per_discovery == 0) {
            frames_per_discovery = capture.sent().size();
        }
        EXPECT_EQ(capture.sent().size(), frames_per_discovery) << shown << ": the same traffic";
    }
    // The environment belongs to the whole process, so tests that run later would otherwise
    // inherit the last setting.
    set_progress_environment(original);
}

// The frame index of the broadcast's line counts on from one discovery to the next.
std::string without_frame_index(const std::string& lines) {
    // Replaces the digits by a fixed letter, so that the texts of two discoveries can be compared
    // as a whole.
    return std::regex_replace(lines, std::regex("idx=[0-9]+"), "idx=N");
}

// A callback gets the same lines, one call each without the newline, whatever the
// environment says, and nothing reaches standard output; NULL gives the output back.
TEST_F(Discovery, ProgressLinesGoToTheCallbackInsteadOfStandardOutput) {
    const char* set = std::getenv("MXK7_PROGRESS");
    const std::optional<std::string> original =
        set != nullptr ? std::optional<std::string>(set) : std::nullopt;
    start(sim::SegmentConfig{});
    set_progress_environment(std::nullopt);
    // The reference text, printed with no callback set and the variable unset.
    std::string printed;
    EXPECT_EQ(discover(1, printed), 1);

    struct collected {
        std::string lines;
        int calls = 0;
    } seen;
    // A lambda without captures converts to a plain function pointer; what it collects into comes
    // back through the user pointer. It adds the newline the callback does not get, so the text
    // can match the printed one.
    const mxk7_progress_callback collect = [](const char* line, void* user) {
        auto* into = static_cast<collected*>(user);
        into->lines += std::string(line) + "\n";
        ++into->calls;
    };
    for (const char* environment : {"1", "0"}) {
        set_progress_environment(std::string(environment));
        seen = collected{};
        ASSERT_EQ(mxk7_set_progress_callback(collect, &seen, nullptr), 0);
        std::string out;
        EXPECT_EQ(discover(1, out), 1);
        EXPECT_EQ(out, "") << "MXK7_PROGRESS=" << environment;
        EXPECT_EQ(without_frame_index(seen.lines), without_frame_index(printed))
            << "MXK7_PROGRESS=" << environment;
        // One call per line: the calls have to equal the newlines in the printed text, so neither
        // joined nor split lines pass.
        EXPECT_EQ(seen.calls, std::count(printed.begin(), printed.end(), '\n'));
    }

    // The callback holds a pointer to the local variable seen, so it has to be removed before this
    // test returns.
    ASSERT_EQ(mxk7_set_progress_callback(nullptr, nullptr, nullptr), 0);
    set_progress_environment(std::nullopt);
    seen = collected{};
    std::string out;
    EXPECT_EQ(discover(1, out), 1);
    EXPECT_EQ(without_frame_index(out), without_frame_index(printed));
    EXPECT_EQ(seen.calls, 0);
    set_progress_environment(original);
}

// PRE-OP with the error indicator (0x12) is not the PRE-OP requested: the check says so
// with the error bit, so that a caller comparing with its request does not take it for one.
TEST_F(Discovery, PreOpWithTheErrorIndicatorIsNotThePreOpRequested) {
    sim::SegmentConfig config;
    config.preop_error = true;
    start(config);
    std::string out;
    ASSERT_EQ(discover(1, out), 1);
    request(1, 2);
    EXPECT_EQ(ecat_state_check(&tested_master.context, 1, 2, 2000000), 0x0012);
    EXPECT_EQ(tested_master.slaves[1].state, 0x0012);
}

// A refused request must not use up the 2 s time-out. The first status read shows 0x0011, INIT
// with the error bit, and one more read fetches the reason; then the check returns.
TEST_F(Discovery, StateCheckReturnsEarlyOnTheErrorIndication) {
    sim::SegmentConfig config;
    config.refuse = {sim::AlState::preop};
    start(config);
    std::string out;
    ASSERT_EQ(discover(1, out), 1);
    request(1, 2);
    capture.clear_sent();
    EXPECT_EQ(ecat_state_check(&tested_master.context, 1, 2, 2000000), 0x0011);
    EXPECT_EQ(tested_master.slaves[1].state, 0x0011);
    EXPECT_EQ(tested_master.slaves[1].al_status_code, 0x0011);
    EXPECT_EQ(capture.sent().size(), 2U) << "one status read, one status-code read";

    // 0x12 is PRE-OP plus the acknowledge bit. It clears the old error and asks again, so the
    // slave refuses once more; only 0x11, which asks for INIT, leaves it without an error.
    request(1, 0x12);  // PRE-OP with the acknowledge: still refused
    request(1, 0x11);  // acknowledge in INIT clears the indication
    EXPECT_EQ(ecat_state_check(&tested_master.context, 1, 1, 2000000), 1);
    EXPECT_EQ(tested_master.slaves[1].state, 1);
}

TEST_F(Discovery, StateCheckWaitsForTheStateAndGivesUpAtTheDeadline) {
    sim::SegmentConfig config;
    // Chosen to be longer than the first time-out below (20 ms) and shorter than the second (5 s).
    config.state_delays = {{sim::AlState::preop, 500}};
    start(config);
    std::string out;
    ASSERT_EQ(discover(1, out), 1);
    request(1, 2);
    // At the deadline the state last read is returned, here INIT, and not 0 or an error. The
    // caller has to compare it with the state it asked for.
    EXPECT_EQ(ecat_state_check(&tested_master.context, 1, 2, 20000), 1);
    EXPECT_EQ(tested_master.slaves[1].state, 1);
    // No new request is made in between: the first one is still being worked on, and giving up on
    // the check does not withdraw it.
    EXPECT_EQ(ecat_state_check(&tested_master.context, 1, 2, 5000000), 2);
    EXPECT_EQ(tested_master.slaves[1].state, 2);

    capture.clear_sent();
    // One slave was counted, so position 2 gives 0 without a frame.
    EXPECT_EQ(ecat_state_check(&tested_master.context, 2, 2, 20000), 0);
    EXPECT_TRUE(capture.sent().empty());
}

// A gripper whose outputs watchdog dropped it from OP shows SAFE-OP with the error
// indicator; this one refuses OP, which leaves it the same way (0x0014), the state a close
// after an error finds.
class StateCheckAfterAcknowledge : public Discovery {
  protected:
    // Built before SetUp runs, and after the capture of the base class that it attaches to. Tests
    // change its delay and its losses only once SetUp has reached the error state.
    FieldSlave slave{capture, refusing_op()};

    // Climbs to SAFE-OP without faults and then asks for OP, which is refused. Each test starts
    // from 0x0014, that is SAFE-OP (4) with the error bit (0x10), and with the discovery done.
    void SetUp() override {
        Discovery::SetUp();
        ASSERT_EQ(ecat_init(&tested_master.context, "loopback0"), 1);
        std::string out;
        ASSERT_EQ(discover(1, out), 1);
        request(1, 2);
        ASSERT_EQ(ecat_state_check(&tested_master.context, 1, 2, 2000000), 2);
        // SyncManager 2 for the outputs starts at 0x1100 and SyncManager 3 for the inputs at
        // 0x1400, 26 bytes each. They are written to 0x0810 and 0x0818 while the slave is in
        // PRE-OP, ahead of the SAFE-OP request.
        const std::uint8_t outputs[8] = {0x00, 0x11, 26, 0, 0x64, 0, 0x01, 0};
        const std::uint8_t inputs[8] = {0x00, 0x14, 26, 0, 0x20, 0, 0x01, 0};
        ASSERT_EQ(port_FPWR(&tested_master.port, 0x1001, 0x0810, 8, outputs, 6000), 1);
        ASSERT_EQ(port_FPWR(&tested_master.port, 0x1001, 0x0818, 8, inputs, 6000), 1);
        request(1, 4);
        ASSERT_EQ(ecat_state_check(&tested_master.context, 1, 4, 2000000), 4);
        request(1, 8);
        // The verdict of the check is not used; the next line asks the simulator itself whether
        // the error state was reached.
        ecat_state_check(&tested_master.context, 1, 8, 2000000);
        ASSERT_EQ(slave.segment().al_status(0), 0x0014);
    }

    // Static, because the member slave is initialised with its result before the fixture is
    // complete.
    static sim::SegmentConfig refusing_op() {
        sim::SegmentConfig config;
        config.refuse = {sim::AlState::op};
        return config;
    }
};

// A slave left in SAFE-OP with an error (a session killed in OP) and one frame of the INIT
// step lost, before the slave sees it or only its reply: the status read and the request
// are made again, so the error is acknowledged and the slave reset to INIT all the same.
TEST_F(StateCheckAfterAcknowledge, OneLostFrameOfTheInitStepLeavesNoErrorPending) {
    struct lost_case {
        const char* what;
        std::uint8_t command;
        std::uint16_t ado;
        bool served;
    };
    // Each of the two frames is lost once on the way to the slave and once on the way back. In the
    // second form the slave has already acted when the master repeats itself, so repeating must do
    // no harm.
    const lost_case cases[] = {
        {"the first status read", 4, 0x0130, false},
        {"the first status read's reply", 4, 0x0130, true},
        {"the INIT request", 5, 0x0120, false},
        {"the INIT request's reply", 5, 0x0120, true},
    };
    for (const lost_case& c : cases) {
        // The filter is copied into a std::function, so the count is shared through a pointer;
        // otherwise the test would look at its own copy, still at 1. When it reaches 0 the frames
        // pass again.
        auto remaining = std::make_shared<int>(1);
        const auto once = [c, remaining](const frame& sent) {
            if (sent[16] != c.command || ado_of(sent) != c.ado || *remaining == 0) {
                return false;
            }
            --*remaining;
            return true;
        };
        (c.served ? slave.reply_lost : slave.unanswered) = once;
        std::string out;
        ASSERT_EQ(discover(1, out), 1) << c.what;
        // Proves that the loss took place. Without it the case would also pass if no frame had
        // matched.
        EXPECT_EQ(*remaining, 0) << c.what << ": lost";
        EXPECT_EQ(slave.segment().al_status(0), 0x0001) << c.what;
        // The last write must be INIT with the acknowledge (0x0011). A plain 0x0001, sent because
        // the lost status read hid the error, would leave the error standing.
        EXPECT_EQ(slave.al_control_writes().back(), 0x0011) << c.what;
        slave.unanswered = nullptr;
        slave.reply_lost = nullptr;
        // Back to SAFE-OP with the error for the next case.
        request(1, 2);
        ASSERT_EQ(ecat_state_check(&tested_master.context, 1, 2, 2000000), 2);
        request(1, 4);
        ASSERT_EQ(ecat_state_check(&tested_master.context, 1, 4, 2000000), 4);
        request(1, 8);
        ecat_state_check(&tested_master.context, 1, 8, 2000000);
        ASSERT_EQ(slave.segment().al_status(0), 0x0014);
    }
}

// For 30 ms after the acknowledging request the status still shows 0x0014, the old error. The
// check must not return it as the answer to the new request, but wait until the firmware catches
// up and shows PRE-OP.
TEST_F(StateCheckAfterAcknowledge, StaleErrorOfSlowFirmwareIsNoVerdict) {
    slave.al_delay_us = 30000;
    request(1, 0x12);
    EXPECT_EQ(ecat_state_check(&tested_master.context, 1, 2, 2000000), 2);
    EXPECT_EQ(tested_master.slaves[1].state, 2);
    EXPECT_EQ(slave.segment().al_status(0), 0x0002);
}

TEST_F(StateCheckAfterAcknowledge, ErrorThatOutlastsTheGraceIsTheVerdict) {
    // Drops each write to AL Control, including repeats, so the old error stays for good while
    // status reads go on working.
    slave.unanswered = [](const frame& sent) { return ado_of(sent) == 0x0120; };
    request(1, 0x12);  // never reaches the slave
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ecat_state_check(&tested_master.context, 1, 2, 5000000), 0x0014);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(tested_master.slaves[1].state, 0x0014);
    // The two bounds frame the wait: nearly 200 ms have to pass before the old error is believed,
    // but it is returned well before the 5 s time-out.
    EXPECT_GE(elapsed, std::chrono::milliseconds(199)) << "the grace period";
    EXPECT_LT(elapsed, std::chrono::milliseconds(4000)) << "not the whole time-out";
}

// The link is silent for 250 ms from the acknowledging request, longer than the grace:
// when it answers again the status still shows the error from before; the request is
// sent again, and the slow slave that acts on it 100 ms later gets its whole grace from
// then.
TEST_F(StateCheckAfterAcknowledge, RequestSentAgainGetsItsGraceFromThen) {
    slave.al_delay_us = 100000;
    const auto silent_until = std::chrono::steady_clock::now() + std::chrono::milliseconds(250);
    // Drops each frame until the moment fixed above. After the silence the request is repeated at
    // about 250 ms and takes effect at about 350 ms. A grace of some 200 ms counted from the first
    // request would be over by then; counted from the repeat it lasts until about 450 ms.
    slave.unanswered = [silent_until](const frame&) {
        return std::chrono::steady_clock::now() < silent_until;
    };
    request(1, 0x12);  // unconfirmed
    EXPECT_EQ(ecat_state_check(&tested_master.context, 1, 2, 2000000), 2);
    EXPECT_EQ(tested_master.slaves[1].state, 2);
    EXPECT_EQ(slave.segment().al_status(0), 0x0002);
}

// The counterpart to the slow-firmware test: same delay, but the request lacks the 0x10 bit. Such
// a request does not clear an error, so there is nothing to wait for, and the first status read
// already decides.
TEST_F(StateCheckAfterAcknowledge, RequestWithoutTheAcknowledgeGetsNoGrace) {
    slave.al_delay_us = 30000;
    request(1, 2);
    capture.clear_sent();
    EXPECT_EQ(ecat_state_check(&tested_master.context, 1, 2, 2000000), 0x0014);
    EXPECT_EQ(tested_master.slaves[1].state, 0x0014);
    EXPECT_EQ(capture.sent().size(), 2U) << "one status read, one status-code read";
}

TEST_F(Discovery, BroadcastStateRequestAndCheckCoverAllSlaves) {
    sim::SegmentConfig config;
    config.slaves = 2;
    start(config);
    std::string out;
    ASSERT_EQ(discover(1, out), 2);
    // Record 0 belongs to no slave; it holds the state for a request to all of them.
    tested_master.slaves[0].state = 2;
    EXPECT_EQ(ecat_write_state(&tested_master.context, 0), 0);
    std::uint16_t state = 0;
    // Captured because the check on position 0 reads AL Status by broadcast, and broadcasts print
    // progress lines. The printed 2000 us is the time for one broadcast, while the check as a
    // whole has 2 s.
    out = testsupport::captured_stdout(
        [&] { state = ecat_state_check(&tested_master.context, 0, 2, 2000000); });
    EXPECT_EQ(state, 2);
    EXPECT_NE(out.find("ADO=0x0130, timeout=2000 us"), std::string::npos) << out;
    // Asks the simulator for the second slave directly, since the master's answer merges the
    // replies of both.
    EXPECT_EQ(capture.segment().al_status(1) & 0x0F, 2);
}

// Pins that ecat_write_state returns 0 without any confirmation, so callers learn the outcome from
// ecat_state_check. The station address is set by hand because no discovery has run, and position
// 250 was not found by one either.
TEST_F(Discovery, StateRequestWithNobodyListeningStillReturnsZero) {
    ASSERT_EQ(ecat_init(&tested_master.context, "loopback0"), 1);
    tested_master.slaves[1].station_address = 0x1001;
    request(1, 2);
    EXPECT_EQ(ecat_write_state(&tested_master.context, 250), 0);
}

// The SDO transfers of the backend's bring-up against the simulated gripper.
class GripperObjects : public Discovery {
  protected:
    // Goes as far as PRE-OP, the first state in which a slave serves its mailbox. The
    // configuration is passed in because the simulator takes it when it is started.
    void bring_to_preop(sim::SegmentConfig config = {}) {
        start(config);
        std::string out;
        ASSERT_EQ(discover(1, out), 1);
        request(1, 2);
        ASSERT_EQ(ecat_state_check(&tested_master.context, 1, 2, 2000000), 2);
    }
};

// Reads values of different lengths. Four bytes such as "1.02" fit an expedited answer, while
// longer ones such as the device name need a normal one, so both ways of parsing are met with a
// simulated dictionary behind them.
TEST_F(GripperObjects, DeviceNameAndIdentityStringsUpload) {
    bring_to_preop();
    struct object_case {
        std::uint16_t index;
        std::uint8_t subindex;
        std::string value;
    };
    const object_case cases[] = {
        {0x1008, 0, "Zentrak1"}, {0x100A, 0, "1.02"},      {0x8000, 1, "MX-K7"},
        {0x8000, 3, "V2.3"},     {0x8000, 4, "K7-000123"},
    };
    for (const object_case& c : cases) {
        char buffer[33] = {};
        int size = 32;
        EXPECT_EQ(coe_sdo_read(&tested_master.context, 1, c.index, c.subindex, false, &size, buffer,
                               50000),
                  1);
        // Compares exactly size bytes, so a wrong length reported by the upload fails even when
        // the text is right.
        EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(size)), c.value);
    }
    unsigned char date[4] = {};
    int size = 4;
    EXPECT_EQ(coe_sdo_read(&tested_master.context, 1, 0x8000, 5, false, &size, date, 50000), 1);
    EXPECT_EQ(size, 4);
    EXPECT_EQ(date[0], 0x15);

    char cut[4] = {};
    // Less than the name needs: the upload succeeds, stores the first three bytes and adds no
    // terminator, hence the explicit length in the comparison.
    size = 3;
    EXPECT_EQ(coe_sdo_read(&tested_master.context, 1, 0x1008, 0, false, &size, cut, 50000), 1);
    EXPECT_EQ(std::string(cut, 3), "Zen");
}

// Follows written values into the simulated dictionary, not just to the return code. The
// configuration provides both kinds of refusal: an object that cannot be written and one that does
// not exist.
TEST_F(GripperObjects, DownloadsReachTheDictionaryAndAbortsFail) {
    sim::SegmentConfig config;
    config.readonly_objects = {{0x1C13, 0}};
    config.removed_objects = {{0x8000, 4}};
    bring_to_preop(config);

    const unsigned char zero = 0;
    EXPECT_EQ(coe_sdo_write(&tested_master.context, 1, 0x1C12, 0, false, 1, &zero, 50000), 1);
    EXPECT_EQ(capture.segment().object(0x1C12, 0), std::vector<std::uint8_t>{0});
    // The value 0x1601 with its low byte first; the dictionary is expected to hold the same two
    // bytes in the same order.
    const unsigned char slot[2] = {0x01, 0x16};
    EXPECT_EQ(coe_sdo_write(&tested_master.context, 1, 0x1C12, 1, false, 2, slot, 50000), 1);
    EXPECT_EQ(capture.segment().object(0x1C12, 1), (std::vector<std::uint8_t>{0x01, 0x16}));

    EXPECT_EQ(coe_sdo_write(&tested_master.context, 1, 0x1C13, 0, false, 1, &zero, 50000), 0);
    char buffer[16] = {};
    int size = 16;
    EXPECT_EQ(coe_sdo_read(&tested_master.context, 1, 0x8000, 4, false, &size, buffer, 50000), 0);
    EXPECT_EQ(size, 0);
    // The failed upload has set size to 0. Without this line the next one would have no capacity
    // and return an empty name.
    size = 16;
    EXPECT_EQ(coe_sdo_read(&tested_master.context, 1, 0x1008, 0, false, &size, buffer, 50000), 1)
        << "an aborted transfer leaves nothing in the way of the next";
}

}  // namespace
