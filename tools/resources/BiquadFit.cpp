/*
 * Builds, evaluates and fits second-order shelving filters. lowShelf and highShelf turn a
 * frequency, Q and gain into cookbook coefficients through normalised, and response evaluates a
 * section on the unit circle. fitShelfPair hands evaluate to minimise as a cost and runs it twice,
 * first with wide and then with narrow starting steps. Each evaluation clamps the six-value shape,
 * builds both shelves, takes the dB residual against the target, uses its mean as the broadband
 * gain and scores what is left. At the end that gain is folded into the first section's numerator.
 */
#include "BiquadFit.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include "ModelParameters.h"

std::complex<double> Biquad::response (double frequency, double sampleRate) const
{
    // With z1 = e^-jw and z2 = e^-2jw this is H(e^jw) with a0 taken as 1, so its magnitude and
    // argument are the section's gain and phase at that frequency.
    const auto w = 2.0 * models::pi * frequency / sampleRate;
    const std::complex<double> z1 = std::polar (1.0, -w), z2 = std::polar (1.0, -2.0 * w);
    return (b0 + b1 * z1 + b2 * z2) / (1.0 + a1 * z1 + a2 * z2);
}

bool Biquad::isStable() const noexcept
{
    // The stability triangle: with a2 = 0.5, for example, a1 must lie strictly between -1.5 and
    // 1.5.
    return std::abs (a2) < 1.0 && std::abs (a1) < 1.0 + a2;
}

namespace
{
    Biquad normalised (double b0, double b1, double b2, double a0, double a1, double a2)
    {
        // Dividing every coefficient by a0 is what lets the struct leave a0 out, so a0 must be
        // non-zero.
        return { b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0 };
    }
}

Biquad Biquad::lowShelf (double sampleRate, double frequency, double q, double gainDb)
{
    // a is the square root of the linear gain: 6 dB gives a of about 1.41 and a squared of about
    // 2.
    const auto a = std::pow (10.0, gainDb / 40.0);
    const auto w0 = 2.0 * models::pi * frequency / sampleRate;
    const auto cw = std::cos (w0), alpha = std::sin (w0) / (2.0 * q), k = 2.0 * std::sqrt (a) * alpha;

    // At DC the numerator sum is 4a²(1 - cw) and the denominator sum is 4(1 - cw), so the DC gain
    // is a², i.e. gainDb.
    return normalised (a * ((a + 1) - (a - 1) * cw + k),
                       2 * a * ((a - 1) - (a + 1) * cw),
                       a * ((a + 1) - (a - 1) * cw - k),
                       (a + 1) + (a - 1) * cw + k,
                       -2 * ((a - 1) + (a + 1) * cw),
                       (a + 1) + (a - 1) * cw - k);
}

Biquad Biquad::highShelf (double sampleRate, double frequency, double q, double gainDb)
{
    const auto a = std::pow (10.0, gainDb / 40.0);
    const auto w0 = 2.0 * models::pi * frequency / sampleRate;
    const auto cw = std::cos (w0), alpha = std::sin (w0) / (2.0 * q), k = 2.0 * std::sqrt (a) * alpha;

    // Mirrors the low shelf with the sign of cw flipped, so the same cancellation puts the gain a²
    // at Nyquist instead of DC.
    return normalised (a * ((a + 1) + (a - 1) * cw + k),
                       -2 * a * ((a - 1) + (a + 1) * cw),
                       a * ((a + 1) + (a - 1) * cw - k),
                       (a + 1) - (a - 1) * cw + k,
                       2 * ((a - 1) - (a + 1) * cw),
                       (a + 1) - (a - 1) * cw - k);
}

std::array<double, 6> ShelfPairFit::defaultShape()
{
    // Low shelf at 500 Hz and high shelf at 3000 Hz, both with Q 0.7 and 0 dB, stored as log2 so
    // that simplex steps act as ratios.
    return { std::log2 (500.0), std::log2 (0.7), 0.0, std::log2 (3000.0), std::log2 (0.7), 0.0 };
}

namespace
{
    using Shape = std::array<double, 6>;

