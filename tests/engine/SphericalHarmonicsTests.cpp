/*
 * Checks SphericalHarmonics, which turns an azimuth and elevation in radians into nine
 * second-order ambisonic gains, against the channel formulas written out by hand, and checks
 * DoubleVector's allocation, resize, copy and element-wise product. closedFormGains gives the
 * expected value of each ACN/SN3D channel and expectGains compares all nine with a tolerance
 * suited to float results. The direction tests cover fixed points, one instance reused across
 * related directions so state kept between calls is exercised, the initial state, elevations past
 * the pole, NaN input and the poles.
 */
#include <array>
#include <cmath>
#include <limits>
#include <new>

#include <gtest/gtest.h>

#include "engine/SphericalHarmonics.h"

namespace
{
    constexpr double pi = 3.14159265358979323846;

    // The AmbiX gains written out per channel (ACN, SN3D, no Condon-Shortley phase), with the
    // azimuth positive to the right, so they enter with a minus sign in the sine terms.
    std::array<double, 9> closedFormGains (double a, double e)
    {
        // r3 = sqrt(3) / 2, about 0.866, scales the four second-order channels 4, 5, 7 and 8.
        const auto r3 = std::sqrt (3.0) / 2.0;
        const auto ce = std::cos (e), se = std::sin (e);
        // Worked case: a = pi / 2 (right), e = 0 gives channel 1 = -1, channel 6 = (0 - 1) / 2 =
        // -0.5 and channel 8 = r3 * cos(pi) = -0.866, the values listed for "right" in
        // KnownDirections.
        return { 1.0,
                 -ce * std::sin (a),
                 se,
                 ce * std::cos (a),
                 -r3 * ce * ce * std::sin (2 * a),
                 -r3 * std::sin (2 * e) * std::sin (a),
                 (3 * se * se - 1) / 2,
                 r3 * std::sin (2 * e) * std::cos (a),
                 r3 * ce * ce * std::cos (2 * a) };
    }

    // getGain returns float, and rounding a gain near 1 to float can err by about 6e-8, so 2e-7
    // leaves room for that plus the engine's own arithmetic.
    void expectGains (const SphericalHarmonics& sh, double a, double e, const char* what)
    {
        const auto expected = closedFormGains (a, e);

        for (int n = 0; n < 9; ++n)
            EXPECT_NEAR (sh.getGain (n), expected[(size_t) n], 2e-7) << what << ", channel " << n;
    }
}

TEST (SphericalHarmonics, GainsBeforeTheFirstDirectionAreZero)
{
    SphericalHarmonics sh;

    // A fresh instance reports zero on every channel before any direction is set.
    for (int n = 0; n < 9; ++n)
        EXPECT_EQ (sh.getGain (n), 0.0f);

    // Channels outside 0 to 8 also read as zero.
    EXPECT_EQ (sh.getGain (-1), 0.0f);
    EXPECT_EQ (sh.getGain (9), 0.0f);
}

TEST (SphericalHarmonics, KnownDirections)
{
    struct Case
    {
        double azimuth, elevation;
        std::array<float, 9> gains;
    };

    // sqrt(3) / 2 in single precision.
    const auto r3 = 0.8660254f;
    // Gains are in ACN order W, Y, Z, X, then the second order; straight ahead only W, X, channel
    // 6 = -0.5 and channel 8 = r3 are non-zero.
    const Case cases[] = {
        { 0.0, 0.0, { 1, 0, 0, 1, 0, 0, -0.5f, 0, r3 } },
        { pi / 2, 0.0, { 1, -1, 0, 0, 0, 0, -0.5f, 0, -r3 } },      // right
        { -pi / 2, 0.0, { 1, 1, 0, 0, 0, 0, -0.5f, 0, -r3 } },      // left
        { pi, 0.0, { 1, 0, 0, -1, 0, 0, -0.5f, 0, r3 } },           // behind
        { 0.0, pi / 2, { 1, 0, 1, 0, 0, 0, 1, 0, 0 } },             // above
        { 0.0, -pi / 2, { 1, 0, -1, 0, 0, 0, 1, 0, 0 } },           // below
    };

    for (const auto& c : cases)
    {
        SphericalHarmonics sh;
        sh.setDirection (c.azimuth, c.elevation);

        for (int n = 0; n < 9; ++n)
            EXPECT_NEAR (sh.getGain (n), c.gains[(size_t) n], 1e-6)
                << "direction (" << c.azimuth << ", " << c.elevation << "), channel " << n;
    }
}

TEST (SphericalHarmonics, MatchesClosedFormOverASequenceOfDirections)
{
    // One instance walks directions that share an elevation, an azimuth, or neither, so a
    // stale inner table would show up as a wrong gain.
    const double directions[][2] = {
        { 0.3, 0.2 }, { 0.3, 0.2 }, { -1.1, 0.2 }, { -1.1, -0.7 }, { 2.5, -0.7 }, { 2.5, 1.3 },
        { 0.25f, 0.5f }, { 0.25f, 0.5f }, { -3.0, 0.0 }, { 0.0, -1.5 },
    };

    // One instance for the whole walk, so each call follows on from the previous direction's
    // state.
    SphericalHarmonics sh;

    for (const auto& d : directions)
    {
        sh.setDirection (d[0], d[1]);
        expectGains (sh, d[0], d[1], "sequence");
    }
}

