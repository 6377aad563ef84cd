#include "engine/PartitionedConvolver.h"

#include <cstring>

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <mutex>
#include <new>

namespace
{
    // Rough costs in nanoseconds, measured on juce::dsp::FFT over FFTW in single precision
    // (unaligned, estimated plans, scaled inverse), where a forward and inverse pair costs
    // about 4 ns per point at every size from 128 to 8192 points. Only the ratios matter:
    // they decide where the partitions grow. FFTW called directly takes about half as long
    // per point; constants refitted to that planned no faster on the bench's 29-convolution
    // chain, so these stay.
    constexpr double fftPerPointLog = 0.1;    // per point and log2 (points), forward + inverse
    constexpr double fftPerPoint = 4.2;       // the same, plus copies, zero padding and split conversion
    constexpr double fftPerCall = 80.0;
    constexpr double productPerBin = 0.6;     // one complex multiply-add in split form
    constexpr double directPerTap = 0.15;     // one time-domain tap per output sample
    constexpr double ringPerSample = 1.0;     // a stage's overlap-add into the output ring

    constexpr int smallestPartition = 4;
    constexpr int largestPartition = 16384;

    // A stage runs all its work in the call that completes its block. Partitions of at most
    // this many host blocks keep that work near the cost of an ordinary call, so that no
    // callback takes many times the usual time (convolvers stagger their stages besides).
    constexpr int largestPartitionInBlocks = 32;
    constexpr int longestDirectResponse = 64;

    double transformPairCost (int partitionSize)
    {
        const auto points = 2.0 * partitionSize;
        return fftPerPointLog * points * std::log2 (points) + fftPerPoint * points + fftPerCall;
    }

    double productCost (int partitionSize)
    {
        return productPerBin * (partitionSize + 1);
    }

    int roundUpToMultiple (int value, int step)
    {
        return ((value + step - 1) / step) * step;
    }

    // Each array of a Spectra starts on a cache line.
    constexpr int strideAlignment = 16;

    /** Real transforms of one size, planned once per process for aligned arrays (so that
        FFTW may use its SIMD code). Split-format plans ran at about half the speed of these,
        so spectra are split after the transform. FFTW's planner is not thread-safe, so every
        plan of the plug-in is made under one lock; executing a plan on other arrays of the
        same alignment is thread-safe. Estimated plans: measured ones took up to 1.7 s each to
        make, on the thread that prepares, for a few per cent at most. */
    struct FftPlans
    {
        fftwf_plan forward = nullptr, inverse = nullptr;
    };

    FftPlans plansFor (int points)
    {
        static std::mutex plannerLock;
        static auto* plans = new std::map<int, FftPlans>();  // kept until the process ends

        const std::lock_guard<std::mutex> lock (plannerLock);
        auto& entry = (*plans)[points];

        if (entry.forward == nullptr)
        {
            auto* time = fftwf_alloc_real ((size_t) points);
            auto* spectrum = fftwf_alloc_complex ((size_t) (points / 2 + 1));

            if (time == nullptr || spectrum == nullptr)
                throw std::bad_alloc();

            entry.forward = fftwf_plan_dft_r2c_1d (points, time, spectrum, FFTW_ESTIMATE);
            entry.inverse = fftwf_plan_dft_c2r_1d (points, spectrum, time, FFTW_ESTIMATE);

            fftwf_free (time);
            fftwf_free (spectrum);

            if (entry.forward == nullptr || entry.inverse == nullptr)
                throw std::bad_alloc();
        }

        return entry;
    }

    fftwf_complex* asComplex (float* interleaved) noexcept
    {
        return reinterpret_cast<fftwf_complex*> (interleaved);
    }

    struct Planner
    {
        int irLength;
        int largest;

        struct Result
        {
            double costPerSample = 0.0;
            std::vector<PartitionPlan::Stage> stages;
        };

        std::map<std::pair<int, int>, Result> memo;

        static double stageCost (int size, int count)
        {
            return (transformPairCost (size) + count * productCost (size)) / size
                   + ringPerSample;
        }

