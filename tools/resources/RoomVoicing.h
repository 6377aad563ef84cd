#pragma once

#include <array>
#include <complex>
#include <string>
#include <vector>

#include "ModelParameters.h"

/** The room effect's chain as the shipped rooms are played through it, modelled in the
    frequency domain, and the filters that voice the rooms for it.

    The chain is fixed: the direct path is scaled by 0.1 / d and the reverb send by its square
    root, the decoder sums its twelve virtual loudspeakers unscaled, and the equaliser's
    Butterworth bands do not sum flat at 0/0/0 dB. So the rooms are made for it:
    - the tail's Ambisonic channels get the balance that brings the decoded tail's interaural
      coherence closest to the diffuse-field coherence of the HRTF set;
    - each measured position gets one minimum-phase filter, the same for its nine channels (so
      the early reflections keep their directions), that gives the decoded room the
      diffuse-field spectrum of the HRTF set and undoes the equaliser's neutral response;
    - its level makes the direct-to-reverberant ratio at 1 m the one the room's absorption
      predicts.
*/
class RoomVoicing
{
public:
    /** The HRTF set the rooms are voiced for, opened through the engine's loader at the rooms'
        rate (the shipped, time-aligned file). Throws std::runtime_error when it cannot. */
    explicit RoomVoicing (const std::string& hrtfPath);

    static constexpr int fftSize = 32768;                     // samples at models::roomSampleRate
    static constexpr int numBins = fftSize / 2 + 1;
    using Spectrum = std::vector<std::complex<double>>;

    /** Per Ambisonic channel the filter for a room's diffuse tail (nine channels of perChannel
        samples): empty leaves the channel as it is, a single 0 silences it. */
    std::array<std::vector<float>, 9> tailFilters (const std::vector<float>& tail, size_t perChannel) const;

    /** The filter for one position's nine channel responses (perChannel samples each, one
        after another), for a room with that equivalent absorption area (m^2). Unvoiced
        responses get the whole correction, the equaliser's undoing included; voiced ones (a
        lookup between voiced positions) get what is left. */
    std::vector<float> positionFilter (const std::vector<float>& channels, size_t perChannel, double absorptionArea, bool voiced = false) const;

    /** Both ears' energy of the direct path at 1 m (0.1 / d times the set's response at 30 degrees
        azimuth), per unit of input energy. */
    double directEnergyAtOneMetre() const noexcept { return directEnergy; }

    /** Third-octave deviation (dB, mean over 125 Hz to 8 kHz removed) of a position's decoded
        room at a "Reverb Order" from the diffuse-field spectrum: the largest magnitude and the
        RMS, and the both-ears energy of the decoded room per unit of send energy. */
    struct Deviation
    {
        double maxDb = 0.0, rmsDb = 0.0, energy = 0.0;
    };
    Deviation deviation (const std::vector<float>& channels, size_t perChannel, int reverbOrder) const;

    /** x convolved with h, cut to x's length (at most fftSize - h's length). */
    static void convolveInPlace (float* x, size_t length, const std::vector<float>& h);

    /** Predicted direct-to-reverberant ratio at a distance from the equivalent absorption area,
        and the one the chain renders when the room's energy is right at 1 m (the send's square
        root halves the change with distance). */
    static double predictedRatioDb (double absorptionArea, double distance);
    static double renderedRatioDb (double absorptionArea, double distance);

private:
    std::array<std::array<Spectrum, 2>, 9> decoder;           // channel, ear
    std::vector<double> equaliserGain;                        // |neutral equaliser| per bin
    std::vector<double> diffusePower;                         // both ears, per bin
    std::vector<double> diffuseBandCoherence;                 // per band of bandCentres()
    double directEnergy = 0.0;

    static std::array<Spectrum, 9> channelSpectra (const std::vector<float>& channels, size_t perChannel);
    std::vector<double> decodedPower (const std::array<Spectrum, 9>& room, int numChannels) const;
};

namespace models
{
    /** Equivalent absorption area after Eyring, -S ln (1 - mean alpha), in m^2. */
    double eyringAbsorptionArea (const Room& room);
}
