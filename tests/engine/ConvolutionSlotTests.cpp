#include <atomic>
#include <cmath>

#include "AllocationCounter.h"
#include "ConvolutionTestSupport.h"

using namespace convolution_test;
using Access = ConvolutionSlotTestAccess;

namespace
{
    constexpr double rate = 48000.0;
    constexpr int blockSize = 64;

    std::vector<float> impulseBlock()
    {
        std::vector<float> block ((size_t) blockSize, 0.0f);
        block[0] = 1.0f;
        return block;
    }

    std::vector<float> constant (size_t length, float value)
    {
        return std::vector<float> (length, value);
    }

    // The output of one impulse block: the response now playing, first blockSize samples.
    std::vector<float> respond (ConvolutionSlot& slot)
    {
        auto out = run (slot, impulseBlock(), blockSize);
        run (slot, constant (4 * blockSize, 0.0f), blockSize);  // let the tail die out
        return out;
    }

    /** A prepared slot that passes its input through, so that a response's fade starts from 1. */
    struct ConvolutionSlotTest : public ::testing::Test
    {
        void SetUp() override
        {
            slot.prepare (rate, blockSize);
            slot.setCrossfadeDuration (0.0);
            handOver (slot, makeIr ({ 1.0f }), blockSize);
            run (slot, constant (blockSize, 0.0f), blockSize);
            slot.setCrossfadeDuration (0.05);
        }

        ConvolutionSlot slot;
    };
}

//==============================================================================
TEST (ConvolutionSlot, UnpreparedLeavesTheBlockAlonePreparedIsSilentUntilItsFirstResponse)
{
    ConvolutionSlot slot;
    slot.setImpulseResponse (makeIr ({ 0.0f, 0.5f }));
    const auto input = constant (100, 0.25f);
    EXPECT_EQ (run (slot, input, 100), input);

    ConvolutionSlot fresh;
    fresh.prepare (rate, blockSize);
    EXPECT_EQ (run (fresh, input, 50), constant (input.size(), 0.0f));
}

TEST_F (ConvolutionSlotTest, TwoHandOversBeforeTheNextBlockLoadOnlyTheSecond)
{
    slot.setCrossfadeDuration (0.0);
    slot.setImpulseResponse (makeIr ({ 0.0f, 0.0f, 0.0f, 0.5f }));
    slot.setImpulseResponse (makeIr ({ 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.25f }));

    // Responses are picked up asynchronously: every block until the switch plays the old one,
    // and none ever plays the first hand-over.
    auto sawSecond = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (10);

    while (! sawSecond && std::chrono::steady_clock::now() < deadline)
    {
        const auto out = run (slot, impulseBlock(), blockSize);
        ASSERT_EQ (out[3], 0.0f);
        sawSecond = out[5] == 0.25f;

        if (! sawSecond)
        {
            ASSERT_EQ (out[0], 1.0f);
        }

        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }

    EXPECT_TRUE (sawSecond);
}

TEST_F (ConvolutionSlotTest, HandOverWaitsWhileTheAudioSideHoldsTheLock)
{
    slot.setCrossfadeDuration (0.0);
    auto& lock = Access::lock (slot);
    lock.enter();  // as process does while it takes a response over

    std::atomic<bool> handedOver { false };
    std::thread updater ([&]
    {
        slot.setImpulseResponse (makeIr ({ 0.5f }));
        handedOver = true;
    });

    std::this_thread::sleep_for (std::chrono::milliseconds (50));
    EXPECT_FALSE (handedOver.load());

    lock.exit();
    updater.join();
    EXPECT_TRUE (handedOver.load());

    run (slot, impulseBlock(), blockSize);
    waitForLoader (slot.getConvolution());
    EXPECT_EQ (respond (slot)[0], 0.5f);
}

TEST_F (ConvolutionSlotTest, BlockMeetingTheUpdatersLockKeepsTheCurrentResponse)
{
    slot.setCrossfadeDuration (0.0);
    slot.setImpulseResponse (makeIr ({ 0.5f }));

    auto& lock = Access::lock (slot);
    lock.enter();  // the updating side in the middle of a hand-over

    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ (run (slot, impulseBlock(), blockSize)[0], 1.0f);
        waitForLoader (slot.getConvolution());
    }

    EXPECT_TRUE (Access::irPending (slot));
    lock.exit();

    run (slot, impulseBlock(), blockSize);  // takes the response over now
    EXPECT_FALSE (Access::irPending (slot));
    waitForLoader (slot.getConvolution());
    EXPECT_EQ (respond (slot)[0], 0.5f);
}