        // Cheapest way to cover [start, irLength) beginning with partitions of `size`.
        const Result& best (int size, int start)
        {
            const auto key = std::make_pair (size, start);

            if (auto it = memo.find (key); it != memo.end())
                return it->second;

            Result result;
            const auto count = (irLength - start + size - 1) / size;
            result.costPerSample = stageCost (size, count);
            result.stages = { { size, count, start } };

            for (auto next = size * 2; next <= largest; next *= 2)
            {
                const auto nextStart = juce::jmax (next, roundUpToMultiple (start + size, next));

                if (nextStart >= irLength)
                    break;

                const auto& rest = best (next, nextStart);
                const auto ownCount = (nextStart - start) / size;
                const auto cost = stageCost (size, ownCount) + rest.costPerSample;

                if (cost < result.costPerSample)
                {
                    result.costPerSample = cost;
                    result.stages = { { size, ownCount, start } };
                    result.stages.insert (result.stages.end(), rest.stages.begin(), rest.stages.end());
                }
            }

            return memo[key] = std::move (result);
        }
    };

    struct SplitSpectrum
    {
        const float* re;
        const float* im;
    };

    // acc (+)= a0 * b0 + a1 * b1 over split complex arrays: two products per pass over the
    // accumulator halve its loads and stores.
    template <bool accumulate>
    void multiplyPair (float* __restrict accRe, float* __restrict accIm,
                       SplitSpectrum a0, SplitSpectrum b0, SplitSpectrum a1, SplitSpectrum b1,
                       int numBins) noexcept
    {
        const auto* __restrict a0r = a0.re; const auto* __restrict a0i = a0.im;
        const auto* __restrict b0r = b0.re; const auto* __restrict b0i = b0.im;
        const auto* __restrict a1r = a1.re; const auto* __restrict a1i = a1.im;
        const auto* __restrict b1r = b1.re; const auto* __restrict b1i = b1.im;

        for (int k = 0; k < numBins; ++k)
        {
            const auto re = a0r[k] * b0r[k] - a0i[k] * b0i[k] + a1r[k] * b1r[k] - a1i[k] * b1i[k];
            const auto im = a0r[k] * b0i[k] + a0i[k] * b0r[k] + a1r[k] * b1i[k] + a1i[k] * b1r[k];
            accRe[k] = accumulate ? accRe[k] + re : re;
            accIm[k] = accumulate ? accIm[k] + im : im;
        }
    }

    template <bool accumulate>
    void multiplyOne (float* __restrict accRe, float* __restrict accIm, SplitSpectrum a, SplitSpectrum b, int numBins) noexcept
    {
        const auto* __restrict ar = a.re; const auto* __restrict ai = a.im;
        const auto* __restrict br = b.re; const auto* __restrict bi = b.im;

        for (int k = 0; k < numBins; ++k)
        {
            const auto re = ar[k] * br[k] - ai[k] * bi[k];
            const auto im = ar[k] * bi[k] + ai[k] * br[k];
            accRe[k] = accumulate ? accRe[k] + re : re;
            accIm[k] = accumulate ? accIm[k] + im : im;
        }
    }

    /** acc = sum over m of response (m) * input (m), for m from first to end - 1. */
    template <typename Response, typename Input>
    void sumOfProducts (float* accRe, float* accIm, int first, int end, int numBins,
                        Response&& response, Input&& input) noexcept
    {
        if (first >= end)
        {
            std::fill (accRe, accRe + numBins, 0.0f);
            std::fill (accIm, accIm + numBins, 0.0f);
            return;
        }

        auto m = first;

        if (end - m >= 2)
        {
            multiplyPair<false> (accRe, accIm, response (m), input (m), response (m + 1), input (m + 1), numBins);
            m += 2;
        }
        else
        {
            multiplyOne<false> (accRe, accIm, response (m), input (m), numBins);
            m += 1;
        }

        for (; m + 1 < end; m += 2)
            multiplyPair<true> (accRe, accIm, response (m), input (m), response (m + 1), input (m + 1), numBins);

        if (m < end)
            multiplyOne<true> (accRe, accIm, response (m), input (m), numBins);
    }

    void deinterleave (const float* __restrict interleaved, float* __restrict re, float* __restrict im, int numBins) noexcept
    {
        for (int k = 0; k < numBins; ++k)
        {
            re[k] = interleaved[2 * k];
            im[k] = interleaved[2 * k + 1];
        }
    }

