#include "SofaLoaderThread.h"

#include <pthread.h>

#include "ImpulseResponseResampler.h"
#include "ResourceFiles.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <vector>

namespace
{
    struct HrtfFree
    {
        void operator() (MYSOFA_HRTF* hrtf) const noexcept { mysofa_free (hrtf); }
    };

    bool allFinite (const MYSOFA_ARRAY& array)
    {
        for (unsigned int i = 0; i < array.elements; ++i)
            if (! std::isfinite (array.values[i]))
                return false;
        return true;
    }

    bool allWithin (const MYSOFA_ARRAY& array, float limit)
    {
        for (unsigned int i = 0; i < array.elements; ++i)
            if (! (std::abs (array.values[i]) <= limit)) // false for NaN too
                return false;
        return true;
    }

    /** libmysofa accepts files that would later make lookups read out of bounds or divide by
        nothing, make the resampler allocate without bound, or give filters that are not finite:
        no samples, a rate outside the range any audio interface runs at, positions or delays
        that are not finite, samples that are not finite or absurdly large, or arrays whose
        sizes do not match the dimensions. */
    bool isUsable (const MYSOFA_HRTF& hrtf)
    {
        const auto m = (unsigned int) hrtf.M, r = (unsigned int) hrtf.R, n = (unsigned int) hrtf.N;

        if (m == 0 || n == 0 || r != 2 || hrtf.C != 3)
            return false;
        if (hrtf.DataIR.values == nullptr || hrtf.DataIR.elements != m * r * n || ! allWithin (hrtf.DataIR, SofaLimits::maxSampleMagnitude))
            return false;
        if (hrtf.DataSamplingRate.values == nullptr || hrtf.DataSamplingRate.elements < 1)
            return false;

        const auto rate = (double) hrtf.DataSamplingRate.values[0];
        if (! (rate >= SofaLimits::minSampleRate && rate <= SofaLimits::maxSampleRate))
            return false;
        if (hrtf.SourcePosition.values == nullptr || hrtf.SourcePosition.elements != m * 3 || ! allFinite (hrtf.SourcePosition))
            return false;
        if (hrtf.DataDelay.values == nullptr || (hrtf.DataDelay.elements != r && hrtf.DataDelay.elements != m * r)
            || ! allWithin (hrtf.DataDelay, (float) (rate * SofaLimits::maxDelaySeconds)))
            return false;
        return true;
    }

    /** Whether every measurement, in Cartesian coordinates, lies between SofaLimits'
        distances: libmysofa's neighbour search steps through the measured distances, so an
        absurd one makes the open run for good. */
    bool distancesAreUsable (const MYSOFA_HRTF& hrtf)
    {
        for (unsigned int i = 0; i < hrtf.M; ++i)
        {
            const auto* p = hrtf.SourcePosition.values + 3 * (size_t) i;
            const auto d = std::sqrt ((double) p[0] * p[0] + (double) p[1] * p[1] + (double) p[2] * p[2]);

            if (! (d >= SofaLimits::minDistance && d <= SofaLimits::maxDistance))
                return false;
        }

        return true;
    }

    /** Whether responses of this many samples at this rate stay within SofaLimits. */
    bool lengthIsUsable (const MYSOFA_HRTF& hrtf, size_t samplesPerResponse, double rate)
    {
        const auto numResponses = (size_t) hrtf.M * (size_t) hrtf.R;
        return (double) samplesPerResponse <= SofaLimits::maxFilterSeconds * rate
            && samplesPerResponse <= SofaLimits::maxTotalSamples / numResponses;
    }

    /** Brings every response of the set to a new rate, with its delays.

        libmysofa 1.3.1's own resampler keeps the sample scale while it adds samples, so a
        response's level grew with host rate / file rate (+0.73 dB at 48 kHz, +6.76 dB at 96 kHz
        for a 44.1 kHz set), and at its highest quality it costs about 0.6 us a sample, which made
        room sets take seconds to open. This resampler keeps the frequency response, runs a
        shorter kernel and skips the silent responses (rooms leave the right receiver empty).
        Delays are scaled by the rate ratio, as libmysofa scales them. */
    int resampleSet (MYSOFA_HRTF& hrtf, double newRate)
    {
        const auto oldRate = (double) hrtf.DataSamplingRate.values[0];
        const ImpulseResponseResampler resampler (oldRate, newRate);

        const auto n = (size_t) hrtf.N;
        const auto newN = (size_t) resampler.getOutputLength ((int) hrtf.N);
        const auto numResponses = (size_t) hrtf.M * (size_t) hrtf.R;

        if (! lengthIsUsable (hrtf, newN, newRate))
            return MYSOFA_INVALID_FORMAT;

        // libmysofa releases this array with free() when the set is closed.
        auto* values = static_cast<float*> (std::calloc (numResponses * newN, sizeof (float)));
        if (values == nullptr)
            return MYSOFA_NO_MEMORY;

        for (size_t i = 0; i < numResponses; ++i)
        {
            const auto* response = hrtf.DataIR.values + i * n;

            if (std::any_of (response, response + n, [] (float x) { return x != 0.0f; }))
                resampler.process (response, (int) n, values + i * newN);
        }

        std::free (hrtf.DataIR.values);
        hrtf.DataIR.values = values;
        hrtf.DataIR.elements = (unsigned int) (numResponses * newN);
        hrtf.N = (unsigned int) newN;
        hrtf.DataSamplingRate.values[0] = (float) newRate;

        const auto delayScale = (float) (newRate / oldRate);
        for (unsigned int i = 0; i < hrtf.DataDelay.elements; ++i)
            hrtf.DataDelay.values[i] *= delayScale;

        return MYSOFA_OK;
    }

