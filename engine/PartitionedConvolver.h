#pragma once

#include <juce_dsp/juce_dsp.h>

#include <memory>
#include <vector>

//==============================================================================
/** How an impulse response is cut into partitions.

    The head of the response runs in partitions of headSize samples, convolved with zero
    latency (the block being filled is transformed again at every call). Later parts run in
    stages of larger partitions; a stage of partition size P starts at a multiple of P that
    is at least P, so its blocks are complete before their output is due and each of them is
    transformed once. Small partitions near the start keep the per-call cost low at small
    host blocks; large ones further out keep the number of spectra to multiply small.
*/
struct PartitionPlan
{
    struct Stage
    {
        int partitionSize = 0;  // samples, a power of two
        int numPartitions = 0;
        int start = 0;          // offset into the response, a multiple of partitionSize
    };

    int irLength = 0;
    int directLength = 0;  // > 0: short response convolved in the time domain, no partitions
    int headSize = 0;
    int headPartitions = 0;
    std::vector<Stage> stages;

    /** Picks the cheapest plan under a cost model of transforms and spectral products, for
        calls of up to maxBlockSize samples. */
    static PartitionPlan create (int irLength, int maxBlockSize);
};

//==============================================================================
/** Zero-latency, non-uniformly partitioned FFT convolution of one channel with one fixed
    impulse response.

    Built off the audio thread (construction allocates and plans the FFTs); process and reset
    neither allocate nor lock. An empty response gives silence.
*/
class PartitionedConvolver
{
public:
    /** [background thread] numSamples may be 0. Calls to process may carry up to
        maxBlockSize samples each. Convolvers given different stagger values run their large
        stages on different blocks, so that many of them do not all peak in the same call. */
    PartitionedConvolver (const float* impulseResponse, int numSamples, int maxBlockSize, int stagger = 0);
    ~PartitionedConvolver();

    /** [audio thread] input and output may be the same array; numSamples <= maxBlockSize. */
    void process (const float* input, float* output, int numSamples) noexcept;

    /** [audio thread] Forgets all past input. */
    void reset() noexcept;

    int getImpulseResponseLength() const noexcept { return plan.irLength; }
    int getMaxBlockSize() const noexcept { return maxBlockSize; }
    const PartitionPlan& getPlan() const noexcept { return plan; }

private:
    /** Spectra in split form: real parts, then imaginary parts, numBins each. */
    struct Spectra
    {
        std::vector<float> re, im;

        void allocate (int count, int bins);
        float* reAt (int index, int bins) noexcept { return re.data() + (size_t) index * (size_t) bins; }
        float* imAt (int index, int bins) noexcept { return im.data() + (size_t) index * (size_t) bins; }
    };

    struct Stage
    {
        int size = 0, bins = 0, numPartitions = 0, delay = 0, historyLength = 0, newest = 0;
        int phase = 0;  // the stage's blocks end where time % size == phase
        std::unique_ptr<juce::dsp::FFT> fft;
        Spectra response, history;
        std::vector<float> accRe, accIm, work;
    };

    void processDirect (const float* input, float* output, int numSamples) noexcept;
    void processHeadChunk (const float* input, float* output, int numSamples) noexcept;
    void runStage (Stage& stage) noexcept;

    static void transformPartitions (Stage& stage, const float* ir, int irLength, int start);

    PartitionPlan plan;
    int maxBlockSize = 0;

    // time-domain mode
    std::vector<float> directTaps, directHistory;

    // head: partitions of headSize, the block being filled transformed at every call
    Stage head;
    std::vector<float> headInput, overlap, headCacheRe, headCacheIm;
    int headPos = 0;
    bool headCacheValid = false;

    // later stages, summed into a time-domain ring ahead of the read position
    std::vector<Stage> stages;
    std::vector<float> inputRing, outputRing;
    int inputMask = 0, outputMask = 0;
    juce::int64 time = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PartitionedConvolver)
};