    void interleave (const float* __restrict re, const float* __restrict im, float* __restrict interleaved, int numBins) noexcept
    {
        for (int k = 0; k < numBins; ++k)
        {
            interleaved[2 * k] = re[k];
            interleaved[2 * k + 1] = im[k];
        }
    }
}

//==============================================================================
PartitionPlan PartitionPlan::create (int irLength, int maxBlockSize)
{
    PartitionPlan plan;
    plan.irLength = juce::jmax (0, irLength);

    if (plan.irLength == 0)
        return plan;

    const auto callSize = juce::jmax (1, maxBlockSize);
    auto bestCost = std::numeric_limits<double>::max();

    if (plan.irLength <= longestDirectResponse)
    {
        plan.directLength = plan.irLength;
        bestCost = directPerTap * plan.irLength + fftPerCall / callSize;
    }

    const auto largestHead = juce::jlimit (smallestPartition, largestPartition, juce::nextPowerOfTwo (callSize));
    const auto largest = juce::jlimit (largestHead, largestPartition, largestHead * largestPartitionInBlocks);
    Planner planner { plan.irLength, largest, {} };

    for (auto headSize = smallestPartition; headSize <= largestHead; headSize *= 2)
    {
        // The block being filled is transformed at every call, and a call ends at the latest
        // where a head block ends.
        const auto callsPerSample = 1.0 / juce::jmin (headSize, callSize);
        const auto headCost = [&] (int count)
        {
            return (transformPairCost (headSize) + productCost (headSize)) * callsPerSample
                   + (count - 1) * productCost (headSize) / headSize;
        };

        const auto onlyHead = (plan.irLength + headSize - 1) / headSize;

        if (const auto cost = headCost (onlyHead); cost < bestCost)
        {
            bestCost = cost;
            plan.directLength = 0;
            plan.headSize = headSize;
            plan.headPartitions = onlyHead;
            plan.stages.clear();
        }

        for (auto next = headSize * 2; next <= largest && next < plan.irLength; next *= 2)
        {
            const auto& rest = planner.best (next, next);

            if (const auto cost = headCost (next / headSize) + rest.costPerSample; cost < bestCost)
            {
                bestCost = cost;
                plan.directLength = 0;
                plan.headSize = headSize;
                plan.headPartitions = next / headSize;
                plan.stages = rest.stages;
            }
        }
    }

    return plan;
}

//==============================================================================
void HeadTransformCache::prepare (int maxBlockSize)
{
    capacity = juce::jlimit (smallestPartition, largestPartition, juce::nextPowerOfTwo (juce::jmax (1, maxBlockSize)));
    block.assign ((size_t) capacity, 0.0f);
    spectrum.assign ((size_t) (2 * (capacity + 1)), 0.0f);
    size = 0;
}

bool HeadTransformCache::lookUp (int blockSize, const float* samples, float* out) const noexcept
{
    if (blockSize != size || std::memcmp (samples, block.data(), sizeof (float) * (size_t) blockSize) != 0)
        return false;

    std::copy (spectrum.begin(), spectrum.begin() + 2 * (blockSize + 1), out);
    return true;
}

void HeadTransformCache::store (int blockSize, const float* samples, const float* transform) noexcept
{
    if (blockSize > capacity)
    {
        size = 0;
        return;
    }

    std::copy (samples, samples + blockSize, block.begin());
    std::copy (transform, transform + 2 * (blockSize + 1), spectrum.begin());
    size = blockSize;
}

//==============================================================================
void PartitionedConvolver::FreeAligned::operator() (float* data) const noexcept
{
    fftwf_free (data);
}

PartitionedConvolver::AlignedFloats PartitionedConvolver::allocate (size_t count)
{
    AlignedFloats result (fftwf_alloc_real (juce::jmax ((size_t) 1, count)));

    if (result == nullptr)
        throw std::bad_alloc();

    std::fill (result.get(), result.get() + count, 0.0f);
    return result;
}

void PartitionedConvolver::Spectra::allocate (int count, int bins)
{
    stride = roundUpToMultiple (bins, strideAlignment);
    data = PartitionedConvolver::allocate ((size_t) (2 * count) * (size_t) stride);
}