    // sections come from the clamped shape, gainDb is the mean dB residual, and maxError is the
    // largest residual left once that mean is removed.
    struct Evaluation
    {
        std::array<Biquad, 2> sections;
        double gainDb = 0.0, cost = 0.0, maxError = 0.0;
    };

    // Keeps the shelves in a range where the cookbook formulae stay well conditioned.
    Shape clampShape (Shape s, double sampleRate)
    {
        // At 48 kHz the ceiling is 21.6 kHz. A log2 Q in [-2, 1.5] allows Q from 0.25 to about
        // 2.83.
        const auto lowest = std::log2 (20.0), highest = std::log2 (0.45 * sampleRate);
        s[0] = std::clamp (s[0], lowest, highest);
        s[3] = std::clamp (s[3], lowest, highest);
        s[1] = std::clamp (s[1], -2.0, 1.5);
        s[4] = std::clamp (s[4], -2.0, 1.5);
        s[2] = std::clamp (s[2], -40.0, 40.0);
        s[5] = std::clamp (s[5], -40.0, 40.0);
        return s;
    }

    Evaluation evaluate (const Shape& raw,
                         const std::vector<double>& frequencies,
                         const std::vector<double>& targetDb,
                         double sampleRate)
    {
        // Filters are built from the clamped copy, while raw is kept for the out-of-range penalty
        // below.
        const auto s = clampShape (raw, sampleRate);
        Evaluation e;
        e.sections[0] = Biquad::lowShelf (sampleRate, std::exp2 (s[0]), std::exp2 (s[1]), s[2]);
        e.sections[1] = Biquad::highShelf (sampleRate, std::exp2 (s[3]), std::exp2 (s[4]), s[5]);

        std::vector<double> residual (frequencies.size());
        double mean = 0.0;

        for (size_t i = 0; i < frequencies.size(); ++i)
        {
            const auto h = e.sections[0].response (frequencies[i], sampleRate) * e.sections[1].response (frequencies[i], sampleRate);
            // The 1e-12 floor caps a null at -240 dB, so a zero magnitude never reaches log10 (0).
            residual[i] = targetDb[i] - 20.0 * std::log10 (std::max (std::abs (h), 1.0e-12));
            mean += residual[i];
        }

        // The mean is the constant offset that minimises the squared error, so the gain needs no
        // simplex axis. An empty frequency list makes this 0/0.
        e.gainDb = mean / double (frequencies.size());

        for (auto r : residual)
        {
            // Cost and maxError measure only the curve's shape, after the broadband offset is
            // removed.
            const auto error = r - e.gainDb;
            e.cost += error * error;
            e.maxError = std::max (e.maxError, std::abs (error));
        }

        // A penalty for leaving the allowed range keeps the simplex inside it.
        for (size_t i = 0; i < raw.size(); ++i)
            e.cost += 100.0 * (raw[i] - s[i]) * (raw[i] - s[i]);

        return e;
    }

