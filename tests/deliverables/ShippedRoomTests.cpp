// Each shipped room as it is heard through the processor with the default HRTF set: its level
// against the direct sound, its spectrum against the set's diffuse field, the width of its
// tail and its decay.

#include <cmath>
#include <complex>
#include <iostream>
#include <map>
#include <numeric>

#include <gtest/gtest.h>
#include <juce_dsp/juce_dsp.h>

#include "ModelParameters.h"
#include "RoomVoicing.h"
#include "ShoeboxRoom.h"
#include "WavIo.h"
#include "deliverables/HostRunner.h"
#include "engine/SofaLoaderThread.h"

namespace
{
    constexpr double rate = 48000.0;
    constexpr double pi = juce::MathConstants<double>::pi;
    constexpr int fftOrder = 16;
    constexpr int fftSize = 1 << fftOrder;
    constexpr int numBins = fftSize / 2 + 1;
    using Complex = std::complex<double>;
    using Spectrum = std::vector<Complex>;

    // The impulse comes long after the host has let the loads and the first cross-fades settle.
    constexpr double onsetSeconds = 0.5;

    Spectrum spectrumOf (const float* samples, int count, double delaySamples = 0.0)
    {
        std::vector<float> data ((size_t) (2 * fftSize), 0.0f);
        std::copy (samples, samples + std::min (count, fftSize), data.begin());
        juce::dsp::FFT (fftOrder).performRealOnlyForwardTransform (data.data());

        Spectrum spectrum ((size_t) numBins);
        for (size_t k = 0; k < spectrum.size(); ++k)
            spectrum[k] = Complex (data[2 * k], data[2 * k + 1]) * std::polar (1.0, -2.0 * pi * (double) k * delaySamples / fftSize);
        return spectrum;
    }

    /** Bins of the band between two frequencies. */
    template <typename Function>
    void forBins (double low, double high, Function&& function)
    {
        for (auto k = (size_t) std::ceil (low * fftSize / rate); k < (size_t) numBins && (double) k * rate / fftSize < high; ++k)
            function (k);
    }

    // Third octaves 1000 x 2^(n/3) Hz from 125 Hz to 8 kHz, octaves from 125 Hz to 8 kHz.
    std::vector<double> thirdOctaves()
    {
        std::vector<double> centres;
        for (int n = -9; n <= 9; ++n)
            centres.push_back (1000.0 * std::pow (2.0, n / 3.0));
        return centres;
    }

    constexpr double octaves[] = { 125.0, 250.0, 500.0, 1000.0, 2000.0, 4000.0, 8000.0 };

    /** The shipped HRTF set's diffuse field: power (both ears) and the ears' cross-spectrum,
        each measurement weighted by the solid angle of its elevation ring over the ring's
        measurements. */
    struct DiffuseField
    {
        std::vector<double> power, left, right;
        Spectrum cross;