PartitionedConvolver::PartitionedConvolver (const float* impulseResponse, int numSamples, int maxBlockSizeToUse, int stagger)
    : plan (PartitionPlan::create (numSamples, maxBlockSizeToUse)),
      maxBlockSize (juce::jmax (1, maxBlockSizeToUse))
{
    if (plan.irLength == 0)
        return;

    if (plan.directLength > 0)
    {
        // reversed, so that each output sample is a dot product over ascending history
        directTaps.assign (impulseResponse, impulseResponse + plan.directLength);
        std::reverse (directTaps.begin(), directTaps.end());
        directHistory.assign ((size_t) (plan.directLength - 1 + maxBlockSize), 0.0f);
        return;
    }

    const auto setUpStage = [&] (Stage& stage, int size, int count, int delay)
    {
        stage.size = size;
        stage.bins = size + 1;
        stage.numPartitions = count;
        stage.delay = delay;
        // One block more than the newest run needs, so that the run before it can be done
        // again when another response takes over this input.
        stage.historyLength = count + delay;
        const auto plans = plansFor (2 * size);
        stage.forward = plans.forward;
        stage.inverse = plans.inverse;
        stage.response.allocate (count, stage.bins);
        stage.history.allocate (stage.historyLength, stage.bins);
        stage.acc.allocate (1, stage.bins);
        stage.work = allocate ((size_t) (2 * size));
        stage.spectrum = allocate ((size_t) (2 * stage.bins));
    };

    setUpStage (head, plan.headSize, plan.headPartitions, 1);
    transformPartitions (head, impulseResponse, plan.irLength, 0);
    headInput.assign ((size_t) plan.headSize, 0.0f);
    overlap.assign ((size_t) plan.headSize, 0.0f);
    headCache.allocate (1, head.bins);

    auto largest = 0;

    for (const auto& s : plan.stages)
    {
        stages.emplace_back();
        setUpStage (stages.back(), s.partitionSize, s.numPartitions, s.start / s.partitionSize);

        // Any phase on the head's block grid gives the same output, since the stage's blocks
        // only need to be complete before their partitions are due; spreading the phases
        // spreads the transforms of large stages over different calls.
        const auto phases = s.partitionSize / plan.headSize;
        const auto index = (int) stages.size() - 1;
        stages.back().phase = (int) (((juce::uint32) stagger * 5u + (juce::uint32) index * 3u) % (juce::uint32) phases) * plan.headSize;

        transformPartitions (stages.back(), impulseResponse, plan.irLength, s.start);
        largest = juce::jmax (largest, s.partitionSize);
    }

    if (largest > 0)
    {
        inputRing.assign ((size_t) largest, 0.0f);
        outputRing.assign ((size_t) (2 * largest), 0.0f);
        inputMask = largest - 1;
        outputMask = 2 * largest - 1;
    }
}

PartitionedConvolver::~PartitionedConvolver() = default;

void PartitionedConvolver::transformPartitions (Stage& stage, const float* ir, int irLength, int start)
{
    auto* work = stage.work.get();
    const auto points = 2 * stage.size;
    const auto scale = 1.0f / (float) points;  // the inverse transform leaves it out

    // An out-of-place real transform leaves its input alone: the zero padding stays clear from
    // one partition to the next, and only a short last partition leaves more to clear.
    std::fill (work + stage.size, work + points, 0.0f);

    for (int m = 0; m < stage.numPartitions; ++m)
    {
        const auto offset = start + m * stage.size;
        const auto count = juce::jlimit (0, stage.size, irLength - offset);

        if (count > 0)
            std::copy (ir + offset, ir + offset + count, work);

        std::fill (work + count, work + stage.size, 0.0f);

        auto* re = stage.response.reAt (m);
        auto* im = stage.response.imAt (m);
        fftwf_execute_dft_r2c (stage.forward, work, asComplex (stage.spectrum.get()));
        deinterleave (stage.spectrum.get(), re, im, stage.bins);
        juce::FloatVectorOperations::multiply (re, scale, stage.bins);
        juce::FloatVectorOperations::multiply (im, scale, stage.bins);
    }

    std::fill (work, work + points, 0.0f);
}

