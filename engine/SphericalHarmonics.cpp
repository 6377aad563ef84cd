/*
 * Builds second-order AmbiX gains as the product of three double tables held in DoubleVector, a
 * malloc-backed array that keeps its storage while its count stays the same. The evaluator's
 * constructor fills the normalisation table once; each evaluate then rebuilds the Legendre table
 * only when the elevation's sine or cosine changes, and the azimuth terms only when the azimuth
 * changes, before multiplying all three element by element in ACN order. SphericalHarmonics keys
 * its own cache on the last direction rounded to float and narrows the nine coefficients to float
 * gains.
 */
#include "SphericalHarmonics.h"

#include <cmath>
#include <cstdlib>
#include <new>

//==============================================================================
DoubleVector::~DoubleVector()
{
    release();
}

// The members start as nullptr and 0 from their initialisers, so the assignment's resize allocates
// fresh storage rather than freeing anything.
DoubleVector::DoubleVector (const DoubleVector& other)
{
    *this = other;
}

DoubleVector& DoubleVector::operator= (const DoubleVector& other)
{
    if (this != &other)
    {
        resize (other.count);

        for (std::uint64_t i = 0; i < count; ++i)
            data[i] = other.data[i];
    }

    return *this;
}

void DoubleVector::allocate (std::uint64_t n)
{
    // Releasing first means a throw below leaves the vector empty, with count 0 and no pointer to
    // stale storage.
    release();

    if (n == 0)
        return;

    // Beyond this the byte count no longer fits in 64 bits.
    constexpr std::uint64_t maxElements = (std::uint64_t (1) << 61) - 1;

    if (n > maxElements)
        throw std::bad_alloc();

    auto* storage = static_cast<double*> (std::malloc (static_cast<size_t> (n * sizeof (double))));

    if (storage == nullptr)
        throw std::bad_alloc();

    data = storage;
    count = n;
}

void DoubleVector::resize (std::uint64_t n)
{
    // After a reallocation the contents are undefined, so every caller here either fills or
    // overwrites each element afterwards.
    if (n != count)
        allocate (n);
}

void DoubleVector::fill (double value) noexcept
{
    for (std::uint64_t i = 0; i < count; ++i)
        data[i] = value;
}

void DoubleVector::setToProductOf (const DoubleVector& p, const DoubleVector& q, const DoubleVector& r) noexcept
{
    jassert (p.count == count && q.count == count && r.count == count);

    for (std::uint64_t i = 0; i < count; ++i)
        data[i] = p.data[i] * q.data[i] * r.data[i];
}

void DoubleVector::release() noexcept
{
    // std::free ignores nullptr, so releasing an empty vector, or releasing twice, does nothing.
    std::free (data);
    data = nullptr;
    count = 0;
}

//==============================================================================
namespace
{
    constexpr int ambisonicOrder = 2;

    int numCoefficients (int order) noexcept { return (order + 1) * (order + 1); }
    int acnIndex (int degree, int m) noexcept { return degree * degree + degree + m; }
}

SphericalHarmonicsEvaluator::SphericalHarmonicsEvaluator()
{
    // The tables start at elevation 0 and azimuth 0, but the coefficients stay zero until the
    // first evaluate.
    computeNormalisation();
    computeLegendreTable (ambisonicOrder, 0.0, 1.0);
    computeAzimuthTerms (ambisonicOrder, 0.0);
    coefficients.resize (static_cast<std::uint64_t> (numCoefficients (ambisonicOrder)));
    coefficients.fill (0.0);
    order = ambisonicOrder;
}

void SphericalHarmonicsEvaluator::evaluate (double azimuth, double elevation)
{
    const auto x = std::sin (elevation);
    const auto y = std::cos (elevation);

    computeLegendreTable (order, x, y);
    computeAzimuthTerms (order, azimuth);

    // Sizing to the azimuth terms (9 at order 2) keeps all four counts equal for the product.
    coefficients.resize (azimuthTerms.size());
    coefficients.setToProductOf (normalisation, legendreTable, azimuthTerms);
}

// SN3D factors sqrt ((2 - delta_m0) (l - |m|)! / (l + |m|)!) carrying (-1)^m, which cancels the
// Condon-Shortley phase of the Legendre table below.
void SphericalHarmonicsEvaluator::computeNormalisation()
{
    // The factors depend only on the fixed order, so they are computed once per evaluator.
    if (normalisationOrder == ambisonicOrder)
        return;

    normalisation.resize (static_cast<std::uint64_t> (numCoefficients (ambisonicOrder)));
    normalisation.fill (0.0);
    normalisation[0] = 1.0;

    for (int l = 1; l <= ambisonicOrder; ++l)
    {
        const auto z = static_cast<std::uint64_t> (acnIndex (l, 0));
        normalisation[z] = 1.0;
        // For l = 1, z = 2 and entries 1 and 3 become -sqrt(2)/sqrt(2) = -1. For l = 2, z = 6 and
        // entry 7 is -sqrt(2)/sqrt(6) ≈ -0.577, so entry 8 is 0.577/sqrt(4) ≈ 0.289, the SN3D
        // value sqrt(1/12).
        normalisation[z + 1] = (-std::sqrt (2.0) * normalisation[z]) / std::sqrt (double (l * (l + 1)));
        normalisation[z - 1] = normalisation[z + 1];

        for (int m = 2; m <= l; ++m)
        {
            const auto um = static_cast<std::uint64_t> (m);
            normalisation[z + um] = -normalisation[z + um - 1] / std::sqrt (double ((l - m + 1) * (l + m)));
            normalisation[z - um] = normalisation[z + um];
        }
    }

    normalisationOrder = ambisonicOrder;
}

