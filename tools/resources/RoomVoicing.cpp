#include "RoomVoicing.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>
#include <stdexcept>

#include <juce_audio_basics/juce_audio_basics.h>

#include "engine/AmbisonicBinauralDecoder.h"
#include "engine/SofaLoaderThread.h"
#include "engine/SphericalHarmonics.h"

namespace
{
    using Complex = std::complex<double>;
    constexpr int fftSize = RoomVoicing::fftSize;
    constexpr int numBins = RoomVoicing::numBins;
    constexpr double rate = models::roomSampleRate;

    // The decoder's channel counts for "Reverb Order" 0 to 3.
    constexpr int channelsForOrder[4] = { 1, 3, 4, 9 };

    void fft (std::vector<Complex>& x, bool inverse)
    {
        const auto n = x.size();

        for (size_t i = 1, j = 0; i < n; ++i)
        {
            auto bit = n >> 1;
            for (; j & bit; bit >>= 1)
                j ^= bit;
            j ^= bit;
            if (i < j)
                std::swap (x[i], x[j]);
        }

        for (size_t length = 2; length <= n; length <<= 1)
        {
            const auto angle = 2.0 * models::pi / (double) length * (inverse ? 1.0 : -1.0);
            const Complex step (std::cos (angle), std::sin (angle));

            for (size_t i = 0; i < n; i += length)
            {
                Complex w (1.0);
                for (size_t k = 0; k < length / 2; ++k, w *= step)
                {
                    const auto u = x[i + k], v = x[i + k + length / 2] * w;
                    x[i + k] = u + v;
                    x[i + k + length / 2] = u - v;
                }
            }
        }

        if (inverse)
            for (auto& value : x)
                value /= (double) n;
    }

    RoomVoicing::Spectrum spectrumOf (const float* samples, size_t count, double delaySamples = 0.0)
    {
        std::vector<Complex> x ((size_t) fftSize);
        for (size_t i = 0; i < std::min (count, (size_t) fftSize); ++i)
            x[i] = samples[i];
        fft (x, false);
        x.resize ((size_t) numBins);

        if (delaySamples != 0.0)
            for (size_t k = 0; k < x.size(); ++k)
                x[k] *= std::polar (1.0, -2.0 * models::pi * (double) k * delaySamples / fftSize);

        return x;
    }

    double binFrequency (size_t bin) { return (double) bin * rate / fftSize; }

    // Energy of a signal from its one-sided power spectrum (Parseval).
    double energyOf (const std::vector<double>& power)
    {
        double sum = power.front() + power.back();
        for (size_t k = 1; k + 1 < power.size(); ++k)
            sum += 2.0 * power[k];
        return sum / fftSize;
    }

    //==========================================================================
    // Third-octave bands: 1000 x 2^(n/3) Hz, from 100 Hz to 10 kHz, held beyond (a correction
    // of the lowest bands would ring longer than the rooms last); the spectrum is checked from
    // 125 Hz to 8 kHz.
    constexpr int lowestBand = -10, highestBand = 10, firstChecked = -9, lastChecked = 9;
    constexpr int numBands = highestBand - lowestBand + 1;

    double bandCentre (int band) { return 1000.0 * std::pow (2.0, (double) (band + lowestBand) / 3.0); }
    bool checked (int band) { return band + lowestBand >= firstChecked && band + lowestBand <= lastChecked; }

    template <typename Function>
    void forBinsOfBand (int band, Function&& function)
    {
        const auto low = bandCentre (band) * std::pow (2.0, -1.0 / 6.0), high = bandCentre (band) * std::pow (2.0, 1.0 / 6.0);
        for (auto k = (size_t) std::ceil (low * fftSize / rate); k < (size_t) numBins && binFrequency (k) < high; ++k)
            function (k);
    }

    std::vector<double> bandSums (const std::vector<double>& power)
    {
        std::vector<double> sums ((size_t) numBands, 0.0);
        for (int b = 0; b < numBands; ++b)
            forBinsOfBand (b, [&] (size_t k) { sums[(size_t) b] += power[k]; });
        return sums;
    }