    /** Plain Nelder-Mead (J. A. Nelder and R. Mead, The Computer Journal 7(4), 1965). */
    Shape minimise (const std::function<double (const Shape&)>& cost, Shape start, const Shape& steps, int maxEvaluations)
    {
        // Six dimensions, so the simplex has seven vertices.
        constexpr int n = 6;
        std::array<Shape, n + 1> points;
        std::array<double, n + 1> values;

        // Vertex 0 is the start, and vertex i moves coordinate i - 1 by steps[i - 1].
        for (int i = 0; i <= n; ++i)
        {
            points[(size_t) i] = start;

            if (i > 0)
                points[(size_t) i][(size_t) i - 1] += steps[(size_t) i - 1];

            values[(size_t) i] = cost (points[(size_t) i]);
        }

        int evaluations = n + 1;

        while (evaluations < maxEvaluations)
        {
            std::array<int, n + 1> order;
            for (int i = 0; i <= n; ++i)
                order[(size_t) i] = i;
            // Vertices are re-sorted by cost on every pass. Only the index order changes; points
            // stay in place.
            std::sort (order.begin(), order.end(), [&] (int a, int b) { return values[(size_t) a] < values[(size_t) b]; });

            const auto best = (size_t) order[0], worst = (size_t) order[n], secondWorst = (size_t) order[n - 1];

            // Stops when the spread of costs falls below 1e-9 times (1 + best cost).
            if (values[worst] - values[best] < 1.0e-9 * (1.0 + values[best]))
                break;

            // The centroid of every vertex except the worst.
            Shape centroid {};
            for (int k = 0; k < n; ++k)
                for (size_t d = 0; d < (size_t) n; ++d)
                    centroid[d] += points[(size_t) order[(size_t) k]][d] / n;

            // A line through the centroid (t = 0) and the worst vertex (t = 1): -1 reflects, -2
            // expands, -0.5 and 0.5 contract outside and inside.
            auto along = [&] (double t)
            {
                Shape p;
                for (size_t d = 0; d < (size_t) n; ++d)
                    p[d] = centroid[d] + t * (points[worst][d] - centroid[d]);
                return p;
            };

            const auto reflected = along (-1.0);
            const auto reflectedValue = cost (reflected);
            ++evaluations;

            // A reflection that beats the best vertex earns a trial expansion, and whichever of
            // the two is lower replaces the worst.
            if (reflectedValue < values[best])
            {
                const auto expanded = along (-2.0);
                const auto expandedValue = cost (expanded);
                ++evaluations;

                if (expandedValue < reflectedValue)
                    points[worst] = expanded, values[worst] = expandedValue;
                else
                    points[worst] = reflected, values[worst] = reflectedValue;
            }
            else if (reflectedValue < values[secondWorst])
            {
                points[worst] = reflected, values[worst] = reflectedValue;
            }
            else
            {
                // Contracts outside when the reflection at least beat the worst vertex, otherwise
                // inside.
                const auto contracted = reflectedValue < values[worst] ? along (-0.5) : along (0.5);
                const auto contractedValue = cost (contracted);
                ++evaluations;

                if (contractedValue < std::min (reflectedValue, values[worst]))
                {
                    points[worst] = contracted, values[worst] = contractedValue;
                }
                else
                {
                    // Shrinks every other vertex halfway towards the best. The budget is checked
                    // only at the top of the loop, so one pass can overrun maxEvaluations by up to
                    // n + 1.
                    for (int k = 1; k <= n; ++k)
                    {
                        auto& p = points[(size_t) order[(size_t) k]];
                        for (size_t d = 0; d < (size_t) n; ++d)
                            p[d] = points[best][d] + 0.5 * (p[d] - points[best][d]);
                        values[(size_t) order[(size_t) k]] = cost (p);
                    }

                    evaluations += n;
                }
            }
        }

        // The returned point may lie outside the clamp range, which is why the caller clamps it
        // for fit.shape.
        return points[(size_t) (std::min_element (values.begin(), values.end()) - values.begin())];
    }
}

ShelfPairFit fitShelfPair (const std::vector<double>& frequencies,
                           const std::vector<double>& targetDb,
                           double sampleRate,
                           const std::array<double, 6>& startShape)
{
    // Captures the vectors by reference, so they must outlive both minimise calls.
    auto cost = [&] (const Shape& s) { return evaluate (s, frequencies, targetDb, sampleRate).cost; };

    // Restarts from the best point with a fresh simplex escape the simplex's early collapse.
    auto best = startShape;
    // Steps are in octaves for frequency and Q and in dB for gains.
    const Shape wide { 1.0, 0.5, 4.0, 1.0, 0.5, 4.0 }, narrow { 0.3, 0.2, 1.0, 0.3, 0.2, 1.0 };
    best = minimise (cost, best, wide, 600);
    best = minimise (cost, best, narrow, 400);

    // Re-evaluating gives the sections, built from the clamped shape, so they agree with
    // fit.shape.
    const auto e = evaluate (best, frequencies, targetDb, sampleRate);

    ShelfPairFit fit;
    fit.shape = clampShape (best, sampleRate);
    fit.sections = e.sections;
    fit.broadbandGainDb = e.gainDb;
    fit.maxErrorDb = e.maxError;

    // Scaling only the numerator leaves the poles and so isStable unchanged; -6 dB gives g of
    // about 0.501.
    const auto g = std::pow (10.0, e.gainDb / 20.0);
    fit.sections[0].b0 *= g;
    fit.sections[0].b1 *= g;
    fit.sections[0].b2 *= g;
    return fit;
}
