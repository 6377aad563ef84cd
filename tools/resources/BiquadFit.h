#pragma once

#include <array>
#include <complex>
#include <vector>

/** One biquad section normalised by a0, as juce::IIRCoefficients orders it. */
struct Biquad
{
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;

    std::complex<double> response (double frequency, double sampleRate) const;

    /** Both poles strictly inside the unit circle (the stability triangle |a2| < 1, |a1| < 1 + a2). */
    bool isStable() const noexcept;

    /** Shelves of R. Bristow-Johnson's "Cookbook formulae for audio EQ biquad filter
        coefficients": gain in dB at DC (low shelf) or at Nyquist (high shelf). */
    static Biquad lowShelf (double sampleRate, double frequency, double q, double gainDb);
    static Biquad highShelf (double sampleRate, double frequency, double q, double gainDb);
};

/** A low shelf followed by a high shelf (with a broadband gain folded into the first
    section), fitted to a magnitude curve in dB by least squares on the dB error. */
struct ShelfPairFit
{
    std::array<Biquad, 2> sections;

    /** low frequency (log2 Hz), low Q (log2), low gain dB, high frequency (log2 Hz), high Q (log2), high gain dB */
    std::array<double, 6> shape {};
    double broadbandGainDb = 0.0;
    double maxErrorDb = 0.0;

    /** A starting shape for curves without a better guess. */
    static std::array<double, 6> defaultShape();
};

/** Fits the shelves to targetDb at the given frequencies (Nelder-Mead on the shape; the
    broadband gain follows in closed form as the mean residual). */
ShelfPairFit fitShelfPair (const std::vector<double>& frequencies,
                           const std::vector<double>& targetDb,
                           double sampleRate,
                           const std::array<double, 6>& startShape);
