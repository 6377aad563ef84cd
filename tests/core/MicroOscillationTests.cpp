#include "ProcessorFixture.h"

TEST (MicroOscillations, TicksTraceTheFigureOfEight)
{
    MicroOscillationsHandler generator;
    generator.start();

    struct Tick { int count; double phase, azimuth, elevation, tolerance; };

    const Tick expected[] = {
        { 1, 0.10471975803375244, 0.156793, 0.311868, 1.0e-6 },
        { 2, 0.20943951606750488, 0.311868, 0.610105, 1.0e-6 },
        { 15, 1.5707963705062866, 1.5, 0.0, 1.0e-6 },
        { 30, 3.1415927410125732, 0.0, 0.0, 1.0e-6 },
    };

    int ticks = 0;

    for (const auto& e : expected)
    {
        while (ticks < e.count)
        {
            generator.tick();
            ++ticks;
        }

        // The phase is the running sum of single-precision steps; it is never wrapped.
        EXPECT_NEAR (generator.phase.load(), e.phase, 1.0e-12) << "tick " << e.count;
        EXPECT_NEAR (generator.azimuthOffset.load(), e.azimuth, e.tolerance) << "tick " << e.count;
        EXPECT_NEAR (generator.elevationOffset.load(), e.elevation, e.tolerance) << "tick " << e.count;
    }

    generator.stop();
}

class MicroOscillationSwitch : public ProcessorFixture
{
protected:
    void SetUp() override
    {
        ProcessorFixture::SetUp();
        prepare();
    }

    void handle (bool on)
    {
        setSwitch ("B9", on);
    }

    MicroOscillationsHandler& generator() { return processor->microOscillations; }
};

TEST_F (MicroOscillationSwitch, HandlingRestartsFromPhaseZero)
{
    handle (true);
    EXPECT_TRUE (generator().isRunning());

    for (int i = 0; i < 7; ++i)
        generator().tick();

    // A host that sends "on" again with every block leaves the figure where it is.
    const auto phase = generator().phase.load();
    handle (true);
    EXPECT_EQ (generator().phase.load(), phase);

    handle (false);
    handle (true);
    EXPECT_EQ (generator().phase.load(), 0.0);
    EXPECT_EQ (generator().azimuthOffset.load(), 0.0);
    EXPECT_TRUE (generator().isRunning());

    // Preparing handles every switch, so it restarts a running figure too.
    for (int i = 0; i < 7; ++i)
        generator().tick();

    processor->prepareToPlay (rate, blockSize);
    EXPECT_EQ (generator().phase.load(), 0.0);
    EXPECT_TRUE (generator().isRunning());
}

TEST_F (MicroOscillationSwitch, OffZeroesTheOffsetsAndResendsThePositionOnce)
{
    handle (true);
    for (int i = 0; i < 20; ++i)
        generator().tick();

    runMessageLoopFor (30);
    const auto before = processor->ildModel.getUpdateCount();
    handle (false);
    EXPECT_FALSE (generator().isRunning());
    EXPECT_EQ (generator().azimuthOffset.load(), 0.0);
    EXPECT_EQ (generator().elevationOffset.load(), 0.0);

    EXPECT_EQ (processor->ildModel.getUpdateCount(), before + 1);   // at once
    runMessageLoopFor (30);
    EXPECT_EQ (processor->ildModel.getUpdateCount(), before + 1);

    const auto p = processor->ildModel.getLookupPosition();
    EXPECT_DOUBLE_EQ (p.azimuth, processor->getSourcePosition().azimuth);
    EXPECT_DOUBLE_EQ (p.elevation, 0.0);
}

TEST_F (MicroOscillationSwitch, BlocksAdvanceTheFigureByTheAudioTheyCarry)
{
    handle (true);

    // 0.25 s of audio is 25 steps, whatever the block size and however long it took; no
    // step passes without audio.
    runMessageLoopFor (50);
    EXPECT_EQ (generator().phase.load(), 0.0);

    for (const int size : { 64, 37, 1 })
    {
        handle (false);   // switched on again, the figure starts over
        handle (true);
        juce::MidiBuffer midi;

        for (int done = 0; done < (int) rate / 4; done += size)
        {
            auto block = constantBlock (0.1f, 0.1f, juce::jmin (size, (int) rate / 4 - done));
            processor->processBlock (block, midi);
        }

        double expected = 0.0;
        for (int i = 0; i < 25; ++i)
            expected = generator().phaseStep + expected;

        EXPECT_EQ (generator().phase.load(), expected) << "blocks of " << size;
    }

    // Each step sends the position again, through the message thread.
    EXPECT_TRUE (runMessageLoopUntil ([this] { return processor->ildModel.getLookupPosition().azimuth != 0.0; }));
}