//==============================================================================
void PartitionedConvolver::reset() noexcept
{
    std::fill (directHistory.begin(), directHistory.end(), 0.0f);

    const auto clearStage = [] (Stage& stage)
    {
        if (stage.history.data != nullptr)
            std::fill (stage.history.reAt (0), stage.history.reAt (stage.historyLength), 0.0f);

        stage.newest = 0;
    };

    clearStage (head);

    for (auto& stage : stages)
        clearStage (stage);

    std::fill (headInput.begin(), headInput.end(), 0.0f);
    std::fill (overlap.begin(), overlap.end(), 0.0f);
    std::fill (inputRing.begin(), inputRing.end(), 0.0f);
    std::fill (outputRing.begin(), outputRing.end(), 0.0f);
    headPos = 0;
    headCacheValid = false;
    time = 0;
    inputOwner = nullptr;
}

bool PartitionedConvolver::reload (const float* impulseResponse, int numSamples, int maxBlockSizeToUse) noexcept
{
    // The plan follows from these two alone, so the arrays it sized fit the new response.
    if (numSamples != plan.irLength || juce::jmax (1, maxBlockSizeToUse) != maxBlockSize)
        return false;

    if (plan.directLength > 0)
    {
        std::reverse_copy (impulseResponse, impulseResponse + plan.directLength, directTaps.begin());
    }
    else if (plan.irLength > 0)
    {
        transformPartitions (head, impulseResponse, plan.irLength, 0);

        for (size_t i = 0; i < stages.size(); ++i)
            transformPartitions (stages[i], impulseResponse, plan.irLength, plan.stages[i].start);
    }

    reset();
    return true;
}

bool PartitionedConvolver::hasSamePartitioning (const PartitionedConvolver& other) const noexcept
{
    if (plan.irLength != other.plan.irLength || maxBlockSize != other.maxBlockSize || stages.size() != other.stages.size())
        return false;

    for (size_t i = 0; i < stages.size(); ++i)
        if (stages[i].phase != other.stages[i].phase)
            return false;

    return true;
}

bool PartitionedConvolver::takeOverInputOf (PartitionedConvolver& other) noexcept
{
    if (&other == this || other.inputOwner != nullptr || inputOwner != nullptr || ! hasSamePartitioning (other))
        return false;

    if (plan.irLength == 0)
        return true;

    if (plan.directLength > 0)
    {
        std::copy (other.directHistory.begin(), other.directHistory.end(), directHistory.begin());
        return true;
    }

    // The input blocks and their spectra do not depend on the response: this one takes them,
    // and the other reads them from here for the rest of its fade.
    const auto takeHistory = [] (Stage& to, Stage& from)
    {
        std::swap (to.history.data, from.history.data);
        to.newest = from.newest;
    };

    takeHistory (head, other.head);

    for (size_t i = 0; i < stages.size(); ++i)
        takeHistory (stages[i], other.stages[i]);

    std::copy (other.headInput.begin(), other.headInput.end(), headInput.begin());
    std::swap (inputRing, other.inputRing);
    headPos = other.headPos;
    time = other.time;
    other.inputOwner = this;

    // What the head still owes the block being filled: the second half of the last finished
    // block's convolution, every head partition applied to its past.
    auto* accRe = headCache.reAt (0);
    auto* accIm = headCache.imAt (0);
    sumOfProducts (accRe, accIm, 0, head.numPartitions, head.bins,
                   [&] (int m) { return SplitSpectrum { head.response.reAt (m), head.response.imAt (m) }; },
                   [&] (int m)
                   {
                       const auto past = (head.newest - m + head.historyLength) % head.historyLength;
                       return SplitSpectrum { head.history.reAt (past), head.history.imAt (past) };
                   });
    interleave (accRe, accIm, head.spectrum.get(), head.bins);
    fftwf_execute_dft_c2r (head.inverse, asComplex (head.spectrum.get()), head.work.get());
    std::copy (head.work.get() + head.size, head.work.get() + 2 * head.size, overlap.begin());
    headCacheValid = false;

    // What the stages owe the samples from now on: the part not yet played of their last two
    // runs, each of which reaches two partitions ahead.
    std::fill (outputRing.begin(), outputRing.end(), 0.0f);

    for (auto& stage : stages)
    {
        const auto sinceRun = ((time - stage.phase) % stage.size + stage.size) % stage.size;
        const auto lastRun = time - sinceRun;

        if (lastRun > 0)
            addPendingOutput (stage, 0, lastRun);

        if (lastRun - stage.size > 0)
            addPendingOutput (stage, 1, lastRun - stage.size);
    }

    return true;
}