    /** Values given per band, interpolated linearly over log frequency between the band
        centres and held beyond the first and last. */
    std::vector<double> perBin (const std::vector<double>& perBand)
    {
        std::vector<double> values ((size_t) numBins);
        for (size_t k = 0; k < values.size(); ++k)
        {
            const auto position = std::log2 (std::max (binFrequency (k), 1.0) / bandCentre (0)) * 3.0;
            if (position <= 0.0)
                values[k] = perBand.front();
            else if (position >= numBands - 1)
                values[k] = perBand.back();
            else
            {
                const auto i = (size_t) position;
                const auto fraction = position - (double) i;
                values[k] = perBand[i] * (1.0 - fraction) + perBand[i + 1] * fraction;
            }
        }
        return values;
    }

    /** A minimum-phase filter of the given magnitude per bin (homomorphic: the folded real
        cepstrum of the log magnitude), its end faded. */
    std::vector<float> minimumPhase (const std::vector<double>& magnitude, size_t length)
    {
        std::vector<Complex> x ((size_t) fftSize);
        for (size_t k = 0; k < (size_t) numBins; ++k)
            x[k] = std::log (std::max (magnitude[k], 1.0e-6));
        for (size_t k = (size_t) numBins; k < (size_t) fftSize; ++k)
            x[k] = x[(size_t) fftSize - k];

        fft (x, true);
        for (size_t i = 1; i < (size_t) fftSize / 2; ++i)
        {
            x[i] *= 2.0;
            x[(size_t) fftSize - i] = 0.0;
        }

        fft (x, false);
        for (auto& value : x)
            value = std::exp (value);
        fft (x, true);

        // Faded over its second half, so that no correction rings on at the rooms' end.
        std::vector<float> filter (length);
        const auto fade = length / 2;
        for (size_t i = 0; i < length; ++i)
        {
            auto value = x[i].real();
            if (i >= length - fade)
                value *= 0.5 * (1.0 + std::cos (models::pi * (double) (i - (length - fade) + 1) / (double) (fade + 1)));
            filter[i] = (float) value;
        }
        return filter;
    }

    // Long enough for the lowest band's corrections (43 ms resolve 23 Hz), short against the
    // rooms' tails.
    constexpr size_t filterLength = 2048;
}

//==============================================================================
void RoomVoicing::convolveInPlace (float* x, size_t length, const std::vector<float>& h)
{
    if (length + h.size() > (size_t) fftSize)
        throw std::runtime_error ("room response too long to filter");

    // The filter is causal: what comes before the first sound stays exactly silent.
    size_t first = 0;
    while (first < length && x[first] == 0.0f)
        ++first;

    std::vector<Complex> a ((size_t) fftSize), b ((size_t) fftSize);
    for (size_t i = 0; i < length; ++i)
        a[i] = x[i];
    for (size_t i = 0; i < h.size(); ++i)
        b[i] = h[i];
    fft (a, false);
    fft (b, false);
    for (size_t k = 0; k < a.size(); ++k)
        a[k] *= b[k];
    fft (a, true);
    for (size_t i = first; i < length; ++i)
        x[i] = (float) a[i].real();
}

//==============================================================================
double models::eyringAbsorptionArea (const Room& room)
{
    const double areas[6] = { room.width * room.height, room.width * room.height, room.length * room.height,
                              room.length * room.height, room.length * room.width, room.length * room.width };
    double surface = 0.0, absorption = 0.0;
    for (size_t i = 0; i < 6; ++i)
    {
        surface += areas[i];
        absorption += areas[i] * room.absorption[i];
    }
    return -surface * std::log (1.0 - absorption / surface);
}

double RoomVoicing::predictedRatioDb (double absorptionArea, double distance)
{
    // Direct intensity 1 / (4 pi d^2) against the diffuse field's 4 / A (Kuttruff, Room
    // Acoustics, 5.2), with Eyring's absorption area.
    return 10.0 * std::log10 (absorptionArea / (16.0 * models::pi * distance * distance));
}

double RoomVoicing::renderedRatioDb (double absorptionArea, double distance)
{
    return predictedRatioDb (absorptionArea, 1.0) - 10.0 * std::log10 (distance);
}