    /** Counts the open helpers still running, so that unloading the module waits for them
        instead of pulling their code away. */
    struct LiveHelpers
    {
        std::mutex lock;
        std::condition_variable finished;
        int count = 0;

        ~LiveHelpers()
        {
            std::unique_lock<std::mutex> l (lock);
            finished.wait (l, [this] { return count == 0; });
        }
    };

    LiveHelpers& liveHelpers()
    {
        static LiveHelpers helpers;
        return helpers;
    }

    /** One open, shared by the loader and its helper; whichever lets go last releases the
        result, so an abandoned open closes its own data set. */
    struct OpenJob
    {
        juce::String path;
        SofaOpenSettings settings;
        SofaLoadResult result;
        juce::WaitableEvent done;
    };

    void openOnHelper (std::shared_ptr<OpenJob> job)
    {
        auto& helpers = liveHelpers();
        {
            const std::lock_guard<std::mutex> l (helpers.lock);
            ++helpers.count;
        }

        // The helper lets go of the job before it counts itself out, so that nothing of it runs
        // once the count reaches zero.
        auto body = [job, &helpers]() mutable
        {
            job->result = openSofaFile (job->path, job->settings);
            job->done.signal();
            job.reset();

            const std::lock_guard<std::mutex> l (helpers.lock);
            --helpers.count;
            helpers.finished.notify_all();
        };

        // A plain detached thread: the framework's self-deleting launch can free its thread
        // object while the launching thread is still inside startThread when the open is quick.
        try
        {
            std::thread (body).detach();
        }
        catch (const std::system_error&)
        {
            body();
        }
    }

    juce::int64 wallClockMs()
    {
        return juce::Time::currentTimeMillis();
    }
}

//==============================================================================
SofaLoadResult openSofaFile (const juce::String& path, const SofaOpenSettings& settings)
{
    // These are the steps of libmysofa's own open, taken one by one so that the file's rate can
    // be kept and checked before resampling, and the responses resampled by our own resampler.
    SofaLoadResult result;
    result.path = path;

    // libmysofa would wait for good on a pipe; a folder or a device is no data set either.
    if (! isRegularFile (juce::File (path)))
    {
        result.errorCode = MYSOFA_READ_ERROR;
        return result;
    }

    int err = MYSOFA_OK;
    std::unique_ptr<MYSOFA_HRTF, HrtfFree> hrtf (mysofa_load (path.toRawUTF8(), &err));
    if (hrtf == nullptr)
    {
        result.errorCode = err != MYSOFA_OK ? err : MYSOFA_READ_ERROR;
        return result;
    }

    if ((err = mysofa_check (hrtf.get())) != MYSOFA_OK)
    {
        result.errorCode = err;
        return result;
    }

    if (! isUsable (*hrtf))
    {
        result.errorCode = MYSOFA_INVALID_FORMAT;
        return result;
    }

    result.fileSampleRate = hrtf->DataSamplingRate.values[0];

    // Without a rate from the owner the data stays at the file's own rate.
    const auto wanted = settings.sampleRate;
    if (std::isfinite (wanted) && wanted > 0.0 && (float) wanted != hrtf->DataSamplingRate.values[0])
    {
        if ((err = resampleSet (*hrtf, wanted)) != MYSOFA_OK)
        {
            result.errorCode = err;
            return result;
        }
    }
    else if (! lengthIsUsable (*hrtf, hrtf->N, result.fileSampleRate))
    {
        result.errorCode = MYSOFA_INVALID_FORMAT;
        return result;
    }

    if (settings.normalise)
        mysofa_loudness (hrtf.get());

    mysofa_tocartesian (hrtf.get());

    if (! distancesAreUsable (*hrtf))
    {
        result.errorCode = MYSOFA_INVALID_FORMAT;
        return result;
    }

    // mysofa_close releases every part of this structure, whichever step fails below.
    SofaDataSet dataSet (static_cast<MYSOFA_EASY*> (std::calloc (1, sizeof (MYSOFA_EASY))));
    if (dataSet == nullptr)
    {
        result.errorCode = MYSOFA_NO_MEMORY;
        return result;
    }

    dataSet->hrtf = hrtf.release();
    const auto n = (size_t) dataSet->hrtf->N;

    dataSet->lookup = mysofa_lookup_init (dataSet->hrtf);
    if (dataSet->lookup == nullptr)
    {
        result.errorCode = MYSOFA_INTERNAL_ERROR;
        return result;
    }

    dataSet->neighborhood = mysofa_neighborhood_init_withstepdefine (dataSet->hrtf, dataSet->lookup,
                                                                     settings.neighbourAngleStep,
                                                                     settings.neighbourRadiusStep);
    // The lookups interpolate into this scratch buffer.
    dataSet->fir = static_cast<float*> (std::malloc (n * dataSet->hrtf->R * sizeof (float)));
    if (dataSet->neighborhood == nullptr || dataSet->fir == nullptr)
    {
        result.errorCode = dataSet->fir == nullptr ? MYSOFA_NO_MEMORY : MYSOFA_INTERNAL_ERROR;
        return result;
    }

    result.errorCode = MYSOFA_OK;
    result.filterLength = (int) n;
    result.dataSet = std::move (dataSet);
    return result;
}

