/*
 * Checks the conversions between raw positions 0..4095 and degrees in both directions, at the ends
 * of the range and past them. Bad input shows differently on each side: mxk7_angle gives NaN,
 * mxk7_position gives -1.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "mxk7.h"

namespace {

constexpr double full_scale = 37.24225668350351;

TEST(Conversions, AngleOfRawPositions) {
    EXPECT_EQ(mxk7_angle(0), 0.0);
    EXPECT_DOUBLE_EQ(mxk7_angle(4095), full_scale);
    EXPECT_NEAR(mxk7_angle(2048), 18.6257, 1e-4);
    for (int raw : {4096, -1, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()}) {
        EXPECT_TRUE(std::isnan(mxk7_angle(raw))) << raw;
    }
}

TEST(Conversions, PositionOfAngles) {
    struct Case {
        double degrees;
        int raw;
    };
    // 10.0 degrees scale to about 1099.56 and round to 1100; 0.0045 scales to about 0.49 and gives
    // 0. -0.001 would round to 0 as well but gives -1, so the range applies to the angle before
    // rounding.
    const Case cases[] = {
        {0.0, 0},
        {full_scale, 4095},
        {10.0, 1100},
        {18.62, 2047},
        {0.0045, 0},
        {-0.001, -1},
        {37.3, -1},
        {-0.0, 0},
        {std::numeric_limits<double>::quiet_NaN(), -1},
        {std::numeric_limits<double>::infinity(), -1},
        {-std::numeric_limits<double>::infinity(), -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(mxk7_position(c.degrees), c.raw) << c.degrees;
    }
}

TEST(Conversions, HalfStepsRoundAwayFromZero) {
    // Half a raw step survives the scaling only approximately, so probe just around it.
    const double step = full_scale / 4095;
    EXPECT_EQ(mxk7_position(step * 0.5 * (1 + 1e-12)), 1);
    EXPECT_EQ(mxk7_position(step * 0.5 * (1 - 1e-9)), 0);
    EXPECT_EQ(mxk7_position(step * 4094.5 * (1 + 1e-12)), 4095);
}

TEST(Conversions, EveryRawPositionSurvivesTheRoundTrip) {
    // Truncating instead of rounding would lose a step wherever the scaled angle lands just below
    // its integer.
    for (int raw = 0; raw <= 4095; ++raw) {
        ASSERT_EQ(mxk7_position(mxk7_angle(raw)), raw);
    }
}

}  // namespace
