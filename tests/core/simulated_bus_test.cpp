/*
 * Drives the bus from make_simulated_bus() through the k7::Bus interface: command frames through
 * exchange(), texts through upload(), and identity(), which builds on those texts. Each test makes
 * its own bus, because the commanded target is state that lasts from one exchange to the next.
 * Statuses and buffers are filled with a marker first, which shows what a call wrote and what it
 * left alone.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "bus.h"
#include "command_frame.h"
#include "device.h"

namespace {

// Sets every byte, so that a field exchange() forgets can't pass for a zero and a whole status can
// be compared with memcmp.
mxk7_status sentinel_status() {
    mxk7_status status;
    std::memset(&status, 0x5A, sizeof status);
    return status;
}

TEST(SimulatedBus, StartsOpenAndHoldsTheLastCommandedTarget) {
    const std::unique_ptr<k7::Bus> sim = k7::make_simulated_bus();
    EXPECT_EQ(sim->period_us(), 1000);

    mxk7_status status = sentinel_status();
    ASSERT_EQ(sim->exchange(k7::query_frame(), status), k7::exchange_ok);
    EXPECT_EQ(status.command, 0xA0);
    EXPECT_EQ(status.fault, 0);
    EXPECT_EQ(status.position, 0);
    EXPECT_EQ(status.target, 0);
    EXPECT_EQ(status.speed, 0);
    EXPECT_EQ(status.current, 0);
    EXPECT_EQ(status.load, 0);
    EXPECT_EQ(status.voltage, 120);
    EXPECT_EQ(status.temperature, 25);
    EXPECT_EQ(status.moving, 0);

    // Torque -1 selects the plain move, 0xA1; the torque of 100 further down selects 0xAA.
    // Position equals target in the same exchange, as this jaw takes no time to travel.
    ASSERT_EQ(sim->exchange(k7::move_frame(2048, 500, -1), status), k7::exchange_ok);
    EXPECT_EQ(status.command, 0xA1);
    EXPECT_EQ(status.position, 2048);
    EXPECT_EQ(status.target, 2048);

    // A query reports the held target; it does not move the jaw back.
    ASSERT_EQ(sim->exchange(k7::query_frame(), status), k7::exchange_ok);
    EXPECT_EQ(status.command, 0xA0);
    EXPECT_EQ(status.position, 2048);

    ASSERT_EQ(sim->exchange(k7::move_frame(4095, 5000, 100), status), k7::exchange_ok);
    EXPECT_EQ(status.command, 0xAA);
    EXPECT_EQ(status.target, 4095);
}

TEST(SimulatedBus, UnknownCodeGivesNoFeedbackAndKeepsTheTarget) {
    const std::unique_ptr<k7::Bus> sim = k7::make_simulated_bus();
    mxk7_status status{};
    ASSERT_EQ(sim->exchange(k7::move_frame(300, 0, -1), status), k7::exchange_ok);

    k7::command_frame frame = k7::move_frame(999, 0, -1);
    // Byte 2 holds the command code. 0xA2 and 0xAB lie just past the accepted 0xA1 and 0xAA.
    for (unsigned char code : {0x00, 0xA2, 0xAB, 0xFF}) {
        frame[2] = code;
        mxk7_status untouched = sentinel_status();
        EXPECT_EQ(sim->exchange(frame, untouched), k7::exchange_invalid) << int(code);
        const mxk7_status sentinel = sentinel_status();
        EXPECT_EQ(std::memcmp(&untouched, &sentinel, sizeof untouched), 0);
    }
    // The refused frames asked for 999; the target is still 300 from the last accepted move.
    ASSERT_EQ(sim->exchange(k7::query_frame(), status), k7::exchange_ok);
    EXPECT_EQ(status.target, 300);
}

TEST(SimulatedBus, UploadsTheThreeTextsWithoutTerminator) {
    const std::unique_ptr<k7::Bus> sim = k7::make_simulated_bus();
    struct Case {
        unsigned short index;
        unsigned char subindex;
        unsigned size;
        std::string stored;
    };
    // Stored is what must land in a buffer of that size: the model is cut to MX-K7 at 5 bytes,
    // while size 0 and unknown objects give a count of 0.
    const Case cases[] = {
        {0x8000, 1, 5, "MX-K7"},     {0x8000, 1, 32, "MX-K7-SIM"}, {0x8000, 3, 200, "V1.0"},
        {0x8000, 4, 32, "SIM-0001"}, {0x8000, 4, 0, ""},           {0x8000, 2, 32, ""},
        {0x8000, 5, 4, ""},          {0x1008, 0, 32, ""},          {0x100A, 0, 32, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.index << ":" << int(c.subindex));
        unsigned char buffer[256];
        std::memset(buffer, '#', sizeof buffer);
        const int count = sim->upload(c.index, c.subindex, buffer, c.size);
        ASSERT_EQ(count, static_cast<int>(c.stored.size()));
        EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), c.stored.size()), c.stored);
        // The byte after the text keeps its marker, so no terminator was written. The largest size
        // asked for is 200, which leaves this index inside the buffer.
        EXPECT_EQ(buffer[c.stored.size()], '#');
    }
}

// V1.0 is a bare number, so the model goes in front; the build date object uploads nothing, so no
// date follows.
TEST(SimulatedBus, IdentityNamesTheSimulatedModelWithoutDate) {
    const k7::device_identity identity = k7::make_simulated_bus()->identity();
    EXPECT_EQ(identity.serial, "SIM-0001");
    EXPECT_EQ(identity.version, "MX-K7-SIM_V1.0");
}

}  // namespace