        DiffuseField()
        {
            SofaOpenSettings settings;
            settings.sampleRate = rate;
            const auto file = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getSiblingFile ("zentrova_plugin_data").getChildFile ("kemar_normal_pinna.sofa");
            const auto loaded = openSofaFile (file.getFullPathName(), settings);
            if (loaded.dataSet == nullptr)
                throw std::runtime_error ("cannot open the HRTF set");

            const auto& hrtf = *loaded.dataSet->hrtf;
            const auto n = (int) hrtf.N;
            std::map<long, std::vector<size_t>> rings;
            for (size_t m = 0; m < hrtf.M; ++m)
            {
                const auto* p = hrtf.SourcePosition.values + 3 * m;
                const auto r = std::sqrt ((double) p[0] * p[0] + (double) p[1] * p[1] + (double) p[2] * p[2]);
                rings[std::lround (std::asin (p[2] / r) * 180.0 / pi)].push_back (m);
            }

            power.assign ((size_t) numBins, 0.0);
            left = right = power;
            cross.assign ((size_t) numBins, 0.0);

            for (auto it = rings.begin(); it != rings.end(); ++it)
            {
                const auto e = (double) it->first;
                const auto below = it == rings.begin() ? e - 0.5 * (double) (std::next (it)->first - it->first) : 0.5 * (e + (double) std::prev (it)->first);
                const auto above = std::next (it) == rings.end() ? std::min (90.0, e + 0.5 * (double) (it->first - std::prev (it)->first)) : 0.5 * (e + (double) std::next (it)->first);
                const auto weight = (std::sin (above * pi / 180.0) - std::sin (below * pi / 180.0)) / (double) it->second.size();

                for (auto m : it->second)
                {
                    const auto l = spectrumOf (hrtf.DataIR.values + 2 * m * (size_t) n, n, hrtf.DataDelay.values[2 * m]);
                    const auto r = spectrumOf (hrtf.DataIR.values + (2 * m + 1) * (size_t) n, n, hrtf.DataDelay.values[2 * m + 1]);
                    for (size_t k = 0; k < (size_t) numBins; ++k)
                    {
                        left[k] += weight * std::norm (l[k]);
                        right[k] += weight * std::norm (r[k]);
                        cross[k] += weight * l[k] * std::conj (r[k]);
                        power[k] = left[k] + right[k];
                    }
                }
            }
        }
    };

    const DiffuseField& diffuseField()
    {
        static const DiffuseField field;
        return field;
    }

    /** Third-octave deviation of a power spectrum from the diffuse field's, without its mean. */
    std::vector<double> spectralDeviation (const std::vector<double>& power)
    {
        std::vector<double> deviation;
        for (auto centre : thirdOctaves())
        {
            double p = 0.0, d = 0.0;
            forBins (centre * std::pow (2.0, -1.0 / 6.0), centre * std::pow (2.0, 1.0 / 6.0), [&] (size_t k) { p += power[k]; d += diffuseField().power[k]; });
            deviation.push_back (10.0 * std::log10 (p / d));
        }
        const auto mean = std::accumulate (deviation.begin(), deviation.end(), 0.0) / (double) deviation.size();
        for (auto& value : deviation)
            value -= mean;
        return deviation;
    }

    double octaveCoherence (const Spectrum& left, const Spectrum& right, double centre)
    {
        Complex cross;
        double l = 0.0, r = 0.0;
        forBins (centre / std::sqrt (2.0), centre * std::sqrt (2.0), [&] (size_t k)
        {
            cross += left[k] * std::conj (right[k]);
            l += std::norm (left[k]);
            r += std::norm (right[k]);
        });
        return std::abs (cross) / std::sqrt (l * r);
    }

    double diffuseOctaveCoherence (double centre)
    {
        const auto& field = diffuseField();
        Complex cross;
        double l = 0.0, r = 0.0;
        forBins (centre / std::sqrt (2.0), centre * std::sqrt (2.0), [&] (size_t k) { cross += field.cross[k]; l += field.left[k]; r += field.right[k]; });
        return std::abs (cross) / std::sqrt (l * r);
    }

