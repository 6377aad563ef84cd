/*
 * Feeds parameter values and micro-oscillation offsets into the processor and checks the azimuth,
 * elevation and distance that getSourcePosition derives, with one parameterised test per row. The
 * rows show the mapping: a normalised azimuth n gives n × 360 − 180 degrees, so 0.75 is 90 and 1.0
 * is 180, and a normalised elevation of 0.5 is level. With oscillation on, the offsets are added
 * and an elevation past a pole folds back while the azimuth turns half round. With it off, values
 * outside the range pass through unwrapped.
 */
#include "ProcessorFixture.h"

namespace
{
    constexpr double pi = 3.1415927410125732; // single-precision pi, as the processor uses

    // Used to write the expected angles so that they come out of the same single-precision pi and
    // match under EXPECT_DOUBLE_EQ.
    double radians (double degrees) { return (degrees * pi) / 180.0; }
}

struct PositionCase
{
    const char* what;
    bool oscillating;
    double azimuthOffset, elevationOffset;
    float azimuthNormalised, elevationNormalised, distance;
    double expectedAzimuth, expectedElevation, expectedDistance;
};

// Joins the processor fixture with gtest's parameter interface, so each PositionCase in the
// instantiation below runs as its own test.
class SourcePositionCases : public ProcessorFixture, public ::testing::WithParamInterface<PositionCase> {};

TEST_P (SourcePositionCases, FromParametersAndOffsets)
{
    const auto c = GetParam();
    setSwitch ("B9", c.oscillating);   // read live; the generator itself is driven by hand here
    // The offsets are written straight into the generator's fields, so the position adds exactly
    // these values and no generated motion.
    processor->microOscillations.azimuthOffset = c.azimuthOffset;
    processor->microOscillations.elevationOffset = c.elevationOffset;
    // setValue takes normalised values, which is how the cases reach angles outside the plain
    // range.
    param ("F8").setValue (c.azimuthNormalised);
    param ("F7").setValue (c.elevationNormalised);
    setPlain ("F9", c.distance);

    const auto p = processor->getSourcePosition();
    EXPECT_DOUBLE_EQ (p.azimuth, c.expectedAzimuth) << c.what;
    EXPECT_DOUBLE_EQ (p.elevation, c.expectedElevation) << c.what;
    EXPECT_DOUBLE_EQ (p.distance, c.expectedDistance) << c.what;
}

INSTANTIATE_TEST_SUITE_P (Cases, SourcePositionCases, ::testing::Values (
    PositionCase { "right", false, 0, 0, 0.75f, 0.5f, 0.3f, 1.5707963705062866, 0.0, 0.30000001192092896 },
    PositionCase { "left", false, 0, 0, 0.25f, 0.5f, 0.3f, -1.5707963705062866, 0.0, 0.30000001192092896 },
    PositionCase { "behind", false, 0, 0, 1.0f, 0.5f, 0.3f, 3.1415927410125732, 0.0, 0.30000001192092896 },
    // 10 + 1 = 11 degrees at 89 + 1.5 = 90.5: folds to 89.5, azimuth 191 wraps to -169.
    PositionCase { "over the pole", true, 1.0, 1.5, (10.0f + 180.0f) / 360.0f, (89.0f + 90.0f) / 180.0f, 1.0f,
                   -2.9496065179506936, 1.562069724003474, 1.0 },
    // -89.5 - 1.5 = -91 folds to -89 and turns the source round.
    PositionCase { "under the pole", true, 0.0, -1.5, 0.5f, (90.0f - 89.5f) / 180.0f, 1.0f,
                   radians (180.0), radians (-89.0), 1.0 },
    PositionCase { "behind, oscillating", true, 0.0, 0.0, 1.0f, 0.5f, 1.0f, radians (180.0), 0.0, 1.0 },
    // Hosts may store values outside the range; without oscillation nothing folds or wraps.
    PositionCase { "unclamped", false, 0.0, 0.0, 1.5f, -0.5f, 1.0f, radians (360.0), radians (-180.0), 1.0 }));
