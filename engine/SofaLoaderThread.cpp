#include "SofaLoaderThread.h"

#include <pthread.h>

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

    /** libmysofa accepts files that would later make lookups read out of bounds or divide by
        nothing: no samples, a rate that is no number, positions or delays that are not finite, or
        arrays whose sizes do not match the dimensions. */
    bool isUsable (const MYSOFA_HRTF& hrtf)
    {
        const auto m = (unsigned int) hrtf.M, r = (unsigned int) hrtf.R, n = (unsigned int) hrtf.N;

        if (m == 0 || n == 0 || r != 2 || hrtf.C != 3)
            return false;
        if (hrtf.DataIR.values == nullptr || hrtf.DataIR.elements != m * r * n)
            return false;
        if (hrtf.DataSamplingRate.values == nullptr || hrtf.DataSamplingRate.elements < 1
            || ! std::isfinite (hrtf.DataSamplingRate.values[0]) || hrtf.DataSamplingRate.values[0] <= 0.0f)
            return false;
        if (hrtf.SourcePosition.values == nullptr || hrtf.SourcePosition.elements != m * 3 || ! allFinite (hrtf.SourcePosition))
            return false;
        if (hrtf.DataDelay.values == nullptr || (hrtf.DataDelay.elements != r && hrtf.DataDelay.elements != m * r)
            || ! allFinite (hrtf.DataDelay))
            return false;
        return true;
    }

    double energy (const MYSOFA_ARRAY& array)
    {
        double sum = 0.0;
        for (unsigned int i = 0; i < array.elements; ++i)
            sum += (double) array.values[i] * (double) array.values[i];
        return sum;
    }

    /** libmysofa 1.3.1 resamples by putting more (or fewer) samples at the same sample values, so
        a response's gain follows new rate / file rate: from 44.1 kHz, +0.73 dB at 48 kHz and
        +6.76 dB at 96 kHz at every frequency, which would make the output level depend on the
        host's rate. The energy of the whole set tells which way the resampler went (it grows with
        the rate ratio when the sample scale was kept, and shrinks by it when the resampler
        compensated), so a library that compensates itself is not compensated twice. */
    void keepGainThroughResampling (MYSOFA_HRTF& hrtf, double energyBefore, double fileRate, double newRate)
    {
        const auto energyAfter = energy (hrtf.DataIR);
        if (energyBefore <= 0.0 || energyAfter <= 0.0)
            return;

        const auto logRatio = std::log (newRate / fileRate);
        const auto measured = std::log (energyAfter / energyBefore);
        if (std::abs (measured - logRatio) >= std::abs (measured + logRatio))
            return;

        const auto gain = (float) (fileRate / newRate);
        for (unsigned int i = 0; i < hrtf.DataIR.elements; ++i)
            hrtf.DataIR.values[i] *= gain;
    }

    /** Resamples every response of the set, but runs libmysofa's resampler only over the
        responses that hold anything. Room files keep all nine Ambisonic channels in the left
        receiver and leave the right one silent, so this halves the slowest part of opening them
        at a rate other than their own. The resampler itself stays libmysofa's: it is given a
        stand-in set of the non-silent responses, and what it does to that set's length, rate
        and delays is carried over to the real one. */
    int resampleResponsesWithContent (MYSOFA_HRTF& hrtf, float newRate)
    {
        const auto n = (size_t) hrtf.N;
        const auto numResponses = (size_t) hrtf.M * (size_t) hrtf.R;

        std::vector<size_t> withContent;
        for (size_t i = 0; i < numResponses; ++i)
        {
            const auto* response = hrtf.DataIR.values + i * n;
            if (std::any_of (response, response + n, [] (float x) { return x != 0.0f; }))
                withContent.push_back (i);
        }

        if (withContent.size() == numResponses)
            return mysofa_resample (&hrtf, newRate);

        // libmysofa frees and replaces the stand-in's arrays, so they come from malloc.
        const auto numParts = std::max<size_t> (1, withContent.size());
        auto* partValues = static_cast<float*> (std::calloc (numParts * n, sizeof (float)));
        auto* partRate = static_cast<float*> (std::malloc (sizeof (float)));
        auto* partDelay = static_cast<float*> (std::malloc (sizeof (float)));

        if (partValues == nullptr || partRate == nullptr || partDelay == nullptr)
        {
            std::free (partValues);
            std::free (partRate);
            std::free (partDelay);
            return MYSOFA_NO_MEMORY;
        }

        for (size_t k = 0; k < withContent.size(); ++k)
            std::copy_n (hrtf.DataIR.values + withContent[k] * n, n, partValues + k * n);

        *partRate = hrtf.DataSamplingRate.values[0];
        *partDelay = 1.0f; // tells how the resampler scales delays

        MYSOFA_HRTF part {};
        part.I = 1;
        part.C = 3;
        part.R = 1;
        part.E = 1;
        part.N = hrtf.N;
        part.M = (unsigned int) numParts;
        part.DataIR = { partValues, (unsigned int) (numParts * n), nullptr };
        part.DataSamplingRate = { partRate, 1, nullptr };
        part.DataDelay = { partDelay, 1, nullptr };

        const auto err = mysofa_resample (&part, newRate);
        const auto newN = (size_t) part.N;
        auto* values = err == MYSOFA_OK ? static_cast<float*> (std::calloc (numResponses * newN, sizeof (float))) : nullptr;

        if (values != nullptr)
        {
            for (size_t k = 0; k < withContent.size(); ++k)
                std::copy_n (part.DataIR.values + k * newN, newN, values + withContent[k] * newN);

            std::free (hrtf.DataIR.values);
            hrtf.DataIR.values = values;
            hrtf.DataIR.elements = (unsigned int) (numResponses * newN);
            hrtf.N = (unsigned int) newN;
            hrtf.DataSamplingRate.values[0] = part.DataSamplingRate.values[0];

            for (unsigned int i = 0; i < hrtf.DataDelay.elements; ++i)
                hrtf.DataDelay.values[i] *= part.DataDelay.values[0];
        }

        std::free (part.DataIR.values);
        std::free (part.DataSamplingRate.values);
        std::free (part.DataDelay.values);

        return err != MYSOFA_OK ? err : (values != nullptr ? MYSOFA_OK : MYSOFA_NO_MEMORY);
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
    // be kept and checked before resampling, and the resampled gain put right.
    SofaLoadResult result;
    result.path = path;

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
        const auto energyBefore = energy (hrtf->DataIR);
        if ((err = resampleResponsesWithContent (*hrtf, (float) wanted)) != MYSOFA_OK)
        {
            result.errorCode = err;
            return result;
        }
        keepGainThroughResampling (*hrtf, energyBefore, result.fileSampleRate, (float) wanted);
    }

    if (settings.normalise)
        mysofa_loudness (hrtf.get());

    mysofa_tocartesian (hrtf.get());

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

    while (! job->done.wait (10))
        if (threadShouldExit())
            return; // the helper finishes alone and the job releases its data set

    auto finished = std::move (job->result);

    if (threadShouldExit())
        return;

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

    const std::lock_guard<std::mutex> l (resultLock);
    result = std::move (finished);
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