//==============================================================================
// The fade is read off the output: a constant input through single-sample responses makes
// the output the blend of the two gains.
namespace
{
    struct Fade
    {
        size_t length = 0;        // samples from the install to the first full new sample
        double worstLinearity = 0.0;
    };

    Fade measureFade (const std::vector<float>& out, float from, float to)
    {
        Fade fade;

        while (fade.length < out.size() && std::abs (out[fade.length] - to) > 1.0e-6f)
            ++fade.length;

        fade.length += 1;

        for (size_t k = 0; k < fade.length && k < out.size(); ++k)
        {
            const auto expected = from + (to - from) * (double) (k + 1) / (double) fade.length;
            fade.worstLinearity = juce::jmax (fade.worstLinearity, std::abs (out[k] - expected));
        }

        return fade;
    }
}

TEST (ConvolutionSlotFade, DurationSetBeforePrepareFadesOverFloorOfRateTimesDuration)
{
    ConvolutionSlot slot;
    slot.setCrossfadeDuration (0.2);
    slot.prepare (rate, blockSize);

    handOver (slot, makeIr ({ 3.0f }), blockSize);
    const auto out = run (slot, constant (12000, 1.0f), blockSize);

    // The first response fades in from silence (here its input, through a single tap).
    const auto fade = measureFade (out, 0.0f, 3.0f);
    EXPECT_EQ (fade.length, 9600u);
    EXPECT_LT (fade.worstLinearity, 1.0e-5);
    EXPECT_FLOAT_EQ (out.back(), 3.0f);
}

TEST_F (ConvolutionSlotTest, DefaultFadeIsFiftyMilliseconds)
{
    handOver (slot, makeIr ({ -1.0f }), blockSize);
    const auto fade = measureFade (run (slot, constant (4000, 1.0f), blockSize), 1.0f, -1.0f);
    EXPECT_EQ (fade.length, 2400u);
}

TEST_F (ConvolutionSlotTest, ShorteningDuringAFadeEndsItAndLaterFadesUseTheNewLength)
{
    slot.setCrossfadeDuration (0.2);
    handOver (slot, makeIr ({ 3.0f }), blockSize);

    const auto during = run (slot, constant (1024, 1.0f), blockSize);
    EXPECT_GT (during.back(), 1.0f);
    EXPECT_LT (during.back(), 1.5f);

    slot.setCrossfadeDuration (0.01);
    const auto after = run (slot, constant (256, 1.0f), blockSize);
    EXPECT_EQ (after, constant (256, 3.0f));

    handOver (slot, makeIr ({ 5.0f }), blockSize);
    const auto fade = measureFade (run (slot, constant (1000, 1.0f), blockSize), 3.0f, 5.0f);
    EXPECT_EQ (fade.length, 480u);  // floor (0.01 * 48000)
    EXPECT_LT (fade.worstLinearity, 1.0e-5);
}

