// The simulator's part and drive like real ones: the options that ask for them, and what
// the jaw then shows over time in its feedback image.
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/jaw_model.h"
#include "core/options.h"
#include "core/part_options.h"
#include "wire.h"

namespace {

// Runs the jaw model on a simulated clock and checks the options that shape its part and drive.
// Settings are written as command-line arguments and go through the real parser here, so a test
// can only use what a user could type. Jaw builds the model from the parsed settings, hands it an
// output image and steps time in milliseconds. Its getters decode the feedback image saved at the
// end of run_to, so a test commands first, then runs, then reads.
sim::SegmentConfig config(std::vector<std::string> args) {
    args.insert(args.begin(), {"--interface", "veth1"});
    return sim::parse_options(args).segment;
}

TEST(PartOptions, ParseIntoThePartModel) {
    const sim::PartOptions p =
        config({"--compliance", "20:150:moving", "--force-build-up", "900", "--load-noise", "15",
                "--slip-rate", "3.3", "--drive-latency", "30", "--stroke-end", "4000", "--pause-at",
                "1000:300", "--obstacle", "1500", "--fault-after-contact", "400:7"})
            .part;
    EXPECT_EQ(p.give_raw, 20);
    EXPECT_EQ(p.give_ms, 150u);
    EXPECT_TRUE(p.give_moving);
    EXPECT_EQ(p.build_up_ms, 900u);
    EXPECT_EQ(p.load_noise, 15u);
    EXPECT_DOUBLE_EQ(p.slip_rate, 3.3);
    EXPECT_EQ(p.drive_latency_ms, 30u);
    EXPECT_EQ(p.stroke_end, 4000);
    ASSERT_TRUE(p.pause);
    EXPECT_EQ(p.pause->at, 1000);
    EXPECT_EQ(p.pause->ms, 300u);
    ASSERT_TRUE(p.fault_after_contact);
    EXPECT_EQ(p.fault_after_contact->after_ms, 400u);
    EXPECT_EQ(p.fault_after_contact->code, 7);
    EXPECT_FALSE(config({"--compliance", "5:10"}).part.give_moving);

    // A position has twelve bits, which makes 4096 the first value that does not fit. A fault code
    // is a single feedback byte in which 0 reads as no fault, so 0 and 256 are both refused.
    const std::vector<std::vector<std::string>> wrong = {
        {"--compliance", "20"},
        {"--compliance", "20:x"},
        {"--compliance", "4096:10"},
        {"--compliance", "20:10:stuck"},
        {"--force-build-up", "-1"},
        {"--load-noise", "1001"},
        {"--slip-rate", "-1"},
        {"--slip-rate", "nan"},
        {"--slip-rate", "4096"},
        {"--drive-latency", "10001"},
        {"--stroke-end", "0"},
        {"--stroke-end", "4096"},
        {"--pause-at", "1000"},
        {"--fault-after-contact", "400:0"},
        {"--fault-after-contact", "400:256"},
        {"--fault-after-contact", "400:7"},  // without --obstacle
    };
    for (const auto& args : wrong) {
        try {
            config(args);
            ADD_FAILURE() << "accepted: " << args[0] << " " << args[1];
        } catch (const std::invalid_argument& error) {
            EXPECT_EQ(std::string(error.what()).rfind(args[0], 0), 0u) << error.what();
        }
    }
    const std::string usage = sim::part_usage_text();
    for (const char* option :
         {"--compliance", "--force-build-up", "--load-noise", "--slip-rate", "--drive-latency",
          "--stroke-end", "--pause-at", "--fault-after-contact"}) {
        EXPECT_NE(usage.find(option), std::string::npos) << option;
    }
}

// The jaw on a clock of its own: commands, time, and what its feedback shows.
class Jaw {
  public:
    explicit Jaw(std::vector<std::string> args) : model_(config(std::move(args))) {
        model_.advance(0, true);
    }
    // Target and speed go in as little-endian words, the torque as one byte. A pressing jaw shows
    // ten times the torque as its load: 30 gives 300 and 10 gives about 100 in the tests below.
    void command(int target, int speed = 1000, int torque = 30) {
        std::uint8_t image[26] = {0x18, 0x00, 0xAA};
        wire::put_u16(image, 3, static_cast<std::uint16_t>(target));
        wire::put_u16(image, 5, static_cast<std::uint16_t>(speed));
        image[7] = static_cast<std::uint8_t>(torque);
        model_.output_image(image, sizeof image, true);
    }
    // Runs on to `ms` in 1 ms steps, the command sent every step.
    void run_to(int ms) {
        // The argument is a point on the clock, not a duration, so calls must ask for rising
        // times. The model counts in microseconds: the first step passes 1000.
        for (; now_ms_ < ms; ++now_ms_) {
            model_.advance(std::uint64_t(now_ms_ + 1) * 1000, true);
        }
        model_.feedback(image_);
    }
    // Twelve bits over two bytes, low byte first: 1500 is 0x5DC, stored as 0xDC and a low nibble
    // of 5.
    int position() const { return image_[4] | ((image_[5] & 0x0F) << 8); }
    // The target is packed the other way round: its low four bits are the upper nibble of byte 8
    // and the rest is byte 9, so 3000 = 0xBB8 gives 0x8 and 0xBB.
    int target() const { return (image_[8] >> 4) | (image_[9] << 4); }
    int load() const { return static_cast<std::int16_t>(wire::get_u16(image_, 10)); }
    int fault() const { return image_[3]; }
    bool moving() const { return image_[14] != 0; }

