#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "AllocationCounter.h"
#include "MessagePump.h"
#include "RoomEffectTestSupport.h"
#include "SofaTestFiles.h"
#include "engine/AmbisonicBinauralDecoder.h"
#include "engine/AmbisonicRoomReverb.h"

namespace
{
    constexpr double rate = 48000.0;
    constexpr int blockSize = 256;

    /** Where channel k's response shows itself: an impulse of (k + 1) / 10 at sample 3k + 1 and
        -(k + 1) / 20 on the last sample of its segment. Every position holds the same responses;
        the samples beyond the nine segments and the whole right receiver hold 5, which must
        never be heard. */
    float segmentSample (int channel, int i, int perChannel)
    {
        if (i == 3 * channel + 1)
            return (float) (channel + 1) / 10.0f;

        return i == perChannel - 1 ? -(float) (channel + 1) / 20.0f : 0.0f;
    }

    sofa::HrirSet roomSet (int filterLength)
    {
        const auto perChannel = filterLength / 9;
        sofa::HrirSet set;
        set.sampleRate = rate;
        set.numSamples = filterLength;
        set.delays = { 0.0f, 0.0f };

        for (const int azimuth : { 0, 90, 180, 270 })
        {
            set.sourcePositions.insert (set.sourcePositions.end(), { (double) azimuth, 0.0, 1.0 });
            ++set.numMeasurements;

            for (int i = 0; i < filterLength; ++i)
                set.impulseResponses.push_back (i < 9 * perChannel ? segmentSample (i / perChannel, i % perChannel, perChannel) : 5.0f);

            set.impulseResponses.insert (set.impulseResponses.end(), (size_t) filterLength, 5.0f);
        }

        return set;
    }

    struct RoomReverbTest : ::testing::Test
    {
        SofaTestFiles files;
        AmbisonicRoomReverb reverb;

        /** Loads a room, looks it up and waits until its responses play, without cross-fades. */
        void load (int filterLength)
        {
            reverb.setRoomFile (juce::File (files.write ("room_test.sofa", roomSet (filterLength))));
            reverb.prepare (rate, blockSize);
            reverb.setCrossfadeDuration (0.0);
            reverb.updatePosition (0.0, 0.0, 1.0, false);
            ASSERT_TRUE (pumpMessagesUntil ([this] { return reverb.getAppliedUpdateCount() >= 2; })) << "the load never called back";
            settle();
        }

        void settle()
        {
            room_effect_test::settle ([this] (int k) -> ConvolutionSlot& { return reverb.getConvolutionSlot (k); }, 9,
                                      [this] { respond (blockSize, { blockSize }, 0.0f); });
        }

        /** The nine output channels for an input of `length` samples, processed in blocks of the
            given sizes (repeated), the input starting with `first`. */
        std::vector<std::vector<float>> respond (int length, std::vector<int> blockSizes = { blockSize }, float first = 1.0f)
        {
            std::vector<std::vector<float>> out (9, std::vector<float> ((size_t) length, 0.0f));
            juce::AudioBuffer<float> input (1, blockSize), output (9, blockSize);

            for (int done = 0, b = 0; done < length; ++b)
            {
                const auto n = juce::jmin (blockSizes[(size_t) b % blockSizes.size()], length - done);
                juce::AudioBuffer<float> in (input.getArrayOfWritePointers(), 1, n), o (output.getArrayOfWritePointers(), 9, n);
                in.clear();
                if (done == 0)
                    in.setSample (0, 0, first);

                // Samples beyond the block hold a marker that must survive.
                for (int k = 0; k < 9; ++k)
                    juce::FloatVectorOperations::fill (output.getWritePointer (k), 7.0f, blockSize);

                reverb.process (in, o);

                for (int k = 0; k < 9; ++k)
                {
                    std::copy (o.getReadPointer (k), o.getReadPointer (k) + n, out[(size_t) k].begin() + done);
                    // Nothing beyond the n samples is touched.
                    if (n < blockSize)
                    {
                        EXPECT_EQ (output.getSample (k, n), 7.0f);
                    }
                }

                done += n;
            }

            return out;
        }