//==============================================================================
RoomVoicing::RoomVoicing (const std::string& hrtfPath)
{
    SofaOpenSettings settings;
    settings.sampleRate = rate;
    const auto loaded = openSofaFile (hrtfPath, settings);

    if (loaded.dataSet == nullptr)
        throw std::runtime_error ("cannot open " + hrtfPath + " to voice the rooms (error " + std::to_string (loaded.errorCode) + ")");

    auto* set = loaded.dataSet.get();
    const auto length = (size_t) loaded.filterLength;
    std::vector<float> left (length), right (length);

    // As the engine looks a direction up (system azimuth, positive to the right).
    auto lookUp = [&] (double azimuth, double elevation, double distance, float& delayLeft, float& delayRight)
    {
        const auto d = std::clamp (distance, (double) set->lookup->radius_min, (double) set->lookup->radius_max);
        const auto ce = std::cos ((float) elevation), se = std::sin ((float) elevation);
        const auto ca = std::cos ((float) azimuth), sa = std::sin ((float) azimuth);
        mysofa_getfilter_float (set, (float) ((double) ca * (double) ce * d), -(float) ((double) sa * (double) ce * d), (float) ((double) se * d),
                                left.data(), right.data(), &delayLeft, &delayRight);
    };

    // The decoder: per channel and ear the sum over the loudspeakers of the gain times the
    // response, shifted by its whole-sample delay.
    for (auto& channel : decoder)
        for (auto& ear : channel)
            ear.assign ((size_t) numBins, 0.0);

    SphericalHarmonics harmonics;
    for (const auto& speaker : AmbisonicBinauralDecoder::virtualSpeakers)
    {
        const auto azimuth = speaker.azimuth * (double) juce::MathConstants<float>::pi / 180.0;
        const auto elevation = speaker.elevation * (double) juce::MathConstants<float>::pi / 180.0;
        float delays[2] {};
        lookUp (azimuth, elevation, speaker.distance, delays[0], delays[1]);
        harmonics.setDirection (azimuth, elevation);

        const Spectrum ears[2] = { spectrumOf (left.data(), length, (double) (int) std::max (0.0f, delays[0])),
                                   spectrumOf (right.data(), length, (double) (int) std::max (0.0f, delays[1])) };

        for (int c = 0; c < 9; ++c)
            for (int e = 0; e < 2; ++e)
                for (size_t k = 0; k < (size_t) numBins; ++k)
                    decoder[(size_t) c][(size_t) e][k] += (double) harmonics.getGain (c) * ears[e][k];
    }

    // The direct path at 1 m, 30 degrees to the right: gain 0.1.
    {
        float delayLeft = 0.0f, delayRight = 0.0f;
        lookUp (30.0 * models::pi / 180.0, 0.0, 1.0, delayLeft, delayRight);
        for (size_t i = 0; i < length; ++i)
            directEnergy += 0.01 * ((double) left[i] * left[i] + (double) right[i] * right[i]);
    }

    // The equaliser at 0/0/0 dB: LP500 + LP2000 (HP500) + HP2000.
    {
        auto response = [] (const juce::IIRCoefficients& c, double frequency)
        {
            const auto z = std::polar (1.0, -2.0 * models::pi * frequency / rate);
            return ((double) c.coefficients[0] + (double) c.coefficients[1] * z + (double) c.coefficients[2] * z * z)
                   / (1.0 + (double) c.coefficients[3] * z + (double) c.coefficients[4] * z * z);
        };
        const auto lowLowPass = juce::IIRCoefficients::makeLowPass (rate, 500.0), lowHighPass = juce::IIRCoefficients::makeHighPass (rate, 500.0);
        const auto highLowPass = juce::IIRCoefficients::makeLowPass (rate, 2000.0), highHighPass = juce::IIRCoefficients::makeHighPass (rate, 2000.0);

        equaliserGain.resize ((size_t) numBins);
        for (size_t k = 0; k < (size_t) numBins; ++k)
        {
            const auto f = binFrequency (k);
            equaliserGain[k] = std::abs (response (lowLowPass, f) + response (lowHighPass, f) * response (highLowPass, f) + response (highHighPass, f));
        }
    }

    // The diffuse field of the set: every measurement weighted by the solid angle of its
    // elevation ring shared among the ring's measurements.
    {
        const auto& hrtf = *set->hrtf;
        const auto n = (size_t) hrtf.N;
        std::map<long, int> ringCounts;
        std::vector<long> rings;

        for (size_t m = 0; m < hrtf.M; ++m)
        {
            const auto* p = hrtf.SourcePosition.values + 3 * m;   // Cartesian after loading
            const auto r = std::sqrt ((double) p[0] * p[0] + (double) p[1] * p[1] + (double) p[2] * p[2]);
            rings.push_back (std::lround (std::asin ((double) p[2] / r) * 180.0 / models::pi * 10.0));
            ++ringCounts[rings.back()];
        }

        std::map<long, double> ringWeights;
        for (auto it = ringCounts.begin(); it != ringCounts.end(); ++it)
        {
            const auto elevation = (double) it->first / 10.0;
            const auto below = it == ringCounts.begin() ? elevation - (double) (std::next (it)->first - it->first) / 20.0
                                                        : 0.5 * (elevation + (double) std::prev (it)->first / 10.0);
            const auto above = std::next (it) == ringCounts.end() ? std::min (90.0, elevation + (double) (it->first - std::prev (it)->first) / 20.0)
                                                                  : 0.5 * (elevation + (double) std::next (it)->first / 10.0);
            ringWeights[it->first] = (std::sin (above * models::pi / 180.0) - std::sin (std::max (-90.0, below) * models::pi / 180.0)) / it->second;
        }

        diffusePower.assign ((size_t) numBins, 0.0);
        std::vector<double> powerLeft ((size_t) numBins), powerRight ((size_t) numBins);
        std::vector<Complex> cross ((size_t) numBins);
        const auto perMeasurementDelays = hrtf.DataDelay.elements == 2 * hrtf.M;

        for (size_t m = 0; m < hrtf.M; ++m)
        {
            const auto w = ringWeights[rings[m]];
            const auto delayLeft = hrtf.DataDelay.values[perMeasurementDelays ? 2 * m : 0];
            const auto delayRight = hrtf.DataDelay.values[perMeasurementDelays ? 2 * m + 1 : 1];
            const auto l = spectrumOf (hrtf.DataIR.values + 2 * m * n, n, delayLeft);
            const auto r = spectrumOf (hrtf.DataIR.values + (2 * m + 1) * n, n, delayRight);

            for (size_t k = 0; k < (size_t) numBins; ++k)
            {
                powerLeft[k] += w * std::norm (l[k]);
                powerRight[k] += w * std::norm (r[k]);
                cross[k] += w * l[k] * std::conj (r[k]);
            }
        }

        for (size_t k = 0; k < (size_t) numBins; ++k)
            diffusePower[k] = powerLeft[k] + powerRight[k];

        for (int b = 0; b < numBands; ++b)
        {
            Complex c;
            double pl = 0.0, pr = 0.0;
            forBinsOfBand (b, [&] (size_t k) { c += cross[k]; pl += powerLeft[k]; pr += powerRight[k]; });
            diffuseBandCoherence.push_back (std::abs (c) / std::sqrt (pl * pr));
        }
    }

}