TEST (SphericalHarmonics, FirstDirectionIsComputedEvenWhenItMatchesTheInitialCacheKey)
{
    // The cache starts at (0.1, 0.1) in single precision; that direction still needs its gains.
    SphericalHarmonics sh;
    // The float literals widen to exactly the initial key, so this first call is the one a cache
    // hit would wrongly skip; a non-zero W afterwards shows it was computed.
    sh.setDirection (0.1f, 0.1f);
    expectGains (sh, 0.1f, 0.1f, "initial key");
    EXPECT_NE (sh.getGain (0), 0.0f);
}

TEST (SphericalHarmonics, ElevationsMirroredAboutThePoleAreDistinguished)
{
    // 60 and 120 degrees have the same sine; the second is the same point as azimuth + 180
    // at 60 degrees, so the horizontal components flip.
    SphericalHarmonics sh;
    const auto a = 0.4;
    sh.setDirection (a, pi / 3);
    expectGains (sh, a, pi / 3, "60 degrees");

    sh.setDirection (a, 2 * pi / 3);
    expectGains (sh, a, 2 * pi / 3, "120 degrees");
    // Elevation 120 degrees at azimuth a is the point at 60 degrees and azimuth a + pi, so the
    // same gains must pass both comparisons.
    expectGains (sh, a + pi, pi / 3, "the same point seen from the other side");
}

TEST (SphericalHarmonics, NanDirectionGivesNanGainsAndRecovers)
{
    SphericalHarmonics sh;
    const auto nan = std::numeric_limits<double>::quiet_NaN();

    // A NaN azimuth only spoils channels with an azimuth term: W stays 1 and Z (sine of elevation)
    // stays finite, while Y and X become NaN.
    sh.setDirection (nan, 0.0);
    EXPECT_EQ (sh.getGain (0), 1.0f);
    EXPECT_TRUE (std::isnan (sh.getGain (1)));
    EXPECT_TRUE (std::isnan (sh.getGain (3)));
    EXPECT_FALSE (std::isnan (sh.getGain (2)));

    // A NaN elevation reaches Z as well.
    sh.setDirection (0.0, nan);
    EXPECT_TRUE (std::isnan (sh.getGain (2)));

    // A valid direction afterwards must give correct gains, so no NaN may linger in any kept
    // state.
    sh.setDirection (0.5, 0.25);
    expectGains (sh, 0.5, 0.25, "after NaN");
}

TEST (SphericalHarmonics, PolarDirectionLeavesHorizontalChannelsNearZero)
{
    SphericalHarmonics sh;
    // At the pole cos(pi / 2) and sin(pi) are about 1e-16 in double, so every channel with a
    // cosine-of-elevation or sin(2e) factor stays below 1e-15 whatever the azimuth.
    sh.setDirection (0.7, pi / 2);

    for (int n : { 1, 3, 4, 5, 7, 8 })
        EXPECT_LT (std::abs (sh.getGain (n)), 1e-15f) << "channel " << n;
}

//==============================================================================
TEST (DoubleVector, AllocationLimits)
{
    DoubleVector v;
    // A zero-length allocation is allowed and leaves the size at 0.
    v.allocate (0);
    EXPECT_EQ (v.size(), 0u);

    // 2^61 doubles is 2^64 bytes, past the 64-bit size range; one fewer fits the type but no heap;
    // both must throw bad_alloc and leave the size at 0.
    EXPECT_THROW (v.allocate (std::uint64_t (1) << 61), std::bad_alloc);
    EXPECT_THROW (v.allocate ((std::uint64_t (1) << 61) - 1), std::bad_alloc);   // no heap is that large
    EXPECT_EQ (v.size(), 0u);
}

TEST (DoubleVector, ResizeKeepsContentsOnlyWhenTheCountIsUnchanged)
{
    DoubleVector v;
    v.resize (4);
    v.fill (2.5);
    // Resizing to the same count keeps the filled values; a different count is only checked for
    // its new size.
    v.resize (4);

    for (std::uint64_t i = 0; i < 4; ++i)
        EXPECT_EQ (v[i], 2.5);

    v.resize (3);
    EXPECT_EQ (v.size(), 3u);
}

TEST (DoubleVector, AssignmentCopiesAndProductMultipliesElementWise)
{
    DoubleVector p, q, r;
    p.resize (3);
    q.resize (3);
    r.resize (3);

    for (std::uint64_t i = 0; i < 3; ++i)
    {
        p[i] = double (i + 1);
        q[i] = -2.0;
        r[i] = 0.5 * double (i);
    }

    DoubleVector copy;
    // The copy must be independent: writing p[0] afterwards leaves copy[0] at 1.
    copy = p;
    p[0] = 99.0;
    ASSERT_EQ (copy.size(), 3u);
    EXPECT_EQ (copy[0], 1.0);
    EXPECT_EQ (copy[2], 3.0);

    DoubleVector product;
    product.resize (3);
    // Element-wise product of three vectors: {1, 2, 3} * {-2, -2, -2} * {0, 0.5, 1} = {0, -2, -6}.
    product.setToProductOf (copy, q, r);
    EXPECT_EQ (product[0], 0.0);
    EXPECT_EQ (product[1], -2.0);
    EXPECT_EQ (product[2], -6.0);
}