    double energy (const juce::AudioBuffer<float>& b, int from)
    {
        double e = 0.0;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = from; i < b.getNumSamples(); ++i)
                e += (double) b.getSample (ch, i) * b.getSample (ch, i);
        return e;
    }

    /** Schroeder's backward integration, slope between -5 and -25 dB, extrapolated to 60 dB. */
    double reverberationTime (const juce::AudioBuffer<float>& b, int onset)
    {
        std::vector<double> decay ((size_t) (b.getNumSamples() - onset));
        double sum = 0.0;
        for (auto i = decay.size(); i-- > 0;)
        {
            for (int ch = 0; ch < 2; ++ch)
                sum += (double) b.getSample (ch, onset + (int) i) * b.getSample (ch, onset + (int) i);
            decay[i] = sum;
        }

        double st = 0.0, sl = 0.0, stt = 0.0, stl = 0.0, count = 0.0;
        for (size_t i = 0; i < decay.size(); ++i)
            if (const auto level = 10.0 * std::log10 (decay[i] / decay[0]); level <= -5.0 && level >= -25.0)
            {
                const auto t = (double) i / rate;
                st += t, sl += level, stt += t * t, stl += t * level, count += 1.0;
            }
        return -60.0 / ((count * stl - st * sl) / (count * stt - st * st));
    }

    class ShippedRoom : public ::testing::TestWithParam<size_t>
    {
    protected:
        void SetUp() override
        {
            workDir = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("zentrova-shipped-room-" + juce::Uuid().toString());
            ASSERT_TRUE (workDir.createDirectory());

            juce::AudioBuffer<float> samples (1, (int) ((onsetSeconds + shoebox.reverberationTime() + 0.2) * rate));
            samples.clear();
            samples.setSample (0, onset, 0.5f);
            input = workDir.getChildFile ("impulse.wav");
            WavIo::writeFloat (input, samples, rate);
        }

        void TearDown() override { workDir.deleteRecursively(); }

        /** The source at 30 degrees to the right at ear height, through the processor built into
            the host, with the room's "Room ID" (the list sorts the rooms by name). */
        juce::AudioBuffer<float> render (double distance, juce::StringArray options)
        {
            const auto output = workDir.getNonexistentChildFile ("output", ".wav");
            juce::StringArray args { "render", "internal", input.getFullPathName(), output.getFullPathName(), "--block", "256",
                                     "--set", "Room ID=" + juce::String ((int) GetParam() + 1), "--set", "Azimuth=30",
                                     "--set", "Elevation=0", "--set", "Distance=" + juce::String (distance) };
            args.addArray (options);
            const auto result = runHost (workDir, args);
            EXPECT_EQ (result.exitCode, 0) << result.errorLines.joinIntoString ("\n");
            return WavIo::read (output).samples;
        }

        const models::Room& room = models::rooms[GetParam()];
        const ShoeboxRoom shoebox { room, rate };
        const double absorptionArea = models::eyringAbsorptionArea (room);
        const int onset = (int) (onsetSeconds * rate);
        juce::File workDir, input;
    };
}