// Responses handed over during a fade (a moving source hands one over at every step) are held
// back, and only the newest is built, shortly before the fade ends. What plays must not change:
// the newest fades in after the fade, and the ones it replaced never play. Offline, with the
// host waiting for the loader after every block, that happens on the first block after it.
TEST_F (ConvolutionSlotTest, ResponsesHandedOverDuringAFadeInstallOnlyTheNewestAfterIt)
{
    constexpr int fadeBlocks = 75;  // 0.1 s
    const auto handOverDuring = [&] (int block)
    {
        if (block == 10 || block == 30 || block == 50)
            slot.setImpulseResponse (makeIr ({ block == 50 ? 5.0f : (block == 10 ? 3.0f : 4.0f) }));
    };

    for (const bool offline : { true, false })
    {
        SCOPED_TRACE (offline ? "offline" : "real time");
        std::vector<float> out;

        // In real time the loader builds the newest response by its first estimate of the fade's
        // end at the latest, on its own clock: an audio thread that the machine stalls for longer
        // than the blocks between two hand-overs is no longer in real time, and runs again.
        constexpr auto stall = std::chrono::milliseconds (10);
        constexpr int attempts = 50;
        bool inRealTime = false;

        for (int attempt = 0; attempt < attempts && ! inRealTime; ++attempt)
        {
            slot.setCrossfadeDuration (0.0);
            handOver (slot, makeIr ({ 2.0f }), blockSize);
            run (slot, constant (blockSize, 0.0f), blockSize);
            slot.setCrossfadeDuration (0.1);
            handOver (slot, makeIr ({ 1.0f }), blockSize);

            out.clear();
            inRealTime = true;
            auto next = std::chrono::steady_clock::now();
            const auto deadline = next + std::chrono::seconds (10);

            for (int block = 0; block < 2 * fadeBlocks + 20 || (! offline && out.back() != 5.0f); ++block)
            {
                ASSERT_LT (std::chrono::steady_clock::now(), deadline) << "the newest response never played";
                handOverDuring (block);
                const auto piece = run (slot, constant (blockSize, 1.0f), blockSize);
                out.insert (out.end(), piece.begin(), piece.end());

                if (offline)
                {
                    waitForLoader (slot.getConvolution());
                }
                else
                {
                    inRealTime = inRealTime && std::chrono::steady_clock::now() < next + stall;
                    next += std::chrono::microseconds (1333);
                    std::this_thread::sleep_until (next);
                }
            }
        }

        ASSERT_TRUE (inRealTime) << "the machine stalled every one of " << attempts << " runs";

        const auto first = measureFade (out, 2.0f, 1.0f);
        EXPECT_EQ (first.length, 4800u);

        // Then from 1 straight to 5, never through 3 or 4.
        auto start = first.length;
        while (start < out.size() && out[start] == 1.0f)
            ++start;

        if (offline)
        {
            EXPECT_EQ (start, first.length) << "the newest started late";
        }

        const auto second = measureFade ({ out.begin() + (long) start, out.end() }, 1.0f, 5.0f);
        EXPECT_EQ (second.length, 4800u);
        EXPECT_LT (second.worstLinearity, 1.0e-5);
    }
}

// Near a fade's end the loader has built the newest response for it. One handed over after
// that waits for the end of the fade the built one starts, instead of replacing it: a build
// for a response a few milliseconds newer. Updaters time their lookups to msBeforeNextBuild,
// which counts the fade that runs and the one a response on its way will start.
TEST_F (ConvolutionSlotTest, AResponseBuiltForAFadesEndPlaysAndANewerOneWaitsForItsFade)
{
    auto& convolution = slot.getConvolution();
    constexpr int leadMs = 2 * 2 + 3;  // two block periods (1.33 ms, rounded up) and a margin

    slot.setCrossfadeDuration (0.0);
    handOver (slot, makeIr ({ 2.0f }), blockSize);
    run (slot, constant (blockSize, 0.0f), blockSize);
    EXPECT_EQ (convolution.msBeforeNextBuild(), 0) << "nothing runs and nothing comes";

    slot.setCrossfadeDuration (0.1);
    handOver (slot, makeIr ({ 1.0f }), blockSize);
    EXPECT_EQ (convolution.msBeforeNextBuild(), 3 + 100 - leadMs) << "installed within a block and a millisecond, then its fade";

    auto out = run (slot, constant (blockSize, 1.0f), blockSize);  // installs it: 99 ms of fade left
    EXPECT_EQ (convolution.msBeforeNextBuild(), 99 - leadMs);

    slot.setImpulseResponse (makeIr ({ 3.0f }));
    EXPECT_EQ (convolution.msBeforeNextBuild(), 99 + 100 - leadMs);
    const auto passOn = [&]
    {
        const auto piece = run (slot, constant (blockSize, 1.0f), blockSize);
        out.insert (out.end(), piece.begin(), piece.end());
        waitForLoader (convolution);  // taken and held
    };
    passOn();

    // To 5 ms before the fade's end; the loader builds the held response by its first
    // estimate of that end, at the latest: whenever its thread gets to run.
    const auto toNearEnd = run (slot, constant (4800 - 3 * blockSize - 240, 1.0f), blockSize);
    out.insert (out.end(), toNearEnd.begin(), toNearEnd.end());
    waitForBuiltResponse (convolution);

    slot.setImpulseResponse (makeIr ({ 5.0f }));
    passOn();

    // Real time: the audio thread runs on without waiting for the loader. The newer response's
    // hold ends by the loader's clock, which this run outpaces only while the machine does not
    // stall this thread: the loader is kept out until the run is done.
    {
        const std::lock_guard<std::mutex> loaderKeptOut (CrossfadingConvolutionTestAccess::buildLock (convolution));
        const auto rest = run (slot, constant (6000, 1.0f), blockSize);
        out.insert (out.end(), rest.begin(), rest.end());
    }

    EXPECT_EQ (out.back(), 3.0f) << "the built response plays, in a fade of its own";

    // The first fade's last sample is the first at 1 exactly; the built one's fade follows
    // from the next block.
    auto start = std::find (out.begin(), out.end(), 1.0f);
    while (start != out.end() && *start == 1.0f)
        ++start;

    const auto second = measureFade ({ start, out.end() }, 1.0f, 3.0f);
    EXPECT_EQ (second.length, 4800u);
    EXPECT_LT (second.worstLinearity, 1.0e-5);

    // The newer one after that fade.
    waitForLoader (convolution);
    EXPECT_EQ (run (slot, constant (6000, 1.0f), blockSize).back(), 5.0f);
}