//==============================================================================
std::array<std::vector<float>, 9> RoomVoicing::tailFilters (const std::vector<float>& tail, size_t perChannel) const
{
    // The tail's channels are uncorrelated. The decoder turns channel c into both ears through
    // its two filters; per band, these are its mean ear power, each ear's power and the ears'
    // cross-spectrum, from the tail's own spectrum, so that in every band the orders keep their
    // ratio of power however the noise fell there.
    struct Band
    {
        double mean[9], left[9], right[9];
        Complex cross[9];
    };

    const auto spectra = channelSpectra (tail, perChannel);
    std::vector<std::array<double, 9>> weights ((size_t) numBands);

    for (int b = 0; b < numBands; ++b)
    {
        Band band {};
        for (int c = 0; c < 9; ++c)
            forBinsOfBand (b, [&] (size_t k)
            {
                const auto& l = decoder[(size_t) c][0][k];
                const auto& r = decoder[(size_t) c][1][k];
                const auto power = std::max (std::norm (spectra[(size_t) c][k]), 1.0e-30);
                band.left[c] += power * std::norm (l);
                band.right[c] += power * std::norm (r);
                band.cross[c] += power * l * std::conj (r);
            });
        for (int c = 0; c < 9; ++c)
            band.mean[c] = 0.5 * (band.left[c] + band.right[c]);

        auto& w = weights[(size_t) b];
        w.fill (0.0);
        w[0] = 1.0;

        auto coherence = [&] (int numChannels)
        {
            Complex cross;
            double left = 0.0, right = 0.0;
            for (int c = 0; c < numChannels; ++c)
            {
                cross += w[(size_t) c] * band.cross[c];
                left += w[(size_t) c] * band.left[c];
                right += w[(size_t) c] * band.right[c];
            }
            return std::abs (cross) / std::sqrt (left * right);
        };

        // Relative decoded power r of a channel: its weight is r times channel 0's decoded
        // power over its own, but no more than four times the channel's own power: where the
        // decoder hardly hears a channel (the second order at low frequencies), the file must
        // not carry more of it than a diffuse field would, or another HRTF set would hear it.
        constexpr double largestWeight = 4.0;
        auto setShare = [&] (int c, double share) { w[(size_t) c] = std::min (largestWeight, share * band.mean[0] / std::max (band.mean[c], 1.0e-30)); };
        const auto target = diffuseBandCoherence[(size_t) b];

        // Order 1 (W, Y, Z) doubles the decoded tail's power: Y, the only channel that differs
        // between the ears with opposite sign, against Z, which does not.
        auto best = 0.0, bestError = 1.0e9;
        for (int step = 0; step <= 100; ++step)
        {
            setShare (1, step / 100.0);
            setShare (2, 1.0 - step / 100.0);
            if (const auto error = std::abs (coherence (3) - target); error < bestError)
                bestError = error, best = step / 100.0;
        }
        setShare (1, best);
        setShare (2, 1.0 - best);

        // Order 2 adds X, which would only make both ears alike: it keeps no tail.
        // Order 3 adds half as much again, shared between the two second-order channels that
        // change sign between the ears (V, T) and the three that do not.
        constexpr double secondOrderShare = 0.5;
        best = 0.0, bestError = 1.0e9;
        for (int step = 0; step <= 100; ++step)
        {
            const auto antisymmetric = secondOrderShare * step / 100.0;
            setShare (4, antisymmetric / 2.0);
            setShare (5, antisymmetric / 2.0);
            for (int c : { 6, 7, 8 })
                setShare (c, (secondOrderShare - antisymmetric) / 3.0);
            if (const auto error = std::abs (coherence (9) - target); error < bestError)
                bestError = error, best = step / 100.0;
        }
        setShare (4, secondOrderShare * best / 2.0);
        setShare (5, secondOrderShare * best / 2.0);
        for (int c : { 6, 7, 8 })
            setShare (c, secondOrderShare * (1.0 - best) / 3.0);
    }

    std::array<std::vector<float>, 9> filters;
    for (int c = 0; c < 9; ++c)
    {
        if (c == 0)
            continue;   // channel 0 keeps its tail; the position filters set its spectrum
        if (c == 3)
        {
            filters[(size_t) c] = { 0.0f };
            continue;
        }

        std::vector<double> amplitudeDb;
        for (const auto& w : weights)
            amplitudeDb.push_back (10.0 * std::log10 (std::max (w[(size_t) c], 1.0e-6)));

        auto magnitude = perBin (amplitudeDb);
        for (auto& m : magnitude)
            m = std::pow (10.0, m / 20.0);
        filters[(size_t) c] = minimumPhase (magnitude, filterLength);
    }
    return filters;
}