void PartitionedConvolver::addPendingOutput (Stage& stage, int runsBack, juce::int64 runTime) noexcept
{
    const auto* work = convolveRun (stage, stage, stage.newest - runsBack);

    for (auto j = (int) (time - runTime); j < 2 * stage.size; ++j)
        outputRing[(size_t) ((runTime + j) & outputMask)] += work[j];
}

const float* PartitionedConvolver::convolveRun (Stage& stage, const Stage& input, int newest) noexcept
{
    // Partition m, which starts (delay + m) blocks into the response, meets the block that
    // ended (delay - 1 + m) blocks before the run's newest one: their product is due from the
    // run on.
    auto* accRe = stage.acc.reAt (0);
    auto* accIm = stage.acc.imAt (0);
    sumOfProducts (accRe, accIm, 0, stage.numPartitions, stage.bins,
                   [&] (int m) { return SplitSpectrum { stage.response.reAt (m), stage.response.imAt (m) }; },
                   [&] (int m)
                   {
                       const auto back = stage.delay - 1 + m;
                       const auto past = ((newest - back) % stage.historyLength + stage.historyLength) % stage.historyLength;
                       return SplitSpectrum { input.history.reAt (past), input.history.imAt (past) };
                   });

    auto* work = stage.work.get();
    interleave (accRe, accIm, stage.spectrum.get(), stage.bins);
    fftwf_execute_dft_c2r (stage.inverse, asComplex (stage.spectrum.get()), work);
    return work;
}

void PartitionedConvolver::process (const float* input, float* output, int numSamples, HeadTransformCache* cache) noexcept
{
    jassert (numSamples <= maxBlockSize);

    if (plan.irLength == 0)
    {
        juce::FloatVectorOperations::clear (output, numSamples);
        return;
    }

    if (plan.directLength > 0)
    {
        processDirect (input, output, numSamples);
        return;
    }

    for (int done = 0; done < numSamples;)
    {
        const auto count = juce::jmin (numSamples - done, plan.headSize - headPos);
        const auto* in = input + done;
        auto* out = output + done;

        // The input goes into the rings before the output is written: they may share memory.
        if (! stages.empty())
            for (int i = 0; i < count; ++i)
                inputRing[(size_t) ((time + i) & inputMask)] = in[i];

        processHeadChunk (in, out, count, cache);

        if (! stages.empty())
        {
            for (int i = 0; i < count; ++i)
            {
                auto& later = outputRing[(size_t) ((time + i) & outputMask)];
                out[i] += later;
                later = 0.0f;
            }
        }

        time += count;
        done += count;

        if (headPos == 0)
            for (size_t i = 0; i < stages.size(); ++i)
                if ((time - stages[i].phase) % stages[i].size == 0)
                    runStage (stages[i], inputOwner != nullptr ? inputOwner->stages[i] : stages[i]);
    }
}

void PartitionedConvolver::processDirect (const float* input, float* output, int numSamples) noexcept
{
    const auto taps = plan.directLength;
    auto* history = directHistory.data();
    const auto* h = directTaps.data();

    std::copy (input, input + numSamples, history + taps - 1);

    for (int i = 0; i < numSamples; ++i)
    {
        const auto* x = history + i;
        auto sum = 0.0f;

        for (int k = 0; k < taps; ++k)
            sum += h[k] * x[k];

        output[i] = sum;
    }

    std::copy (history + numSamples, history + numSamples + taps - 1, history);
}