TEST_P (ShippedRoom, LevelSpectrumWidthAndDecayThroughTheChain)
{
    // The direct-to-reverberant ratio at 1 m, at every "Reverb Order" (1 is the default).
    const auto direct = energy (render (1.0, { "--set", "Bypass Reverb=1" }), onset);
    const auto predicted = RoomVoicing::predictedRatioDb (absorptionArea, 1.0);
    auto ratioAtOneMetre = 0.0;
    std::cout << room.fileName << ": predicted ratio at 1 m " << predicted << " dB\n";

    for (int order = 0; order <= 3; ++order)
    {
        const auto reverb = render (1.0, { "--set", "Reverb Only=1", "--set", "Reverb Order=" + juce::String (order) });
        ASSERT_GT (reverb.getNumSamples(), onset + (int) (shoebox.reverberationTime() * rate));
        const auto ratio = 10.0 * std::log10 (direct / energy (reverb, onset));

        const auto left = spectrumOf (reverb.getReadPointer (0) + onset, reverb.getNumSamples() - onset);
        const auto right = spectrumOf (reverb.getReadPointer (1) + onset, reverb.getNumSamples() - onset);
        std::vector<double> power ((size_t) numBins);
        for (size_t k = 0; k < power.size(); ++k)
            power[k] = std::norm (left[k]) + std::norm (right[k]);

        const auto deviation = spectralDeviation (power);
        double largest = 0.0, squares = 0.0;
        for (auto d : deviation)
            largest = std::max (largest, std::abs (d)), squares += d * d;

        // The tail: after the image sources above the minimum order have handed over.
        const auto tailStart = onset + (int) ((shoebox.mixingTimeSeconds() + models::tailCrossfadeMs / 1000.0 + 0.005) * rate);
        const auto tailLeft = spectrumOf (reverb.getReadPointer (0) + tailStart, reverb.getNumSamples() - tailStart);
        const auto tailRight = spectrumOf (reverb.getReadPointer (1) + tailStart, reverb.getNumSamples() - tailStart);

        std::cout << "  order " << order << ": ratio " << ratio << " dB; third octaves within " << largest << " dB (RMS "
                  << std::sqrt (squares / (double) deviation.size()) << "); tail coherence (diffuse field)";
        for (auto centre : octaves)
            std::cout << " " << centre << " Hz " << octaveCoherence (tailLeft, tailRight, centre) << " (" << diffuseOctaveCoherence (centre) << ")";
        std::cout << "\n    third octaves from 125 Hz (dB):";
        for (auto d : deviation)
            std::cout << " " << std::round (d * 10.0) / 10.0;
        std::cout << "\n";

        if (order == 1)
        {
            EXPECT_NEAR (ratio, predicted, 2.0) << room.fileName;
            ratioAtOneMetre = ratio;
        }
        EXPECT_LE (largest, 2.0) << room.fileName << " at order " << order;

        // Wider than one channel allows: from 1 to 4 kHz the ears hear different tails (a
        // single channel gives 1; independent tails of this length show the floor below). At
        // 1 kHz the decoder hears too little of the first order for more.
        if (order >= 1)
        {
            for (auto [centre, limit] : { std::pair { 1000.0, 0.6 }, std::pair { 2000.0, 0.45 }, std::pair { 4000.0, 0.45 } })
                EXPECT_LT (octaveCoherence (tailLeft, tailRight, centre), limit) << room.fileName << " at order " << order << ", " << centre << " Hz";
        }

        if (order == 1)
        {
            const auto measured = reverberationTime (reverb, onset);
            std::cout << "  RT60 " << measured << " s rendered, " << shoebox.reverberationTime() << " s designed\n";
            EXPECT_NEAR (measured, shoebox.reverberationTime(), 0.05 * shoebox.reverberationTime()) << room.fileName;
        }
    }

    // What this estimate gives for two independent noises that decay like the room's tail: the
    // floor that a short tail's coherence cannot go below.
    {
        juce::Random random (1);
        juce::AudioBuffer<float> noise (2, (int) (shoebox.reverberationTime() * rate));
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < noise.getNumSamples(); ++i)
                noise.setSample (ch, i, (random.nextFloat() - 0.5f) * (float) std::exp (-3.0 * std::log (10.0) * i / rate / shoebox.reverberationTime()));
        const auto tail = (int) ((shoebox.mixingTimeSeconds() + models::tailCrossfadeMs / 1000.0 + 0.005) * rate);
        const auto l = spectrumOf (noise.getReadPointer (0) + tail, noise.getNumSamples() - tail);
        const auto r = spectrumOf (noise.getReadPointer (1) + tail, noise.getNumSamples() - tail);
        std::cout << "  coherence of two independent tails:";
        for (auto centre : octaves)
            std::cout << " " << centre << " Hz " << octaveCoherence (l, r, centre);
        std::cout << "\n";
    }

    // The send's square root: the ratio falls by 10 dB per decade of distance, half the
    // physical rate. Nearer than 1 m the level filters take the far ear's energy from the
    // direct sound as well, so only the step to 2 m is checked.
    for (auto distance : { 0.3, 2.0 })
    {
        const auto ratio = 10.0 * std::log10 (energy (render (distance, { "--set", "Bypass Reverb=1" }), onset)
                                              / energy (render (distance, { "--set", "Reverb Only=1" }), onset));
        std::cout << "  at " << distance << " m: ratio " << ratio << " dB rendered, " << RoomVoicing::predictedRatioDb (absorptionArea, distance)
                  << " dB predicted, " << RoomVoicing::renderedRatioDb (absorptionArea, distance) << " dB at half the rate\n";
        if (distance > 1.0)
        {
            EXPECT_NEAR (ratio - ratioAtOneMetre, -10.0 * std::log10 (distance), 0.5) << room.fileName;
        }
    }
}

INSTANTIATE_TEST_SUITE_P (Rooms, ShippedRoom, ::testing::Values (0, 1, 2));
