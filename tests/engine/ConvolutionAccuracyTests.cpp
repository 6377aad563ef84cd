/*
 * Checks the convolution code against a direct convolution done in double precision.
 * CrossfadingConvolution and PartitionedConvolver are fed a cached random signal in calls of fixed
 * or random size, and their worst error divided by the reference's peak must stay below 1e-5.
 * Other tests check that every partition plan tiles the response, that each stagger phase gives
 * the same output, that convolvers sharing a HeadTransformCache match convolvers run alone bit for
 * bit, and that a reloaded convolver matches a newly built one. The references are built once per
 * length and shared by every test.
 */
#include <map>
#include <memory>

#include "ConvolutionTestSupport.h"

using namespace convolution_test;

namespace
{
    // One response length's test data: the random response, the input fed through it, the exact
    // output, and the largest absolute output sample, which scales the errors.
    struct Reference
    {
        juce::AudioBuffer<float> ir;
        std::vector<float> input;
        std::vector<double> output;
        double peak = 0.0;
    };

    // Direct time-domain convolution in double precision, computed once per response length.
    const Reference& referenceFor (int irLength)
    {
        // Keyed by response length and kept for the whole run. The unique_ptr keeps each Reference
        // at a fixed address when the map grows, so the references handed out stay valid.
        static std::map<int, std::unique_ptr<Reference>> cache;

        auto& entry = cache[irLength];

        if (entry == nullptr)
        {
            entry = std::make_unique<Reference>();
            // The seed depends on the length, so each length gets its own response, and the same
            // one on every run.
            entry->ir = randomIr (irLength, 1000u + (unsigned) irLength);

            // Input runs 20000 samples past the response length, so every tap takes part in the
            // last 20001 output samples.
            const auto length = (size_t) irLength + 20000;
            std::mt19937 rng (7);
            std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
            entry->input.resize (length);

            for (auto& x : entry->input)
                x = dist (rng);

            entry->output.assign (length, 0.0);
            const auto* h = entry->ir.getReadPointer (0);

            for (size_t n = 0; n < length; ++n)
            {
                double sum = 0.0;

                // The bound k <= n treats samples before the start as zero, like a convolver
                // starting from silence. Output 0 is just h[0] * x[0]; output 1 is h[0] * x[1] +
                // h[1] * x[0].
                for (size_t k = 0; k <= n && k < (size_t) irLength; ++k)
                    sum += (double) h[k] * (double) entry->input[n - k];

                entry->output[n] = sum;
                entry->peak = juce::jmax (entry->peak, std::abs (sum));
            }
        }

        return *entry;
    }

    struct AccuracyCase
    {
        int irLength;
        int blockSize;
        bool varyingBlocks;  // each call a random size from 1 to blockSize
    };

    class ConvolutionAccuracy : public ::testing::TestWithParam<AccuracyCase> {};
}

TEST_P (ConvolutionAccuracy, MatchesDirectConvolution)
{
    const auto param = GetParam();
    const auto& ref = referenceFor (param.irLength);

    CrossfadingConvolution convolution;
    auto ir = ref.ir;
    // A copy is moved in, so the cached ir stays intact for later cases of the same length.
    ASSERT_TRUE (convolution.loadImpulseResponse (std::move (ir), 48000.0));
    convolution.prepare ({ 48000.0, (juce::uint32) param.blockSize, 1 });
    // Confirms the loaded response keeps all irLength samples, so the reference applies unchanged.
    ASSERT_EQ (convolution.getCurrentIrSize(), param.irLength);

    auto signal = ref.input;
    std::mt19937 rng (3);
    std::uniform_int_distribution<int> sizes (1, param.blockSize);

    for (size_t done = 0; done < signal.size();)
    {
        // The last call is cut to what remains. For a 1-sample response (20001 samples) and blocks
        // of 1000, that is twenty full calls and then one call of 1.
        const auto n = juce::jmin ((size_t) (param.varyingBlocks ? sizes (rng) : param.blockSize), signal.size() - done);
        // Processing is in place, so afterwards signal holds the convolver's output, which is
        // compared below.
        float* channel = signal.data() + done;
        juce::dsp::AudioBlock<float> block (&channel, 1, n);
        convolution.process (juce::dsp::ProcessContextReplacing<float> (block));
        done += n;
    }

    double worst = 0.0;
    size_t worstAt = 0;

    for (size_t i = 0; i < signal.size(); ++i)
    {
        const auto error = std::abs ((double) signal[i] - ref.output[i]);

        if (error > worst)
        {
            worst = error;
            worstAt = i;
        }
    }

    // Dividing by the peak lets one threshold serve every response length, whatever its output
    // level.
    EXPECT_LT (worst / ref.peak, 1.0e-5) << "at sample " << worstAt << ", peak " << ref.peak;
}