void PartitionedConvolver::processHeadChunk (const float* input, float* output, int numSamples, HeadTransformCache* cache) noexcept
{
    const auto size = head.size;
    const auto bins = head.bins;
    auto* work = head.work.get();
    auto* spectrum = head.spectrum.get();

    std::copy (input, input + numSamples, headInput.data() + headPos);
    const auto& past = inputOwner != nullptr ? inputOwner->head.history : head.history;

    // Everything that older blocks contribute to this block is known once per block.
    if (! headCacheValid)
    {
        sumOfProducts (headCache.reAt (0), headCache.imAt (0), 1, head.numPartitions, bins,
                       [&] (int m) { return SplitSpectrum { head.response.reAt (m), head.response.imAt (m) }; },
                       [&] (int m)
                       {
                           const auto index = (head.newest - (m - 1) + head.historyLength) % head.historyLength;
                           return SplitSpectrum { past.reAt (index), past.imAt (index) };
                       });

        headCacheValid = true;
    }

    if (cache == nullptr || ! cache->lookUp (size, headInput.data(), spectrum))
    {
        std::copy (headInput.begin(), headInput.end(), work);
        std::fill (work + size, work + 2 * size, 0.0f);
        fftwf_execute_dft_r2c (head.forward, work, asComplex (spectrum));

        if (cache != nullptr)
            cache->store (size, headInput.data(), spectrum);
    }

    const auto blockComplete = headPos + numSamples == size;
    const auto* hRe = head.response.reAt (0);
    const auto* hIm = head.response.imAt (0);
    const auto* cRe = headCache.reAt (0);
    const auto* cIm = headCache.imAt (0);

    if (blockComplete)
        head.newest = (head.newest + 1) % head.historyLength;

    if (blockComplete && inputOwner == nullptr)
    {
        // the finished block's spectrum joins the history, for the next blocks' cache and
        // for a response that takes this input over
        auto* xRe = head.history.reAt (head.newest);
        auto* xIm = head.history.imAt (head.newest);
        deinterleave (spectrum, xRe, xIm, bins);

        for (int k = 0; k < bins; ++k)
        {
            spectrum[2 * k] = cRe[k] + hRe[k] * xRe[k] - hIm[k] * xIm[k];
            spectrum[2 * k + 1] = cIm[k] + hRe[k] * xIm[k] + hIm[k] * xRe[k];
        }
    }
    else
    {
        for (int k = 0; k < bins; ++k)
        {
            const auto xRe = spectrum[2 * k], xIm = spectrum[2 * k + 1];
            spectrum[2 * k] = cRe[k] + hRe[k] * xRe - hIm[k] * xIm;
            spectrum[2 * k + 1] = cIm[k] + hRe[k] * xIm + hIm[k] * xRe;
        }
    }

    fftwf_execute_dft_c2r (head.inverse, asComplex (spectrum), work);

    for (int i = 0; i < numSamples; ++i)
        output[i] = work[headPos + i] + overlap[(size_t) (headPos + i)];

    headPos += numSamples;

    if (blockComplete)
    {
        std::copy (work + size, work + 2 * size, overlap.data());
        std::fill (headInput.begin(), headInput.end(), 0.0f);
        headPos = 0;
        headCacheValid = false;
    }
}

void PartitionedConvolver::runStage (Stage& stage, const Stage& input) noexcept
{
    const auto size = stage.size;
    const auto bins = stage.bins;
    auto* work = stage.work.get();
    auto* spectrum = stage.spectrum.get();

    stage.newest = (stage.newest + 1) % stage.historyLength;

    // the block that has just been completed, from the input ring, unless the convolver that
    // took this input over has transformed it already
    if (&input == &stage)
    {
        const auto first = (int) ((time - size) & inputMask);
        const auto firstRun = juce::jmin (size, inputMask + 1 - first);
        std::copy (inputRing.data() + first, inputRing.data() + first + firstRun, work);
        std::copy (inputRing.data(), inputRing.data() + (size - firstRun), work + firstRun);
        std::fill (work + size, work + 2 * size, 0.0f);

        fftwf_execute_dft_r2c (stage.forward, work, asComplex (spectrum));
        deinterleave (spectrum, stage.history.reAt (stage.newest), stage.history.imAt (stage.newest), bins);
    }

    convolveRun (stage, input, stage.newest);

    const auto start = (int) (time & outputMask);
    const auto firstPart = juce::jmin (2 * size, outputMask + 1 - start);
    juce::FloatVectorOperations::add (outputRing.data() + start, work, firstPart);
    juce::FloatVectorOperations::add (outputRing.data(), work + firstPart, 2 * size - firstPart);
}