TEST_F (ConvolutionSlotTest, ZeroLengthFadeSwitchesAtOnceEveryTime)
{
    slot.setCrossfadeDuration (1.0e-6);  // below one sample period

    for (auto gain : { 3.0f, -2.0f, 0.5f })
    {
        handOver (slot, makeIr ({ gain }), blockSize);
        EXPECT_EQ (run (slot, constant (blockSize, 1.0f), blockSize), constant (blockSize, gain));
    }
}

TEST_F (ConvolutionSlotTest, ResetClearsStateEndsTheFadeAndKeepsPendingResponses)
{
    slot.setCrossfadeDuration (0.2);
    handOver (slot, makeIr ({ 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 2.0f }), blockSize);

    // mid-fade, with input in flight: reset drops both
    auto out = run (slot, constant (1000, 1.0f), blockSize);
    slot.reset();
    out = run (slot, constant (blockSize, 0.0f), blockSize);
    EXPECT_EQ (out, constant (blockSize, 0.0f));

    // a hand-over not yet taken by the audio side, then reset: still loaded
    slot.setCrossfadeDuration (0.0);
    slot.setImpulseResponse (makeIr ({ 0.75f }));
    slot.reset();
    run (slot, constant (blockSize, 0.0f), blockSize);
    waitForLoader (slot.getConvolution());
    EXPECT_EQ (respond (slot)[0], 0.75f);

    // one already queued for building, then reset: still installed
    slot.setImpulseResponse (makeIr ({ -0.25f }));
    run (slot, constant (blockSize, 0.0f), blockSize);
    slot.reset();
    waitForLoader (slot.getConvolution());
    EXPECT_EQ (respond (slot)[0], -0.25f);
}

TEST_F (ConvolutionSlotTest, PrepareKeepsTheNewestResponseWithoutAFade)
{
    handOver (slot, makeIr ({ 0.0f, 0.5f }), blockSize);
    slot.prepare (rate, 256);
    const auto out = run (slot, impulseBlock(), 256);
    EXPECT_EQ (out[0], 0.0f);
    EXPECT_EQ (out[1], 0.5f);
}

// A convolution that the audio thread stops running (a room channel above a lowered "Reverb
// Order") and then runs again: the input it held from before must not be heard, and its
// response fades back in from silence instead of starting at full level within a sound.
TEST_F (ConvolutionSlotTest, RestartForgetsThePastAndFadesTheResponseBackIn)
{
    // A long, flat response: a constant input builds up to 1 over 1000 samples.
    juce::AudioBuffer<float> ir (1, 1000);
    juce::FloatVectorOperations::fill (ir.getWritePointer (0), 0.001f, 1000);
    slot.setCrossfadeDuration (0.0);
    handOver (slot, std::move (ir), blockSize);
    EXPECT_NEAR (run (slot, constant (2000, 1.0f), blockSize).back(), 1.0f, 1.0e-4f);

    // The past input would ring on for 1000 samples.
    slot.setCrossfadeDuration (0.05);
    slot.restart();
    EXPECT_EQ (run (slot, constant (blockSize, 0.0f), blockSize), constant (blockSize, 0.0f));
    waitForLoader (slot.getConvolution());

    // The response to the input faded in over 2400 samples, as if it had started then.
    const auto out = run (slot, constant (4000, 1.0f), blockSize);
    double sum = 0.0;

    for (size_t i = 0; i < out.size(); ++i)
    {
        const auto ramp = [] (size_t k) { return std::min (1.0, (double) (k + 1) / 2400.0); };
        sum += 0.001 * (ramp (i) - (i >= 1000 ? ramp (i - 1000) : 0.0));
        ASSERT_NEAR (out[i], sum, 1.0e-4) << i;
    }
}