//==============================================================================
SofaLoaderThread::SofaLoaderThread()
    : juce::Thread ("Sofa loader thread"),
      clock (wallClockMs)
{
}

SofaLoaderThread::~SofaLoaderThread()
{
    stopThread (stopTimeoutMs);
}

void SofaLoaderThread::setClock (Clock newClock)
{
    clock = newClock ? std::move (newClock) : Clock (wallClockMs);
}

void SofaLoaderThread::setPath (const juce::String& newPath)
{
    path = newPath;
}

SofaLoadResult SofaLoaderThread::takeResult()
{
    const std::lock_guard<std::mutex> l (resultLock);
    return std::move (result);
}

void SofaLoaderThread::setDataCheck (DataCheck check)
{
    dataCheck = std::move (check);
}

void SofaLoaderThread::run()
{
    // Linux keeps at most 15 characters of a thread's name and the framework's own naming
    // gives up on longer ones; hosts and tools that watch for loads look for this prefix.
    pthread_setname_np (pthread_self(), getThreadName().substring (0, 15).toRawUTF8());

    const auto startMs = clock();

    auto job = std::make_shared<OpenJob>();
    job->path = path;
    job->settings = { sampleRate.load(), normalise.load(), neighbourAngleStep.load(), neighbourRadiusStep.load() };

    openOnHelper (job);

    // A load past the time limit is given up like a file that cannot be read; the helper
    // finishes alone and the job releases whatever it made. The limit runs on the system's
    // steady clock, not on the reporting clock that tests replace.
    const auto limitStartMs = juce::Time::getMillisecondCounterHiRes();
    bool timedOut = false;

    for (;;)
    {
        if (threadShouldExit())
            return; // the helper finishes alone and the job releases its data set

        if (juce::Time::getMillisecondCounterHiRes() - limitStartMs >= (double) loadTimeLimitMs.load())
        {
            timedOut = true;
            break;
        }

        if (job->done.wait (10))
            break;
    }

    SofaLoadResult finished;

    if (timedOut)
    {
        finished.path = path;
        finished.errorCode = timedOutError;
    }
    else
    {
        finished = std::move (job->result);
    }

    if (threadShouldExit())
        return;

    if (finished.dataSet != nullptr && dataCheck && ! dataCheck (*finished.dataSet))
    {
        finished.dataSet.reset();
        finished.errorCode = MYSOFA_INVALID_FORMAT;
    }

    if (finished.dataSet == nullptr)
    {
        showLoadError (path, finished.errorCode);
        finished.filterLength = 0;
    }

    // One reading of the clock serves both the test and the figure printed.
    const auto report = describeSlowLoad (path, clock() - startMs, finished);
    if (report.isNotEmpty())
    {
        std::fputs (report.toRawUTF8(), stdout);
        std::fflush (stdout);
    }

    {
        const std::lock_guard<std::mutex> l (resultLock);
        result = std::move (finished);
    }

    if (onRunEnded && ! threadShouldExit())
        onRunEnded();
}

juce::String SofaLoaderThread::describeSlowLoad (const juce::String& path, juce::int64 elapsedMs,
                                                 const SofaLoadResult& result)
{
    if (elapsedMs < stopTimeoutMs)
        return {};

    const auto name = juce::File::createFileWithoutCheckingPath (path).getFileName();
    const auto seconds = (float) elapsedMs / 1000.0f;

    char line[1024];
    std::snprintf (line, sizeof (line),
                   "WARNING: sofa file %s loading duration (%.2fs) above safeguard thread stop duration (%.2fs), suggest increasing it. \n",
                   name.toRawUTF8(), (double) seconds, stopTimeoutMs / 1000.0);
    juce::String text = juce::String::fromUTF8 (line);

    // Name the rate the file really came from, which need not be 44.1 kHz.
    if (result.dataSet != nullptr)
    {
        const auto rate = result.dataSet->hrtf->DataSamplingRate.values[0];
        if ((double) rate != result.fileSampleRate)
        {
            std::snprintf (line, sizeof (line), "-> Problem likely due to resampling from %.0fHz to %.0fHz. \n",
                           result.fileSampleRate, (double) rate);
            text << line;
        }
    }

    return text;
}
