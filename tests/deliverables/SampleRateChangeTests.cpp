// A host that prepares an instance again at another rate (a session's rate changed, or a host
// that prepares at a default rate first) gets the sound of an instance made at that rate; and
// a burst of prepares at several rates never makes a valid data file look broken.

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <juce_dsp/juce_dsp.h>

#include "BackgroundLoads.h"
#include "HostedPlugin.h"
#include "core/PluginProcessor.h"
#include "engine/BackgroundWork.h"
#include "engine/MessagePump.h"
#include "engine/WarningRecorder.h"

namespace
{
    constexpr int blockSize = 256;

    void settle (HostedPlugin& plugin)
    {
        ASSERT_TRUE (waitForBackgroundWork ([&plugin] { return plugin.isBackgroundWorkSettled(); },
                                            [&plugin] (int ms) { plugin.idle (ms); }));
    }

    void setByName (HostedPlugin& plugin, const juce::String& name, float normalisedValue)
    {
        for (int i = 0; i < plugin.getNumParameters(); ++i)
        {
            if (plugin.getParameterInfo (i).name == name)
            {
                plugin.setParameter (i, normalisedValue);
                return;
            }
        }

        FAIL() << "no parameter " << name;
    }

    /** The response to an impulse on the left input, once every load, build and fade that the
        last prepare started is over. */
    juce::AudioBuffer<float> impulseResponse (HostedPlugin& plugin, double rate, double seconds)
    {
        juce::AudioBuffer<float> block (2, blockSize);
        settle (plugin);

        // The first block hands the loaded responses over; their fades end well within this.
        for (int done = 0; done < (int) (0.3 * rate); done += blockSize)
        {
            block.clear();
            plugin.process (block);
            settle (plugin);
        }

        juce::AudioBuffer<float> response (2, (int) (seconds * rate));
        for (int start = 0; start < response.getNumSamples(); start += blockSize)
        {
            const auto n = juce::jmin (blockSize, response.getNumSamples() - start);
            juce::AudioBuffer<float> view (block.getArrayOfWritePointers(), 2, n);
            view.clear();
            if (start == 0)
                view.setSample (0, 0, 1.0f);

            plugin.process (view);
            for (int ch = 0; ch < 2; ++ch)
                response.copyFrom (ch, start, view, ch, 0, n);
        }

        return response;
    }

    /** The cues that tell a rate's data from another's: the lag of the right ear behind the
        left at their cross-correlation's peak (samples, within 2 ms), the right ear's level
        lead over the left in 4 to 8 kHz (dB), and the energy 50 to 250 ms after the impulse
        against that of the first 50 ms (dB). */
    struct Cues
    {
        int lag = 0;
        double bandLead = 0.0, lateToEarly = 0.0;
    };

    Cues measureCues (const juce::AudioBuffer<float>& b, double rate)
    {
        Cues cues;
        const auto maxLag = (int) (0.002 * rate);
        double best = -1.0;

        for (int lag = -maxLag; lag <= maxLag; ++lag)
        {
            double sum = 0.0;
            for (int i = 0; i < b.getNumSamples(); ++i)
                if (i + lag >= 0 && i + lag < b.getNumSamples())
                    sum += (double) b.getSample (0, i) * b.getSample (1, i + lag);

            if (std::abs (sum) > best)
            {
                best = std::abs (sum);
                cues.lag = lag;
            }
        }

        constexpr int order = 14;
        const juce::dsp::FFT fft (order);
        double band[2] = {};
        for (int ch = 0; ch < 2; ++ch)
        {
            std::vector<float> data ((size_t) 2 << order, 0.0f);
            std::copy (b.getReadPointer (ch), b.getReadPointer (ch) + juce::jmin (b.getNumSamples(), 1 << order), data.begin());
            fft.performFrequencyOnlyForwardTransform (data.data());
            for (int k = 0; k <= (1 << (order - 1)); ++k)
            {
                const auto f = k * rate / (1 << order);
                if (f >= 4000.0 && f <= 8000.0)
                    band[ch] += (double) data[(size_t) k] * data[(size_t) k];
            }
        }
        cues.bandLead = 10.0 * std::log10 (band[1] / juce::jmax (1.0e-30, band[0]));

        const auto energy = [&] (double from, double to)
        {
            double e = 0.0;
            for (int ch = 0; ch < 2; ++ch)
                for (int i = (int) (from * rate); i < juce::jmin (b.getNumSamples(), (int) (to * rate)); ++i)
                    e += (double) b.getSample (ch, i) * b.getSample (ch, i);
            return e;
        };
        cues.lateToEarly = 10.0 * std::log10 (juce::jmax (1.0e-30, energy (0.05, 0.25)) / juce::jmax (1.0e-30, energy (0.0, 0.05)));
        return cues;
    }

    std::string describe (const Cues& c)
    {
        return "lag " + std::to_string (c.lag) + " samples, 4-8 kHz lead " + juce::String (c.bandLead, 1).toStdString()
             + " dB, late/early " + juce::String (c.lateToEarly, 1).toStdString() + " dB";
    }