TEST (CrossfadingConvolution, ResponseAtAnotherRateIsResampledKeepingItsGain)
{
    // A smooth 32-sample response at 24 kHz passes DC with the gain of its sum; its 64 samples
    // at 48 kHz must pass it with the same gain.
    std::vector<float> hann (32);
    float dcGain = 0.0f;
    for (size_t i = 0; i < hann.size(); ++i)
        dcGain += (hann[i] = 0.5f - 0.5f * std::cos (2.0f * 3.14159265f * ((float) i + 0.5f) / 32.0f));

    CrossfadingConvolution convolution;
    juce::AudioBuffer<float> ir (1, (int) hann.size());
    std::copy (hann.begin(), hann.end(), ir.getWritePointer (0));
    ASSERT_TRUE (convolution.loadImpulseResponse (std::move (ir), 24000.0));
    convolution.prepare ({ 48000.0, 64, 1 });
    EXPECT_EQ (convolution.getCurrentIrSize(), 64);

    std::vector<float> dc (64, 1.0f);
    for (int block = 0; block < 4; ++block)
    {
        std::fill (dc.begin(), dc.end(), 1.0f);
        float* channels[] = { dc.data() };
        juce::dsp::AudioBlock<float> audio (channels, 1, dc.size());
        convolution.process (juce::dsp::ProcessContextReplacing<float> (audio));
    }

    EXPECT_NEAR (dc.back(), dcGain, 0.01f * dcGain);
}

//==============================================================================
// Bad responses: the slot survives, the audio thread does not allocate, and the other slots
// carry on untouched.
namespace
{
    struct BadResponse
    {
        const char* name;
        juce::AudioBuffer<float> (*make)();
        bool finiteOutput;
        bool silent;
    };

    const BadResponse badResponses[] = {
        { "noChannels", [] { return juce::AudioBuffer<float>(); }, true, true },
        { "noSamples", [] { return juce::AudioBuffer<float> (1, 0); }, true, true },
        { "oneSample", [] { return makeIr ({ 0.5f }); }, true, false },
        { "elevenSeconds", [] { return randomIr (11 * 48000, 5u); }, true, false },
        { "nan", [] { auto ir = randomIr (300, 6u); ir.setSample (0, 150, std::nanf ("")); return ir; }, false, false },
    };

    class ConvolutionBadResponse : public ::testing::TestWithParam<BadResponse> {};
}

TEST_P (ConvolutionBadResponse, DoesNotCrashAllocateOrSpillIntoOtherSlots)
{
    const auto& bad = GetParam();
    ConvolutionSlot victim, neighbour;
    victim.prepare (rate, blockSize);
    neighbour.prepare (rate, blockSize);
    neighbour.setCrossfadeDuration (0.0);
    handOver (neighbour, makeIr ({ 0.0f, 0.5f }), blockSize);

    victim.setCrossfadeDuration (0.0);
    auto ir = bad.make();
    const auto input = randomIr (blockSize * 40, 9u);
    std::vector<float> inputVector (input.getReadPointer (0), input.getReadPointer (0) + input.getNumSamples());
    std::vector<float> victimOut (inputVector), neighbourOut (inputVector);

    {
        CountAllocations counter;
        victim.setImpulseResponse (std::move (ir));

        for (int b = 0; b < 40; ++b)
        {
            float* v = victimOut.data() + b * blockSize;
            float* n = neighbourOut.data() + b * blockSize;
            victim.process (juce::dsp::AudioBlock<float> (&v, 1, (size_t) blockSize));
            neighbour.process (juce::dsp::AudioBlock<float> (&n, 1, (size_t) blockSize));

            if (b == 0)
                waitForLoader (victim.getConvolution());
        }

        EXPECT_EQ (counter.count(), 0);
    }

    const auto tail = std::vector<float> (victimOut.end() - 20 * blockSize, victimOut.end());

    for (auto x : tail)
    {
        if (bad.finiteOutput)
        {
            ASSERT_TRUE (std::isfinite (x));
        }

        if (bad.silent)
        {
            ASSERT_EQ (x, 0.0f);
        }
    }

    if (! bad.finiteOutput)
    {
        EXPECT_TRUE (std::any_of (tail.begin(), tail.end(), [] (float x) { return ! std::isfinite (x); }));
    }

    for (size_t i = 1; i < neighbourOut.size(); ++i)
        ASSERT_FLOAT_EQ (neighbourOut[i], 0.5f * inputVector[i - 1]) << i;
}