  private:
    sim::JawModel model_;
    int now_ms_ = 0;
    std::uint8_t image_[26] = {};
};

// At speed 1000 the jaw travels 4.095 raw per ms: it meets a part at 1500 after 367 ms.
TEST(PartModel, ThePartAndTheDriveOverTime) {
    {
        SCOPED_TRACE("a soft part gives while its force builds up, at rest");
        Jaw jaw({"--obstacle", "1500", "--compliance", "20:150", "--force-build-up", "150"});
        jaw.command(3000);
        jaw.run_to(367);
        EXPECT_EQ(jaw.position(), 1500);
        // The force starts at a fifth of the full 300 on contact. Half way through the 150 ms it
        // is 60 + 240 / 2 = 180, and the part has given half of its 20.
        EXPECT_NEAR(jaw.load(), 60, 3);
        jaw.run_to(367 + 75);
        EXPECT_NEAR(jaw.position(), 1510, 1);
        EXPECT_NEAR(jaw.load(), 180, 3);
        EXPECT_FALSE(jaw.moving());
        jaw.run_to(367 + 400);
        EXPECT_EQ(jaw.position(), 1520);
        EXPECT_EQ(jaw.load(), 300);
    }
    {
        SCOPED_TRACE("reported moving while it gives, then sliding on, still pressing");
        Jaw jaw({"--obstacle", "1500", "--compliance", "20:150:moving", "--slip-rate", "40"});
        jaw.command(3000);
        jaw.run_to(367 + 50);
        EXPECT_TRUE(jaw.moving());
        jaw.run_to(367 + 1150);
        EXPECT_FALSE(jaw.moving());
        // The slide counts from contact, not from the end of the give: 40 raw per second for 1.15
        // s is 46. It is not reported as motion.
        EXPECT_NEAR(jaw.position(), 1500 + 20 + 46, 1);
        EXPECT_EQ(jaw.load(), 300);
    }
    {
        SCOPED_TRACE("noise on every load reading, within its amplitude");
        Jaw jaw({"--obstacle", "1500", "--load-noise", "15"});
        jaw.command(3000, 1000, 10);
        int low = 1000;
        int high = -1000;
        for (int ms = 400; ms < 900; ms += 10) {
            jaw.run_to(ms);
            low = std::min(low, jaw.load());
            high = std::max(high, jaw.load());
        }
        EXPECT_GE(low, 85);
        EXPECT_LE(high, 115);
        // A spread above 15 cannot come from one side of 100 alone, so the noise goes both up and
        // down.
        EXPECT_GT(high - low, 15) << "it does vary";
    }
    {
        SCOPED_TRACE("a late drive echoes at once and moves 30 ms later");
        Jaw jaw({"--drive-latency", "30"});
        jaw.command(3000);
        jaw.run_to(20);
        EXPECT_EQ(jaw.target(), 3000);
        EXPECT_EQ(jaw.position(), 0);
        EXPECT_FALSE(jaw.moving());
        jaw.run_to(60);
        EXPECT_NEAR(jaw.position(), 30 * 4.095, 5);
    }
    {
        SCOPED_TRACE("a pause on the way, at rest with a low load");
        Jaw jaw({"--pause-at", "1000:300"});
        jaw.command(3000);
        jaw.run_to(400);
        EXPECT_EQ(jaw.position(), 1000);
        EXPECT_FALSE(jaw.moving());
        EXPECT_EQ(jaw.load(), 30);
        jaw.run_to(530);  // met at 244 ms, held for 300
        EXPECT_EQ(jaw.position(), 1000);
        // The hold ends at about 244 + 300 = 544 ms, so by 600 the jaw is travelling again.
        jaw.run_to(600);
        EXPECT_GT(jaw.position(), 1000);
        EXPECT_TRUE(jaw.moving());
    }
    {
        SCOPED_TRACE("an empty jaw presses on its end stop");
        Jaw jaw({"--stroke-end", "4000"});
        // The target lies beyond the stop, so the jaw has to halt by running into it, after about
        // 977 ms.
        jaw.command(4095);
        jaw.run_to(1200);
        EXPECT_EQ(jaw.position(), 4000);
        EXPECT_FALSE(jaw.moving());
        EXPECT_EQ(jaw.load(), 300);
    }
    {
        SCOPED_TRACE("a fault some time after contact, reported from then on");
        Jaw jaw({"--obstacle", "1500", "--fault-after-contact", "100:7"});
        jaw.command(3000);
        // The fault is due at about 467 ms; the checks at 457 and 477 leave 10 ms either way.
        jaw.run_to(367 + 90);
        EXPECT_EQ(jaw.fault(), 0);
        jaw.run_to(367 + 110);
        EXPECT_EQ(jaw.fault(), 7);
        jaw.run_to(367 + 500);
        EXPECT_EQ(jaw.fault(), 7);
    }
}

}  // namespace
