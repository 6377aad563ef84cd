#pragma once

#include <cstdint>

#include <juce_core/juce_core.h>

//==============================================================================
/** A heap array of doubles with its element count; the evaluator's tables.

    Resizing only reallocates when the count changes, so a table evaluated again at the
    same order keeps its storage.
*/
class DoubleVector
{
public:
    DoubleVector() = default;
    ~DoubleVector();

    DoubleVector (const DoubleVector& other);
    DoubleVector& operator= (const DoubleVector& other);

    /** Releases the storage, then takes n elements (contents undefined).
        Throws std::bad_alloc when n is above 2^61 - 1 or the heap has no room. */
    void allocate (std::uint64_t n);

    /** Reallocates to n elements when n differs from the count; keeps everything otherwise. */
    void resize (std::uint64_t n);

    void fill (double value) noexcept;

    /** this[i] = p[i] * q[i] * r[i]; all four must have the same count. */
    void setToProductOf (const DoubleVector& p, const DoubleVector& q, const DoubleVector& r) noexcept;

    std::uint64_t size() const noexcept { return count; }
    double& operator[] (std::uint64_t index) noexcept { return data[index]; }
    double operator[] (std::uint64_t index) const noexcept { return data[index]; }

private:
    void release() noexcept;

    double* data = nullptr;
    std::uint64_t count = 0;
};

//==============================================================================
/** Real spherical harmonics up to order 2 in double precision, as the product of three cached
    tables in ACN order: normalisation factors, associated Legendre values of the elevation and
    azimuth terms. A direction that keeps its elevation (or azimuth) recomputes only the other
    table.
*/
class SphericalHarmonicsEvaluator
{
public:
    SphericalHarmonicsEvaluator();

    /** Recomputes the coefficients for a direction in the system's convention (radians,
        azimuth positive to the right, elevation positive up). */
    void evaluate (double azimuth, double elevation);

    const DoubleVector& getCoefficients() const noexcept { return coefficients; }
    int getOrder() const noexcept { return order; }

private:
    void computeNormalisation();
    void computeLegendreTable (int tableOrder, double x, double y);
    void computeAzimuthTerms (int termsOrder, double azimuth);

    DoubleVector coefficients;
    int order = -1;

    DoubleVector normalisation;
    int normalisationOrder = -1;

    DoubleVector legendreTable;
    int legendreOrder = -1;
    double legendreArgument = -4.0;   // sine of the elevation of the cached table
    double legendreCosine = 0.0;      // its cosine: directions beyond the poles share the sine

    DoubleVector azimuthTerms;
    int azimuthOrder = -1;
    double azimuthArgument = -5.0;

    JUCE_LEAK_DETECTOR (SphericalHarmonicsEvaluator)
};

//==============================================================================
/** The nine second-order Ambisonic encoding gains of one direction: ACN channel order, SN3D
    normalisation, no Condon-Shortley phase (AmbiX).

    The room files and the binaural decoder both rely on this convention, so the generator of
    the room files encodes with this class too.

    Not thread-safe: one owner uses it from one thread at a time.
*/
class SphericalHarmonics
{
public:
    static constexpr int numChannels = 9;

    SphericalHarmonics();

    /** [any single thread] Computes the gains of a direction in radians (azimuth 0 ahead and
        positive to the right, elevation positive up). Repeating the last computed direction,
        when both angles are exact single-precision values, leaves the gains as they are. */
    void setDirection (double azimuth, double elevation);

    /** Gain of ACN channel n of the last computed direction; 0 outside 0..8. */
    float getGain (int channel) const noexcept { return gains[channel]; }

    /** All nine gains, index = ACN channel number. Nine zeros before the first direction. */
    const juce::Array<float>& getGains() const noexcept { return gains; }

private:
    juce::Array<float> gains;
    SphericalHarmonicsEvaluator evaluator;
    float cachedAzimuth = 0.1f;
    float cachedElevation = 0.1f;
    bool hasComputed = false;   // the cache keys hold a real direction only after one computation

    JUCE_LEAK_DETECTOR (SphericalHarmonics)
};