INSTANTIATE_TEST_SUITE_P (Responses, ConvolutionBadResponse, ::testing::ValuesIn (badResponses),
                          [] (const ::testing::TestParamInfo<BadResponse>& param) { return std::string (param.param.name); });

TEST_F (ConvolutionSlotTest, AudioSideNeverAllocates)
{
    auto long1 = randomIr (24000, 1u), long2 = randomIr (24000, 2u);
    auto signal = randomIr (blockSize, 3u);
    float* data = signal.getWritePointer (0);
    juce::dsp::AudioBlock<float> block (&data, 1, (size_t) blockSize);

    CountAllocations counter;

    slot.setImpulseResponse (std::move (long1));
    slot.process (block);
    waitForLoader (slot.getConvolution());

    for (int i = 0; i < 100; ++i)  // install, fade, a second hand-over during the fade
    {
        if (i == 10)
            slot.setImpulseResponse (std::move (long2));

        if (i == 60)
            slot.setCrossfadeDuration (0.001);

        if (i == 80)
            slot.reset();

        slot.process (block);
        slot.process (block.getSubBlock (0, 17));
    }

    EXPECT_EQ (counter.count(), 0);
}

//==============================================================================
TEST (ConvolutionSlotThreads, HandOversFromTwoThreadsWhileAudioProcesses)
{
    ConvolutionSlot slot;
    slot.prepare (rate, blockSize);
    slot.setCrossfadeDuration (0.001);

    std::atomic<bool> stop { false };
    std::thread audio ([&]
    {
        auto signal = constant ((size_t) blockSize, 0.1f);

        while (! stop)
            run (slot, signal, blockSize);
    });

    const auto updater = [&] (unsigned seed)
    {
        for (int i = 0; i < 200; ++i)
        {
            slot.setImpulseResponse (randomIr (64 + (int) ((seed * 37 + (unsigned) i) % 3000), seed + (unsigned) i));

            if (i % 50 == 0)
                slot.setCrossfadeDuration (0.001 * (i / 50 + 1));

            if (i % 40 == 20)
                slot.restart();
        }
    };

    std::thread first (updater, 1u), second (updater, 5000u);
    first.join();
    second.join();

    // A last response from here; once the audio thread has taken it over it plays alone.
    slot.setImpulseResponse (makeIr ({ 0.0f, 0.0f, 0.25f }));

    while (Access::irPendingLocked (slot) || slot.getConvolution().isLoadPending())
        std::this_thread::sleep_for (std::chrono::milliseconds (1));

    std::this_thread::sleep_for (std::chrono::milliseconds (100));  // past any fade
    stop = true;
    audio.join();

    slot.reset();
    const auto out = respond (slot);
    EXPECT_EQ (out[0], 0.0f);
    EXPECT_EQ (out[2], 0.25f);
}

TEST (ConvolutionSlotThreads, SlotsComeAndGoWhileAnotherProcesses)
{
    ConvolutionSlot slot;
    slot.prepare (rate, blockSize);
    std::atomic<bool> stop { false };

    std::thread audio ([&]
    {
        auto signal = constant ((size_t) blockSize, 0.1f);

        while (! stop)
            run (slot, signal, blockSize);
    });

    std::thread owner ([&]
    {
        for (int i = 0; i < 30; ++i)
        {
            auto others = std::make_unique<ConvolutionSlot[]> (4);

            for (size_t k = 0; k < 4; ++k)
            {
                others[k].prepare (rate, 32);
                others[k].setImpulseResponse (randomIr (2000, (unsigned) i * 4u + (unsigned) k));
                run (others[k], constant (32, 0.0f), 32);
            }
        }
    });

    for (int i = 0; i < 50; ++i)
        slot.setImpulseResponse (randomIr (500, (unsigned) i));

    owner.join();
    stop = true;
    audio.join();

    slot.setCrossfadeDuration (0.0);
    handOver (slot, makeIr ({ 0.5f }), blockSize);
    EXPECT_EQ (respond (slot)[0], 0.5f);
}