// Associated Legendre values P(l, m) of x = sin (elevation), y = cos (elevation), with the
// Condon-Shortley phase, by the standard upward recurrences.
void SphericalHarmonicsEvaluator::computeLegendreTable (int tableOrder, double x, double y)
{
    // The cosine is part of the key: elevations mirrored about a pole share the sine but not
    // the sign of the cosine, and the odd-m values differ between them.
    if (tableOrder == legendreOrder && x == legendreArgument && y == legendreCosine)
        return;

    legendreTable.resize (static_cast<std::uint64_t> (numCoefficients (tableOrder)));
    legendreTable.fill (0.0);

    auto p = [this] (int l, int m) -> double& { return legendreTable[static_cast<std::uint64_t> (acnIndex (l, m))]; };

    p (0, 0) = 1.0;

    for (int l = 1; l <= tableOrder; ++l)
    {
        // At elevation 0 (x = 0, y = 1) this gives P(1,1) = -1 and P(1,0) = 0.
        p (l, l) = -(2 * l - 1) * y * p (l - 1, l - 1);
        p (l, l - 1) = (2 * l - 1) * x * p (l - 1, l - 1);
    }

    for (int l = 2; l <= tableOrder; ++l)
        for (int m = 0; m <= l - 2; ++m)
            p (l, m) = ((2 * l - 1) * x * p (l - 1, m) - (l + m - 1) * p (l - 2, m)) / (l - m);

    // Negative m reuses the positive-m value, because the cosine-versus-sine split belongs to the
    // azimuth terms.
    for (int l = 1; l <= tableOrder; ++l)
        for (int m = 1; m <= l; ++m)
            p (l, -m) = p (l, m);

    legendreArgument = x;
    legendreCosine = y;
    legendreOrder = tableOrder;
}

// cos (m A) for m >= 0 and -sin (|m| A) for m < 0: the minus sign turns the system's azimuth
// (positive to the right) into the mathematical one (positive to the left).
void SphericalHarmonicsEvaluator::computeAzimuthTerms (int termsOrder, double azimuth)
{
    if (termsOrder == azimuthOrder && azimuth == azimuthArgument)
        return;

    double cs[ambisonicOrder + 1] = {};
    double sn[ambisonicOrder + 1] = {};
    jassert (termsOrder <= ambisonicOrder);

    cs[0] = 1.0;
    sn[0] = 0.0;
    // The Chebyshev recurrences are linear, so starting with the negated sine gives sn[k] =
    // -sin(kA) for every k. At A = π/2, cs = {1, 0, -1} and sn = {0, -1, 0}.
    sn[1] = -std::sin (azimuth);
    cs[1] = std::cos (azimuth);

    for (int k = 2; k <= termsOrder; ++k)
    {
        cs[k] = 2.0 * cs[1] * cs[k - 1] - cs[k - 2];
        sn[k] = 2.0 * cs[1] * sn[k - 1] - sn[k - 2];
    }

    const auto n = numCoefficients (termsOrder);
    azimuthTerms.resize (static_cast<std::uint64_t> (n));

    for (int index = 0; index < n; ++index)
    {
        int l = 0;

        // This finds the degree l with l² <= index < (l+1)², for example index 5 gives l = 2 and m
        // = -1, which takes sn[1].
        while ((l + 1) * (l + 1) <= index)
            ++l;

        const auto m = index - l * (l + 1);
        azimuthTerms[static_cast<std::uint64_t> (index)] = m >= 0 ? cs[m] : sn[-m];
    }

    azimuthArgument = azimuth;
    azimuthOrder = termsOrder;
}

//==============================================================================
SphericalHarmonics::SphericalHarmonics()
{
    gains.resize (numChannels);
    gains.fill (0.0f);
}

void SphericalHarmonics::setDirection (double azimuth, double elevation)
{
    // The comparison is against float-rounded keys, so an angle that is not exactly a float never
    // matches and is recomputed on each call. hasComputed stops the placeholder keys of 0.1 from
    // matching before the first computation.
    if (hasComputed
        && azimuth == static_cast<double> (cachedAzimuth)
        && elevation == static_cast<double> (cachedElevation))
        return;

    cachedElevation = static_cast<float> (elevation);
    cachedAzimuth = static_cast<float> (azimuth);
    hasComputed = true;

    evaluator.evaluate (azimuth, elevation);

    const auto& coefficients = evaluator.getCoefficients();

    // Only the first nine coefficients are read, which at order 2 is all of them.
    for (int n = 0; n < numChannels; ++n)
        gains.set (n, static_cast<float> (coefficients[static_cast<std::uint64_t> (n)]));
}