    float largestDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
    {
        float difference = 0.0f;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < juce::jmin (a.getNumSamples(), b.getNumSamples()); ++i)
                difference = std::max (difference, std::abs (a.getSample (ch, i) - b.getSample (ch, i)));
        return difference;
    }

    struct Listening
    {
        const char* name;
        std::vector<std::pair<const char*, float>> parameters; // normalised values
        double seconds;
    };

    // +90 degrees is 0.75 of "Azimuth"'s -180..180; the room alone needs its tail.
    const Listening directPath { "DirectPathAtRight", { { "Bypass Reverb", 1.0f }, { "Azimuth", 0.75f } }, 0.05 };
    const Listening roomAlone { "RoomAlone", { { "Reverb Only", 1.0f } }, 0.3 };

    struct RateChange
    {
        const char* format;
        const char* path;
        double newRate;
        Listening listening;
    };

    std::string caseName (const testing::TestParamInfo<RateChange>& info)
    {
        return std::string (info.param.format) + "_" + std::to_string ((int) info.param.newRate) + "_" + info.param.listening.name;
    }

    class PreparedAgain : public testing::TestWithParam<RateChange>
    {
    protected:
        std::unique_ptr<HostedPlugin> open()
        {
            // Offline, every block waits for the loads and builds that the last prepare started,
            // so the renders below need no settling of their own.
            auto plugin = HostedPlugin::open (GetParam().path);
            plugin->setOffline();
            for (const auto& [name, value] : GetParam().listening.parameters)
                setByName (*plugin, name, value);
            return plugin;
        }
    };
}

// Unity prepares an effect once, when it creates it, and creates a new one at a new rate: its
// interface has no second prepare to test.
TEST_P (PreparedAgain, AtAnotherRateRendersAsAnInstanceMadeAtThatRate)
{
    const auto& c = GetParam();

    auto fresh = open();
    fresh->prepare (c.newRate, blockSize);
    const auto expected = impulseResponse (*fresh, c.newRate, c.listening.seconds);
    fresh.reset();

    auto again = open();
    again->prepare (48000.0, blockSize);
    impulseResponse (*again, 48000.0, 0.01);
    again->prepare (c.newRate, blockSize);
    const auto rendered = impulseResponse (*again, c.newRate, c.listening.seconds);

    std::cout << "prepared again: " << describe (measureCues (rendered, c.newRate)) << std::endl;
    ASSERT_GT (expected.getMagnitude (0, expected.getNumSamples()), 1.0e-3f);
    EXPECT_LE (largestDifference (rendered, expected), 1.0e-6f)
        << "prepared again: " << describe (measureCues (rendered, c.newRate))
        << "; made at the rate: " << describe (measureCues (expected, c.newRate));
}

INSTANTIATE_TEST_SUITE_P (Formats, PreparedAgain,
                          testing::Values (RateChange { "VST3", ZENTROVA_VST3_PATH, 96000.0, directPath },
                                           RateChange { "VST3", ZENTROVA_VST3_PATH, 44100.0, roomAlone },
                                           RateChange { "VST2", ZENTROVA_VST2_PATH, 96000.0, roomAlone },
                                           RateChange { "VST2", ZENTROVA_VST2_PATH, 44100.0, directPath },
                                           RateChange { "VST2", ZENTROVA_VST2_PATH, 96000.0, directPath },
                                           RateChange { "VST3", ZENTROVA_VST3_PATH, 96000.0, roomAlone }),
                          caseName);

//==============================================================================
// What the validators do to an instance: prepare, release and prepare again at one rate after
// another, several instances at once: no valid shipped file is ever refused along the way.
TEST (PreparedAgain, RapidPreparesAtSeveralRatesOnSeveralThreadsRefuseNoFile)
{
    // Each prepare waits for the loads it starts, which the address sanitizer makes many times
    // slower: fewer rounds there keep the test within its time.
#if defined (__SANITIZE_ADDRESS__)
    constexpr int numThreads = 4, roundsPerThread = 8;
#else
    constexpr int numThreads = 4, roundsPerThread = 50;
#endif
    const double rates[] = { 44100.0, 48000.0, 96000.0 };

    WarningRecorder warnings;
    std::vector<std::unique_ptr<PluginProcessor>> processors;
    for (int t = 0; t < numThreads; ++t)
        processors.push_back (std::make_unique<PluginProcessor>());

    std::atomic<int> finished { 0 };
    std::vector<std::thread> threads;

    for (int t = 0; t < numThreads; ++t)
    {
        threads.emplace_back ([&, t]
        {
            auto& processor = *processors[(size_t) t];

            for (int round = 0; round < roundsPerThread; ++round)
            {
                for (int k = 0; k < 3; ++k)
                {
                    const auto rate = rates[(size_t) (round + k + t) % 3];
                    processor.setPlayConfigDetails (2, 2, rate, 64);
                    processor.prepareToPlay (rate, 64);
                    processor.releaseResources();
                }

                processor.prepareToPlay (rates[(size_t) round % 3], 64);

                // Long enough now and then for a load to start between two prepares.
                juce::Thread::sleep (round % 2);
            }

            ++finished;
        });
    }

    // The loads' callbacks run here, on the message thread, while the prepares go on.
    EXPECT_TRUE (pumpMessagesUntil ([&] { return finished.load() == numThreads; }, 600000));

    for (auto& thread : threads)
        thread.join();

    EXPECT_TRUE (pumpMessagesUntil (isBackgroundWorkSettled, 120000));

    for (const auto& [title, message] : warnings.get())
        ADD_FAILURE() << title << ": " << message;

    EXPECT_TRUE (warnings.get().empty()) << warnings.get().size() << " refused files";
}
