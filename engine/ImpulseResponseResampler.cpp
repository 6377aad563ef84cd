#include "ImpulseResponseResampler.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace
{
    constexpr double pi = 3.14159265358979323846;

    /** The modified Bessel function of the first kind, order 0, by its power series. */
    double besselI0 (double x)
    {
        double sum = 1.0, term = 1.0;
        const auto halfX = 0.5 * x;

        for (int k = 1; k < 64 && term > 1.0e-12 * sum; ++k)
        {
            term *= (halfX / k) * (halfX / k);
            sum += term;
        }

        return sum;
    }

    // Polyphase tables beyond this many phases cost more memory than they save time.
    constexpr long maxPhases = 4096;
}

ImpulseResponseResampler::ImpulseResponseResampler (double fromRate, double toRate)
    : ratio (toRate / fromRate),
      cutoff (passband * std::min (1.0, toRate / fromRate)),
      halfWidth (zeroCrossings / cutoff),
      outputGain (fromRate / toRate)
{
    const auto from = std::lround (fromRate), to = std::lround (toRate);

    if ((double) from != fromRate || (double) to != toRate || from <= 0 || to <= 0)
        return;

    const auto divisor = std::gcd (from, to);
    const auto p = to / divisor, q = from / divisor;

    if (p > maxPhases)
        return;

    phases = (int) p;
    step = (int) q;
    firstTap = -(int) std::floor (halfWidth);
    taps = 2 * (int) std::floor (halfWidth) + 2;
    table.resize ((size_t) phases * (size_t) taps);

    for (int phase = 0; phase < phases; ++phase)
    {
        const auto frac = (double) phase / phases;

        for (int k = 0; k < taps; ++k)
            table[(size_t) phase * (size_t) taps + (size_t) k] = (float) (kernel (frac - (firstTap + k)) * outputGain);
    }
}

double ImpulseResponseResampler::kernel (double t) const noexcept
{
    // t: distance from the output instant to an input sample, in input samples.
    if (std::abs (t) >= halfWidth)
        return 0.0;

    const auto x = cutoff * t;
    const auto sinc = x == 0.0 ? 1.0 : std::sin (pi * x) / (pi * x);
    const auto r = t / halfWidth;
    const auto window = besselI0 (kaiserBeta * std::sqrt (1.0 - r * r)) / besselI0 (kaiserBeta);
    return cutoff * sinc * window;
}

int ImpulseResponseResampler::getOutputLength (int inputLength) const noexcept
{
    return (int) std::ceil ((double) inputLength * ratio);
}

bool ImpulseResponseResampler::process (const float* input, int inputLength, float* output,
                                        const std::atomic<bool>* stop) const noexcept
{
    const auto outputLength = getOutputLength (inputLength);

    for (int j = 0; j < outputLength; ++j)
    {
        // A few milliseconds of work between looks, even where each output evaluates its kernel.
        if (stop != nullptr && (j & 255) == 0 && stop->load (std::memory_order_relaxed))
            return false;

        double sum = 0.0;

        if (phases > 0)
        {
            // Output j sits at input position (j * step) / phases = base + phase / phases.
            const auto position = (long) j * step;
            const auto base = (int) (position / phases);
            const auto phase = (int) (position % phases);
            const auto* coefficients = table.data() + (size_t) phase * (size_t) taps;

            const auto first = std::max (0, base + firstTap);
            const auto last = std::min (inputLength - 1, base + firstTap + taps - 1);

            // Four running sums instead of one: a single chain of additions waits for each
            // addition in turn, and a set's resampling is most of its opening time.
            const auto* c = coefficients + (first - base - firstTap);
            const auto* x = input + first;
            const auto count = last - first + 1;
            double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
            int n = 0;

            for (; n + 4 <= count; n += 4)
            {
                s0 += (double) c[n] * (double) x[n];
                s1 += (double) c[n + 1] * (double) x[n + 1];
                s2 += (double) c[n + 2] * (double) x[n + 2];
                s3 += (double) c[n + 3] * (double) x[n + 3];
            }

            for (; n < count; ++n)
                s0 += (double) c[n] * (double) x[n];

            sum = (s0 + s1) + (s2 + s3);
        }
        else
        {
            const auto x = (double) j / ratio;
            const auto first = std::max (0, (int) std::ceil (x - halfWidth));
            const auto last = std::min (inputLength - 1, (int) std::floor (x + halfWidth));

            for (int n = first; n <= last; ++n)
                sum += kernel (x - n) * outputGain * (double) input[n];
        }

        output[j] = (float) sum;
    }

    return true;
}