        /** Checks that channels below `active` carry their segments and the others are silent. */
        void expectSegments (const std::vector<std::vector<float>>& out, int perChannel, int active)
        {
            for (int k = 0; k < 9; ++k)
                for (int i = 0; i < (int) out[(size_t) k].size(); ++i)
                {
                    const auto expected = k < active && i < perChannel ? segmentSample (k, i, perChannel) : 0.0f;
                    ASSERT_NEAR (out[(size_t) k][(size_t) i], expected, 1.0e-6f) << "channel " << k << ", sample " << i;
                }
        }
    };

    struct FilterLengths : RoomReverbTest, ::testing::WithParamInterface<int> {};
}

TEST_P (FilterLengths, NineResponsesCutFromTheLeftReceiver)
{
    // 9000 and 9004 give 1000 samples per channel at the same offsets; the last 4 samples of
    // 9004, the right receiver and the delays are never heard.
    load (GetParam());
    expectSegments (respond (1100), 1000, 9);
}

INSTANTIATE_TEST_SUITE_P (Lengths, FilterLengths, ::testing::Values (9000, 9004));

TEST_F (RoomReverbTest, OnlyTheActiveChannelsCarrySound)
{
    load (9000);

    for (const int active : { 1, 3, 9 })
    {
        // As the "Reverb Order" handler does: the new count, then a forced update.
        reverb.setNumChannels (active);
        reverb.updatePosition (0.0, 0.0, 1.0, true);
        settle();
        expectSegments (respond (1100), 1000, active);
    }
}

// Until the room has loaded no convolution has a response of the room: the room is silent,
// and does not pass the send on to the decoder in its place.
TEST_F (RoomReverbTest, SilentUntilTheRoomHasLoaded)
{
    reverb.setRoomFile (juce::File (files.write ("room_test.sofa", roomSet (9000))));
    reverb.prepare (rate, blockSize);
    expectSegments (respond (1100), 1000, 0);

    // A lookup before the load (no message is pumped, so it never calls back) hands over what
    // the data set holds until then: nothing to convolve with either.
    reverb.updatePosition (0.0, 0.0, 1.0, false);
    settle();
    expectSegments (respond (1100), 1000, 0);
}

// Channels above a lowered order are not run. When the order rises again they start from
// silence: the input they held from before never plays.
TEST_F (RoomReverbTest, ChannelsThatComeBackStartFromSilence)
{
    load (9000);
    respond (blockSize, { blockSize }, 1000.0f);  // rings on until sample 999 of every channel

    reverb.setNumChannels (1);
    respond (blockSize, { blockSize }, 0.0f);

    reverb.setCrossfadeDuration (0.05);
    reverb.setNumChannels (9);
    reverb.updatePosition (0.0, 0.0, 1.0, true);
    const auto out = respond (1100, { blockSize }, 0.0f);

    for (int k = 1; k < 9; ++k)
        EXPECT_EQ (*std::max_element (out[(size_t) k].begin(), out[(size_t) k].end(), [] (float a, float b) { return std::abs (a) < std::abs (b); }), 0.0f)
            << "channel " << k;

    // Channel 0 ran on: its ring ends at sample 999 of the loud impulse.
    EXPECT_FLOAT_EQ (out[0][999 - 2 * blockSize], -1000.0f / 20.0f);

    reverb.setCrossfadeDuration (0.0);
    settle();
    expectSegments (respond (1100), 1000, 9);
}

TEST_F (RoomReverbTest, BlocksOfAnySizeGiveAsManySamples)
{
    load (9000);
    expectSegments (respond (1100, { 1, 37, blockSize, 100, 5 }), 1000, 9);
}

TEST_F (RoomReverbTest, ResetKeepsTheResponsesAndClearsThePast)
{
    load (9000);

    // A loud past that would ring on for 1000 samples.
    for (int b = 0; b < 3; ++b)
        respond (blockSize, { blockSize }, 1000.0f);

    reverb.reset();
    expectSegments (respond (1100), 1000, 9);
}

