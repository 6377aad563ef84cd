#include <algorithm>
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "engine/ImpulseResponseResampler.h"

namespace
{
    constexpr double pi = 3.14159265358979323846;

    // Three partials well inside the lower rate's passband.
    double signal (double seconds)
    {
        return 0.5 * std::sin (2.0 * pi * 440.0 * seconds)
             + 0.3 * std::sin (2.0 * pi * 3100.0 * seconds + 0.4)
             + 0.2 * std::sin (2.0 * pi * 15000.0 * seconds + 1.3);
    }
}

struct RateCase
{
    double from, to;
};

class ResamplerRates : public ::testing::TestWithParam<RateCase> {};

TEST_P (ResamplerRates, ReconstructsABandLimitedSignalAtTheNewRate)
{
    const auto c = GetParam();
    const int n = 4000;
    std::vector<float> input ((size_t) n);

    for (int i = 0; i < n; ++i)
        input[(size_t) i] = (float) signal (i / c.from);

    const ImpulseResponseResampler resampler (c.from, c.to);
    const auto outN = resampler.getOutputLength (n);
    EXPECT_EQ (outN, (int) std::ceil (n * c.to / c.from));

    std::vector<float> output ((size_t) outN);
    resampler.process (input.data(), n, output.data());

    // Away from the ends, where the kernel runs out of input, the samples are the signal's
    // own at the new instants, scaled by from / to to keep the frequency response.
    double worst = 0.0;
    const auto margin = (int) (0.05 * outN);

    for (int j = margin; j < outN - margin; ++j)
        worst = std::max (worst, std::abs (output[(size_t) j] / (c.from / c.to) - signal (j / c.to)));

    EXPECT_LT (worst, 2.0e-3) << c.from << " -> " << c.to;
}

INSTANTIATE_TEST_SUITE_P (Cases, ResamplerRates, ::testing::Values (
    RateCase { 44100.0, 48000.0 }, RateCase { 48000.0, 44100.0 }, RateCase { 44100.0, 96000.0 },
    RateCase { 96000.0, 44100.0 }, RateCase { 48000.0, 88200.0 },
    RateCase { 44100.0, 47999.5 }));   // no polyphase table: the kernel evaluated per tap

TEST (ImpulseResponseResampler, KeepsAnImpulsesOnsetAndItsLevel)
{
    // A unit impulse stays at time 0 and keeps its (flat) frequency response: its samples at the
    // new rate sum to the same DC gain.
    std::vector<float> impulse (256, 0.0f);
    impulse[64] = 1.0f;

    const ImpulseResponseResampler resampler (44100.0, 96000.0);
    std::vector<float> out ((size_t) resampler.getOutputLength (256));
    resampler.process (impulse.data(), 256, out.data());

    const auto peak = std::max_element (out.begin(), out.end()) - out.begin();
    EXPECT_NEAR ((double) peak, 64.0 * 96000.0 / 44100.0, 1.0);

    double dc = 0.0;
    for (auto x : out)
        dc += x;

    EXPECT_NEAR (dc, 1.0, 1.0e-3);
}