static std::vector<AccuracyCase> accuracyCases()
{
    std::vector<AccuracyCase> cases;

    // 24 cases with fixed call sizes, then 6 with random call sizes: 30 in all.
    for (auto irLength : { 1, 2, 255, 256, 257, 24000 })
        for (auto blockSize : { 1, 17, 64, 1000 })
            cases.push_back ({ irLength, blockSize, false });

    for (auto irLength : { 257, 24000 })
        for (auto blockSize : { 17, 64, 1000 })
            cases.push_back ({ irLength, blockSize, true });

    return cases;
}

// Names each case from its fields, for example "ir257_block17_varying".
INSTANTIATE_TEST_SUITE_P (LengthsAndBlocks, ConvolutionAccuracy, ::testing::ValuesIn (accuracyCases()),
                          [] (const ::testing::TestParamInfo<AccuracyCase>& param)
                          {
                              const auto& c = param.param;
                              return "ir" + std::to_string (c.irLength) + "_block" + std::to_string (c.blockSize)
                                     + (c.varyingBlocks ? "_varying" : "");
                          });

// Every plan must tile the response exactly, with each later stage starting at a whole number
// of its own blocks, at least one, into the response: the partitioned output relies on both.
TEST (PartitionPlan, CoversTheResponseWithValidStages)
{
    for (auto irLength : { 1, 100, 4096, 24000, 96000, 480001 })
    {
        for (auto blockSize : { 1, 32, 64, 256, 1024, 4096 })
        {
            const auto plan = PartitionPlan::create (irLength, blockSize);
            SCOPED_TRACE (std::to_string (irLength) + " / " + std::to_string (blockSize));

            // A positive directLength marks a plan done wholly in the time domain. It has no head
            // or stages, so it must cover the whole response by itself.
            if (plan.directLength > 0)
            {
                EXPECT_EQ (plan.directLength, irLength);
                continue;
            }

            // The head covers the first headSize * headPartitions samples. Each stage must begin
            // where the part before it ended, with no gap or overlap.
            auto covered = plan.headSize * plan.headPartitions;

            for (const auto& stage : plan.stages)
            {
                EXPECT_EQ (stage.start, covered);
                EXPECT_EQ (stage.start % stage.partitionSize, 0);
                EXPECT_GE (stage.start, stage.partitionSize);
                EXPECT_GT (stage.partitionSize, plan.headSize);
                covered += stage.partitionSize * stage.numPartitions;
            }

            // At least, not equal: the last partition may run past the end of the response.
            EXPECT_GE (covered, irLength);
        }
    }
}

// Large stages may run on any phase of the head's block grid; each phase must give the same
// output.
TEST (PartitionedConvolver, StaggeredStagesMatchDirectConvolution)
{
    const auto& ref = referenceFor (24000);

    for (auto blockSize : { 32, 64, 256 })
    {
        for (auto stagger : { 1, 2, 3, 11 })
        {
            // The fourth argument picks the phase of the head's block grid on which the large
            // stages run.
            PartitionedConvolver convolver (ref.ir.getReadPointer (0), ref.ir.getNumSamples(), blockSize, stagger);
            ASSERT_FALSE (convolver.getPlan().stages.empty());

            auto signal = ref.input;
            // Seeding from the stagger gives each phase its own sequence of call sizes.
            std::mt19937 rng ((unsigned) stagger);
            std::uniform_int_distribution<int> sizes (1, blockSize);

            for (size_t done = 0; done < signal.size();)
            {
                const auto n = juce::jmin ((size_t) sizes (rng), signal.size() - done);
                convolver.process (signal.data() + done, signal.data() + done, (int) n);
                done += n;
            }

            double worst = 0.0;

            for (size_t i = 0; i < signal.size(); ++i)
                worst = juce::jmax (worst, std::abs ((double) signal[i] - ref.output[i]));

            EXPECT_LT (worst / ref.peak, 1.0e-5) << "block " << blockSize << ", stagger " << stagger;
        }
    }
}