TEST_F (RoomReverbTest, LooksUpOnlyBeyondTheThresholdsOrWhenForced)
{
    load (9000);

    // The thresholds widened from single precision; these sums are exact in double.
    const double angle = 0.01745329238474369, distance = 0.009999999776482582;
    const auto lookups = [this] { return reverb.getAppliedUpdateCount(); };
    auto before = lookups();

    reverb.updatePosition (0.0, 0.0, 1.0, false);
    reverb.updatePosition (angle, -angle, 1.0 + distance, false);
    EXPECT_EQ (lookups(), before) << "a change equal to a threshold is no change";

    // A forced update looks up but keeps measuring from the last position that passed.
    reverb.updatePosition (angle, 0.0, 1.0, true);
    EXPECT_EQ (lookups(), ++before);
    EXPECT_EQ (reverb.getLastPosition().azimuth, 0.0);

    // One degree as the processor converts it, and 1 cm in double, each pass.
    const auto oneDegree = 1.0 * 3.1415927410125732 / 180.0;
    reverb.updatePosition (oneDegree, 0.0, 1.0, false);
    EXPECT_EQ (lookups(), ++before);
    reverb.updatePosition (oneDegree, oneDegree, 1.0, false);
    EXPECT_EQ (lookups(), ++before);
    reverb.updatePosition (oneDegree, oneDegree, 1.01, false);
    EXPECT_EQ (lookups(), ++before);
}

TEST_F (RoomReverbTest, BeforePrepareOnlyThePositionIsKept)
{
    reverb.setRoomFile (juce::File (files.write ("room_test.sofa", roomSet (9000))));
    reverb.updatePosition (0.5, 0.25, 2.0, false);
    EXPECT_EQ (reverb.getAppliedUpdateCount(), 0);

    // The load's forced update uses the position stored before.
    reverb.prepare (rate, blockSize);
    ASSERT_TRUE (pumpMessagesUntil ([this] { return reverb.getAppliedUpdateCount() >= 1; }));
    EXPECT_EQ (reverb.getLastPosition().azimuth, 0.5);
    EXPECT_EQ (reverb.getLastPosition().distance, 2.0);
}

TEST_F (RoomReverbTest, UpdatingThreadsAndTheAudioThreadTogether)
{
    load (9000);

    // Two updating threads (position updates; forced updates with changing channel counts and
    // fades) while this thread plays blocks. The updates are serialised among themselves; the
    // audio thread never waits for them.
    std::atomic<int> running { 2 };
    std::thread positions ([&]
    {
        for (int i = 0; i < 2000; ++i)
            reverb.updatePosition (0.001 * (i % 100), 0.02 * (i % 7), 1.0 + 0.02 * (i % 5), false);
        --running;
    });
    std::thread forced ([&]
    {
        for (int i = 0; i < 300; ++i)
        {
            reverb.numChannels = i % 2 == 0 ? 4 : 9;
            reverb.setCrossfadeDuration (i % 2 == 0 ? 0.001 : 0.0);
            reverb.updatePosition (0.0, 0.0, 1.0, true);
        }
        --running;
    });

    while (running.load() > 0)
        respond (blockSize, { blockSize }, 0.5f);

    positions.join();
    forced.join();

    // Whatever order they ran in, the last word is the same room at all nine channels.
    reverb.numChannels = 9;
    reverb.setCrossfadeDuration (0.0);
    reverb.updatePosition (0.0, 0.0, 1.0, true);
    settle();

    // A channel whose response never changed still rings with the impulses played above, for
    // as long as its response lasts; settle() may have run as few as two blocks.
    respond (1000, { blockSize }, 0.0f);
    expectSegments (respond (1100), 1000, 9);
}

TEST_F (RoomReverbTest, TheRoomEffectPlaysWithoutAllocating)
{
    load (9000);
    AmbisonicBinauralDecoder decoder (juce::File ("/nowhere/itd.sofa"));
    decoder.prepare (rate, blockSize);

    juce::AudioBuffer<float> send (2, blockSize), ambisonic (9, blockSize);
    send.clear();
    send.setSample (0, 0, 1.0f);

    CountAllocations counter;

    for (int n : { blockSize, 1, 17, blockSize })
    {
        juce::AudioBuffer<float> sendView (send.getArrayOfWritePointers(), 2, n), ambisonicView (ambisonic.getArrayOfWritePointers(), 9, n);
        reverb.process (sendView, ambisonicView);
        decoder.process (ambisonicView, sendView);
    }

    EXPECT_EQ (counter.count(), 0);
}
