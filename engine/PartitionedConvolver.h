#pragma once

#include <juce_dsp/juce_dsp.h>

#include <memory>
#include <vector>

struct fftwf_plan_s;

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
/** The transform of the last head block that a group of convolvers computed.

    Convolvers that are fed the same signal one after the other on one thread (the channels of
    a room, the two ears of a decoder channel, the old and new response of a fade) then
    transform each head block once: a convolver whose block equals the last one transformed,
    sample for sample, copies that spectrum, which is exactly the transform it would have
    computed. The group's owner keeps one and hands it to every process call of its group.
*/
class HeadTransformCache
{
public:
    /** [preparing thread] Room for the heads of every plan made for calls of up to
        maxBlockSize samples. */
    void prepare (int maxBlockSize);

private:
    friend class PartitionedConvolver;

    /** Copies the spectrum (size + 1 interleaved bins) of this block of `size` samples if
        it is the last one stored. */
    bool lookUp (int size, const float* block, float* spectrum) const noexcept;
    void store (int size, const float* block, const float* spectrum) noexcept;

    int capacity = 0;
    int size = 0;  // of the stored block; 0 while there is none
    std::vector<float> block, spectrum;
};

//==============================================================================
/** Zero-latency, non-uniformly partitioned FFT convolution of one channel with one fixed
    impulse response.

    Built off the audio thread (construction allocates, and plans the FFTs of a size the
    process has not used before); process and reset neither allocate nor lock. An empty
    response gives silence.
*/
class PartitionedConvolver
{
public:
    /** [background thread] numSamples may be 0. Calls to process may carry up to
        maxBlockSize samples each. Convolvers given different stagger values run their large
        stages on different blocks, so that many of them do not all peak in the same call. */
    PartitionedConvolver (const float* impulseResponse, int numSamples, int maxBlockSize, int stagger = 0);
    ~PartitionedConvolver();

    /** [audio thread] input and output may be the same array; numSamples <= maxBlockSize.
        With a cache, head blocks that its group transformed already are not transformed
        again. */
    void process (const float* input, float* output, int numSamples, HeadTransformCache* cache = nullptr) noexcept;

    /** [audio thread] Forgets all past input. */
    void reset() noexcept;

    /** [audio thread] Continues from the input that other has heard: afterwards this one
        outputs what it would have output had it been fed that input all along, its own
        response applied to all of it. Needs a convolver of the same response length, block
        size and stagger (the same partitioning) that reads its own input; returns false and
        changes nothing otherwise. Takes the spectra of past input over without copying them
        and recomputes, with this response, the output still owed to past blocks: about two
        runs of every stage, no transform of past input. other goes on reading its past input
        from this one, without transforming it again: until it is reset or reloaded, each call
        of other must follow this one's call with the same input. */
    bool takeOverInputOf (PartitionedConvolver& other) noexcept;

    /** [background thread] Becomes what a convolver built now for this response would be,
        without allocating, when the response has the length and the calls the block size that
        this one was built for; otherwise returns false and changes nothing. */
    bool reload (const float* impulseResponse, int numSamples, int maxBlockSize) noexcept;

    int getImpulseResponseLength() const noexcept { return plan.irLength; }
    int getMaxBlockSize() const noexcept { return maxBlockSize; }
    const PartitionPlan& getPlan() const noexcept { return plan; }

private:
    struct FreeAligned
    {
        void operator() (float* data) const noexcept;
    };

    /** SIMD-aligned storage (FFTW's allocation), as the FFT plans were made for. */
    using AlignedFloats = std::unique_ptr<float[], FreeAligned>;
    static AlignedFloats allocate (size_t count);

    /** Spectra in split form, one after the other: the real parts of one, then its imaginary
        parts, each array `stride` floats from the last, aligned for vector code. */
    struct Spectra
    {
        AlignedFloats data;
        int stride = 0;

        void allocate (int count, int bins);
        float* reAt (int index) const noexcept { return data.get() + (size_t) (2 * index) * (size_t) stride; }
        float* imAt (int index) const noexcept { return data.get() + (size_t) (2 * index + 1) * (size_t) stride; }
    };

    struct Stage
    {
        int size = 0, bins = 0, numPartitions = 0, delay = 0, historyLength = 0, newest = 0;
        int phase = 0;  // the stage's blocks end where time % size == phase
        fftwf_plan_s* forward = nullptr;  // 2 * size real points to size + 1 bins, unscaled
        fftwf_plan_s* inverse = nullptr;  // and back
        Spectra response, history, acc;   // the response spectra carry the transforms' 1 / (2 * size)
        AlignedFloats work;               // 2 * size samples
        AlignedFloats spectrum;           // size + 1 interleaved bins, as the plans take them
    };

    void processDirect (const float* input, float* output, int numSamples) noexcept;
    void processHeadChunk (const float* input, float* output, int numSamples, HeadTransformCache* cache) noexcept;
    void runStage (Stage& stage, const Stage& input) noexcept;
    void addPendingOutput (Stage& stage, int runsBack, juce::int64 runTime) noexcept;
    /** The run of a stage whose newest input block is `newest` in input's history, its own
        response applied, into the stage's work buffer (2 * size samples, returned). */
    const float* convolveRun (Stage& stage, const Stage& input, int newest) noexcept;
    bool hasSamePartitioning (const PartitionedConvolver& other) const noexcept;

    static void transformPartitions (Stage& stage, const float* ir, int irLength, int start);

    PartitionPlan plan;
    int maxBlockSize = 0;

    // time-domain mode
    std::vector<float> directTaps, directHistory;

    // head: partitions of headSize, the block being filled transformed at every call
    Stage head;
    std::vector<float> headInput, overlap;
    Spectra headCache;
    int headPos = 0;
    bool headCacheValid = false;

    // later stages, summed into a time-domain ring ahead of the read position
    std::vector<Stage> stages;
    std::vector<float> inputRing, outputRing;
    int inputMask = 0, outputMask = 0;
    juce::int64 time = 0;

    // set while another convolver that took over this one's input transforms it for both
    const PartitionedConvolver* inputOwner = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PartitionedConvolver)
};