//==============================================================================
std::array<RoomVoicing::Spectrum, 9> RoomVoicing::channelSpectra (const std::vector<float>& channels, size_t perChannel)
{
    std::array<Spectrum, 9> spectra;
    for (size_t c = 0; c < 9; ++c)
        spectra[c] = spectrumOf (channels.data() + c * perChannel, perChannel);
    return spectra;
}

std::vector<double> RoomVoicing::decodedPower (const std::array<Spectrum, 9>& room, int numChannels) const
{
    std::array<Spectrum, 2> ears { Spectrum ((size_t) numBins), Spectrum ((size_t) numBins) };

    for (int c = 0; c < numChannels; ++c)
        for (size_t e = 0; e < 2; ++e)
            for (size_t k = 0; k < (size_t) numBins; ++k)
                ears[e][k] += room[(size_t) c][k] * decoder[(size_t) c][e][k];

    std::vector<double> power ((size_t) numBins);
    for (size_t k = 0; k < power.size(); ++k)
        power[k] = std::norm (ears[0][k]) + std::norm (ears[1][k]);
    return power;
}

std::vector<float> RoomVoicing::positionFilter (const std::vector<float>& channels, size_t perChannel, double absorptionArea, bool voiced) const
{
    if (perChannel + filterLength > (size_t) fftSize)
        throw std::runtime_error ("room responses too long to voice");

    const auto spectra = channelSpectra (channels, perChannel);
    std::array<std::vector<double>, 4> powers;
    for (int order = 0; order < 4; ++order)
    {
        powers[(size_t) order] = decodedPower (spectra, channelsForOrder[order]);
        if (voiced)
            for (size_t k = 0; k < (size_t) numBins; ++k)
                powers[(size_t) order][k] *= equaliserGain[k] * equaliserGain[k];
    }

    const auto target = bandSums (diffusePower);

    // The same correction for every order: per band the middle of the orders' deviations, each
    // taken without its own mean over the checked bands, so that the order furthest off is
    // off least. Interpolating between band centres misses the bands a little, so the
    // correction is refined a few times.
    std::vector<double> correctionDb ((size_t) numBands, 0.0);
    for (int pass = 0; pass < 6; ++pass)
    {
        const auto gain = perBin (correctionDb);
        std::vector<double> lowest ((size_t) numBands, 1.0e9), highest ((size_t) numBands, -1.0e9);

        for (const auto& power : powers)
        {
            std::vector<double> corrected (power.size());
            for (size_t k = 0; k < power.size(); ++k)
                corrected[k] = power[k] * std::pow (10.0, gain[k] / 10.0);

            const auto bands = bandSums (corrected);
            std::vector<double> deviation ((size_t) numBands);
            double mean = 0.0;
            int count = 0;
            for (int b = 0; b < numBands; ++b)
            {
                deviation[(size_t) b] = 10.0 * std::log10 (std::max (bands[(size_t) b], 1.0e-30) / target[(size_t) b]);
                if (checked (b))
                    mean += deviation[(size_t) b], ++count;
            }
            mean /= count;
            for (int b = 0; b < numBands; ++b)
            {
                lowest[(size_t) b] = std::min (lowest[(size_t) b], deviation[(size_t) b] - mean);
                highest[(size_t) b] = std::max (highest[(size_t) b], deviation[(size_t) b] - mean);
            }
        }

        for (int b = 0; b < numBands; ++b)
            correctionDb[(size_t) b] = std::clamp (correctionDb[(size_t) b] - 0.5 * (lowest[(size_t) b] + highest[(size_t) b]), -24.0, 24.0);
    }

    // The level: at the default "Reverb Order" (1), 0.1 / d times the direct path's energy
    // against the send's sqrt (0.1 / d) times the room's gives the predicted ratio at 1 m.
    const auto gain = perBin (correctionDb);
    std::vector<double> corrected (powers[1].size());
    for (size_t k = 0; k < corrected.size(); ++k)
        corrected[k] = powers[1][k] * std::pow (10.0, gain[k] / 10.0);
    const auto wanted = directEnergy / 0.1 / std::pow (10.0, predictedRatioDb (absorptionArea, 1.0) / 10.0);
    const auto levelDb = 10.0 * std::log10 (wanted / energyOf (corrected));

    // The equaliser's neutral response undone, so that its gains act on a flat room.
    std::vector<double> magnitude ((size_t) numBins);
    for (size_t k = 0; k < magnitude.size(); ++k)
        magnitude[k] = std::pow (10.0, (gain[k] + levelDb) / 20.0) / (voiced ? 1.0 : std::max (equaliserGain[k], 0.05));

    return minimumPhase (magnitude, filterLength);
}

RoomVoicing::Deviation RoomVoicing::deviation (const std::vector<float>& channels, size_t perChannel, int reverbOrder) const
{
    auto power = decodedPower (channelSpectra (channels, perChannel), channelsForOrder[reverbOrder]);
    for (size_t k = 0; k < power.size(); ++k)
        power[k] *= equaliserGain[k] * equaliserGain[k];

    const auto bands = bandSums (power);
    const auto target = bandSums (diffusePower);
    std::vector<double> deviations;
    for (int b = 0; b < numBands; ++b)
        if (checked (b))
            deviations.push_back (10.0 * std::log10 (bands[(size_t) b] / target[(size_t) b]));

    const auto mean = std::accumulate (deviations.begin(), deviations.end(), 0.0) / (double) deviations.size();
    Deviation result;
    for (auto d : deviations)
    {
        result.maxDb = std::max (result.maxDb, std::abs (d - mean));
        result.rmsDb += (d - mean) * (d - mean);
    }
    result.rmsDb = std::sqrt (result.rmsDb / (double) deviations.size());
    result.energy = energyOf (power);
    return result;
}