// A group sharing head transforms gives exactly what its convolvers give alone: fed the same
// signal (where the cache answers) and fed different signals in turn (where it must not), in
// calls of varying length.
TEST (HeadTransformCache, GroupOutputIsBitIdenticalToConvolversAlone)
{
    constexpr int blockSize = 64;
    const std::vector<int> lengths { 600, 600, 3000, 24000 };  // the 3000 plan has the same head size
    std::vector<juce::AudioBuffer<float>> irs;

    for (size_t i = 0; i < lengths.size(); ++i)
        irs.push_back (randomIr (lengths[i], 50u + (unsigned) i));

    const auto makeGroup = [&]
    {
        std::vector<std::unique_ptr<PartitionedConvolver>> group;

        for (auto& ir : irs)
            group.push_back (std::make_unique<PartitionedConvolver> (ir.getReadPointer (0), ir.getNumSamples(), blockSize));

        return group;
    };

    // Two groups built from the same responses. One runs on its own and the other through the
    // cache, so any difference comes from the cache.
    auto alone = makeGroup(), shared = makeGroup();
    HeadTransformCache cache;
    cache.prepare (blockSize);

    std::mt19937 rng (3);
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
    std::uniform_int_distribution<int> sizes (1, blockSize);

    for (int call = 0; call < 2000; ++call)
    {
        const auto n = sizes (rng);
        std::vector<float> common ((size_t) n);

        for (auto& x : common)
            x = dist (rng);

        for (size_t c = 0; c < alone.size(); ++c)
        {
            // The last convolver of every other call hears another signal.
            auto input = common;

            // On odd calls the last convolver gets fresh noise, so a cached transform of the
            // common input would be wrong for it.
            if (c + 1 == alone.size() && call % 2 == 1)
                for (auto& x : input)
                    x = dist (rng);

            std::vector<float> expected ((size_t) n), got ((size_t) n);
            alone[c]->process (input.data(), expected.data(), n);
            shared[c]->process (input.data(), got.data(), n, &cache);
            // memcmp demands identical bits, not closeness within a tolerance.
            ASSERT_EQ (std::memcmp (expected.data(), got.data(), sizeof (float) * (size_t) n), 0)
                << "call " << call << ", convolver " << c;
        }
    }
}

// A used convolver refilled with a new response plays exactly what one built for it plays; a
// response of another length, or calls of another size, leave it as it was.
TEST (PartitionedConvolver, ReloadedConvolverIsBitIdenticalToANewOne)
{
    constexpr int blockSize = 64;
    std::mt19937 rng (5);
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
    std::uniform_int_distribution<int> sizes (1, blockSize);

    const auto play = [&] (PartitionedConvolver& convolver, int numSamples)
    {
        std::vector<float> signal ((size_t) numSamples);
        for (auto& x : signal)
            x = dist (rng);

        for (size_t done = 0; done < signal.size();)
        {
            const auto n = juce::jmin ((size_t) sizes (rng), signal.size() - done);
            convolver.process (signal.data() + done, signal.data() + done, (int) n);
            done += n;
        }

        return signal;
    };

    // Time-domain, head-only and staged plans.
    for (const auto length : { 40, 600, 9280 })
    {
        const auto first = randomIr (length, 70u + (unsigned) length);
        const auto second = randomIr (length, 90u + (unsigned) length);

        // Both convolvers use stagger 3, so their plans and phases match.
        PartitionedConvolver reused (first.getReadPointer (0), length, blockSize, 3);
        // Playing several response lengths first fills the convolver's internal history, which
        // reload must then discard.
        play (reused, 3 * length + 1000);

        // A different length or a different block size must be refused. Only the matching call
        // after them may succeed.
        EXPECT_FALSE (reused.reload (second.getReadPointer (0), length + 1, blockSize));
        EXPECT_FALSE (reused.reload (second.getReadPointer (0), length, blockSize * 2));
        ASSERT_TRUE (reused.reload (second.getReadPointer (0), length, blockSize));

        PartitionedConvolver fresh (second.getReadPointer (0), length, blockSize, 3);
        // Reseeding the shared generator to the same value gives both convolvers the same input
        // and the same call sizes.
        const auto seed = rng();
        rng.seed (seed);
        const auto fromReused = play (reused, 2 * length + 1000);
        rng.seed (seed);
        const auto fromFresh = play (fresh, 2 * length + 1000);

        // The vectors are compared element by element for exact equality.
        EXPECT_EQ (fromReused, fromFresh) << length << " samples";
    }
}
