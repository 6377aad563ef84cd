#include <cmath>
#include <complex>

#include <gtest/gtest.h>

#include "BiquadFit.h"
#include "HeadModels.h"
#include "ModelParameters.h"
#include "RigidSphere.h"

namespace
{
    // The series written out with the standard library's spherical Bessel functions (time
    // factor exp (-i w t)), usable where their values do not overflow.
    std::complex<double> directSeries (double a, double c, double f, double r, double cosTheta)
    {
        const auto k = 2.0 * models::pi * f / c, ka = k * a, kr = k * r;
        auto h = [] (unsigned n, double x) { return std::complex<double> (std::sph_bessel (n, x), std::sph_neumann (n, x)); };
        auto dh = [&] (unsigned n, double x) { return n == 0 ? -h (1, x) : h (n - 1, x) - double (n + 1) / x * h (n, x); };

        std::complex<double> sum;
        for (unsigned m = 0; m < 100; ++m)
            sum += double (2 * m + 1) * std::legendre (m, cosTheta) * h (m, kr) / dh (m, ka);

        return std::conj (-(r / a) / ka * std::exp (std::complex<double> (0.0, -kr)) * sum);
    }
}

TEST (RigidSphere, MatchesTheSeriesWrittenWithLibraryBesselFunctions)
{
    const RigidSphere sphere (0.0915, 343.0);

    for (double f : { 200.0, 1000.0, 5000.0, 15000.0 })
        for (double r : { 1.95, 0.3 })
            for (double cosTheta : { 1.0, 0.3, -0.5, -1.0 })
            {
                const auto expected = directSeries (0.0915, 343.0, f, r, cosTheta);
                EXPECT_LT (std::abs (sphere.transfer (f, r, cosTheta) - expected), 1.0e-9 * std::abs (expected))
                    << f << " Hz, " << r << " m, cos " << cosTheta;
            }
}

TEST (RigidSphere, LimitsOfTheModel)
{
    const RigidSphere sphere (models::headRadius, models::speedOfSound);

    // A distant source at low frequency: the sphere is transparent.
    EXPECT_NEAR (std::abs (sphere.transfer (5.0, 100.0, -0.3)), 1.0, 1.0e-3);

    // High frequencies double the pressure facing the source and shadow the far side.
    EXPECT_NEAR (20.0 * std::log10 (std::abs (sphere.transfer (20000.0, 100.0, 1.0))), 6.0, 0.5);
    EXPECT_LT (20.0 * std::log10 (std::abs (sphere.transfer (8000.0, 100.0, -0.87))), -5.0);

    // The ear facing the source hears low frequencies earlier than the centre would, by about
    // 1.5 a / c (G. F. Kuhn, "Model for the interaural time differences in the azimuthal plane",
    // JASA 62(1), 1977).
    const auto f = 300.0;
    const auto lead = std::arg (sphere.transfer (f, 100.0, 1.0)) / (2.0 * models::pi * f);
    EXPECT_NEAR (lead, 1.5 * models::headRadius / models::speedOfSound, 0.1 * models::headRadius / models::speedOfSound);

    // 8.5 mm from the surface the series needs hundreds of terms and must stay finite.
    const auto close = sphere.transfer (100.0, 0.1, 1.0);
    EXPECT_TRUE (std::isfinite (close.real()) && std::isfinite (close.imag()));
    EXPECT_GT (std::abs (close), 10.0);
}

TEST (ShelfPairFit, FitsAKnownShelfPairAndStaysStable)
{
    const auto frequencies = head::ildFitFrequencies();
    const auto low = Biquad::lowShelf (48000.0, 300.0, 0.7, 6.0), high = Biquad::highShelf (48000.0, 4000.0, 0.8, -9.0);

    std::vector<double> target;
    for (auto f : frequencies)
        target.push_back (20.0 * std::log10 (std::abs (low.response (f, 48000.0) * high.response (f, 48000.0))) + 2.0);

    const auto fit = fitShelfPair (frequencies, target, 48000.0, ShelfPairFit::defaultShape());
    EXPECT_LT (fit.maxErrorDb, 0.05);
    EXPECT_TRUE (fit.sections[0].isStable());
    EXPECT_TRUE (fit.sections[1].isStable());
}
