#pragma once

#include <atomic>
#include <vector>

/** Changes the sampling rate of impulse responses with a band-limited (Kaiser-windowed sinc)
    interpolator, keeping their frequency response.

    Interpolating keeps the sample scale, so a response resampled from rate a to rate b gains
    b / a in level (more samples carry the same energy per sample); every output is scaled by
    a / b to undo it. The kernel is centred on each output instant, so a response keeps its
    onset time: nothing is delayed by the filter.

    Integer rates with a small reduced ratio use a table of polyphase kernels; other ratios
    evaluate the kernel per tap, which is slower but gives the same result.
*/
class ImpulseResponseResampler
{
public:
    ImpulseResponseResampler (double fromRate, double toRate);

    /** Samples in a resampled response of inputLength samples: ceil (inputLength * to / from). */
    int getOutputLength (int inputLength) const noexcept;

    /** Resamples one response. output holds getOutputLength (inputLength) samples. A long
        response at a high rate takes seconds: when stop is given and becomes true, the work
        ends within a few milliseconds, the output only partly written, and false is returned.
    */
    bool process (const float* input, int inputLength, float* output,
                  const std::atomic<bool>* stop = nullptr) const noexcept;

    /** Zero crossings of the kernel on each side, at the output's cutoff. */
    static constexpr int zeroCrossings = 24;

    /** Passband edge as a share of the lower of the two Nyquist frequencies. */
    static constexpr double passband = 0.94;

    /** Kaiser window shape: about 90 dB of stopband attenuation. */
    static constexpr double kaiserBeta = 9.0;

private:
    double kernel (double t) const noexcept;

    double ratio;       // output samples per input sample
    double cutoff;      // as a share of the input's Nyquist frequency
    double halfWidth;   // kernel half-length in input samples
    double outputGain;  // from / to

    // Polyphase table: phases x taps, for output j at input position j * step / phases.
    int phases = 0, step = 0, taps = 0, firstTap = 0;
    std::vector<float> table;
};
