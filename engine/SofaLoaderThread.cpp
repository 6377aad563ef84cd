#include "SofaLoaderThread.h"

#include <pthread.h>

#include "ImpulseResponseResampler.h"
#include "ResourceFiles.h"
#include "WarningBox.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <limits>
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

    /** The first value of the array that is not finite or lies beyond the limit (NaN included),
        as "<name> value <v> at index <i>"; empty when there is none. */
    juce::String firstValueBeyond (const MYSOFA_ARRAY& array, double limit, const char* name, const juce::String& limitText)
    {
        for (unsigned int i = 0; i < array.elements; ++i)
            if (! (std::abs ((double) array.values[i]) <= limit))
                return juce::String (name) + " value " + messageNumber (array.values[i]) + " at index " + juce::String (i)
                     + (std::isfinite (array.values[i]) ? " exceeds " + limitText : juce::String (" is not finite"));
        return {};
    }

    /** libmysofa accepts files that would later make lookups read out of bounds or divide by
        nothing, make the resampler allocate without bound, or give filters that are not finite:
        no samples, a rate outside the range any audio interface runs at, positions or delays
        that are not finite, samples that are not finite or absurdly large, or arrays whose
        sizes do not match the dimensions. Says which, with the value; empty when the set can be
        used. */
    juce::String whyUnusable (const MYSOFA_HRTF& hrtf)
    {
        const auto m = (unsigned int) hrtf.M, r = (unsigned int) hrtf.R, n = (unsigned int) hrtf.N;

        if (m == 0 || n == 0 || r != 2 || hrtf.C != 3)
            return "it has M = " + juce::String (m) + " measurements, R = " + juce::String (r) + " receivers, N = "
                 + juce::String (n) + " samples and C = " + juce::String (hrtf.C)
                 + " coordinates; needed are M and N above 0, R = 2 and C = 3";
        if (hrtf.DataIR.values == nullptr || hrtf.DataIR.elements != m * r * n)
            return "Data.IR holds " + juce::String (hrtf.DataIR.elements) + " values, not M x R x N = " + juce::String (m * r * n);
        if (auto beyond = firstValueBeyond (hrtf.DataIR, SofaLimits::maxSampleMagnitude, "Data.IR",
                                           messageNumber (SofaLimits::maxSampleMagnitude)); beyond.isNotEmpty())
            return beyond;
        if (hrtf.DataSamplingRate.values == nullptr || hrtf.DataSamplingRate.elements < 1)
            return "Data.SamplingRate is missing";

        const auto rate = (double) hrtf.DataSamplingRate.values[0];
        if (! (rate >= SofaLimits::minSampleRate && rate <= SofaLimits::maxSampleRate))
            return "Data.SamplingRate " + messageNumber (hrtf.DataSamplingRate.values[0]) + " Hz lies outside " + messageNumber (SofaLimits::minSampleRate) + " to "
                 + messageNumber (SofaLimits::maxSampleRate) + " Hz";
        if (hrtf.SourcePosition.values == nullptr || hrtf.SourcePosition.elements != m * 3)
            return "SourcePosition holds " + juce::String (hrtf.SourcePosition.elements) + " values, not M x 3 = " + juce::String (m * 3);
        if (auto beyond = firstValueBeyond (hrtf.SourcePosition, std::numeric_limits<double>::max(), "SourcePosition", {}); beyond.isNotEmpty())
            return beyond;
        if (hrtf.DataDelay.values == nullptr || (hrtf.DataDelay.elements != r && hrtf.DataDelay.elements != m * r))
            return "Data.Delay holds " + juce::String (hrtf.DataDelay.elements) + " values, not R = " + juce::String (r)
                 + " or M x R = " + juce::String (m * r);
        if (auto beyond = firstValueBeyond (hrtf.DataDelay, rate * SofaLimits::maxDelaySeconds, "Data.Delay",
                                            messageNumber (rate * SofaLimits::maxDelaySeconds) + " samples ("
                                                + messageNumber (SofaLimits::maxDelaySeconds) + " s at the file's rate)");
            beyond.isNotEmpty())
            return beyond;
        return {};
    }

    /** Whether every measurement, in Cartesian coordinates, lies between SofaLimits'
        distances: libmysofa's neighbour search steps through the measured distances, so an
        absurd one makes the open run for good. Names the first that does not. */
    juce::String whyDistancesUnusable (const MYSOFA_HRTF& hrtf)
    {
        for (unsigned int i = 0; i < hrtf.M; ++i)
        {
            const auto* p = hrtf.SourcePosition.values + 3 * (size_t) i;
            const auto d = std::sqrt ((double) p[0] * p[0] + (double) p[1] * p[1] + (double) p[2] * p[2]);

            if (! (d >= SofaLimits::minDistance && d <= SofaLimits::maxDistance))
                return "measurement " + juce::String (i) + " lies " + messageNumber ((float) d) + " m from the listener, outside "
                     + messageNumber (SofaLimits::minDistance) + " to " + messageNumber (SofaLimits::maxDistance) + " m";
        }

        return {};
    }

    /** Whether responses of this many samples at this rate stay within SofaLimits; says why not. */
    juce::String whyLengthUnusable (const MYSOFA_HRTF& hrtf, size_t samplesPerResponse, double rate)
    {
        const auto numResponses = (size_t) hrtf.M * (size_t) hrtf.R;

        if ((double) samplesPerResponse > SofaLimits::maxFilterSeconds * rate)
            return "its responses of " + juce::String ((juce::int64) samplesPerResponse) + " samples at " + messageNumber (rate)
                 + " Hz are longer than " + messageNumber (SofaLimits::maxFilterSeconds) + " s";
        if (samplesPerResponse > SofaLimits::maxTotalSamples / numResponses)
            return "its " + juce::String ((juce::int64) numResponses) + " responses of " + juce::String ((juce::int64) samplesPerResponse)
                 + " samples at " + messageNumber (rate) + " Hz exceed " + juce::String ((juce::int64) SofaLimits::maxTotalSamples) + " samples in all";
        return {};
    }

    /** Brings every response of the set to a new rate, with its delays.

        libmysofa 1.3.1's own resampler keeps the sample scale while it adds samples, so a
        response's level grew with host rate / file rate (+0.73 dB at 48 kHz, +6.76 dB at 96 kHz
        for a 44.1 kHz set), and at its highest quality it costs about 0.6 us a sample, which made
        room sets take seconds to open. This resampler keeps the frequency response, runs a
        shorter kernel and skips the silent responses (rooms leave the right receiver empty).
        Delays are scaled by the rate ratio, as libmysofa scales them. */
    int resampleSet (MYSOFA_HRTF& hrtf, double newRate, const std::atomic<bool>* stop, juce::String& reason)
    {
        const auto oldRate = (double) hrtf.DataSamplingRate.values[0];
        const ImpulseResponseResampler resampler (oldRate, newRate);

        const auto n = (size_t) hrtf.N;
        const auto newN = (size_t) resampler.getOutputLength ((int) hrtf.N);
        const auto numResponses = (size_t) hrtf.M * (size_t) hrtf.R;

        if ((reason = whyLengthUnusable (hrtf, newN, newRate)).isNotEmpty())
            return MYSOFA_INVALID_FORMAT;

        // libmysofa releases this array with free() when the set is closed.
        std::unique_ptr<float, decltype (&std::free)> values (static_cast<float*> (std::calloc (numResponses * newN, sizeof (float))),
                                                              &std::free);
        if (values == nullptr)
        {
            reason = "no memory for " + juce::String ((juce::int64) (numResponses * newN)) + " resampled samples";
            return MYSOFA_NO_MEMORY;
        }

        for (size_t i = 0; i < numResponses; ++i)
        {
            const auto* response = hrtf.DataIR.values + i * n;

            if (std::any_of (response, response + n, [] (float x) { return x != 0.0f; })
                && ! resampler.process (response, (int) n, values.get() + i * newN, stop))
            {
                reason = "stopped";
                return stoppedError;
            }
        }

        std::free (hrtf.DataIR.values);
        hrtf.DataIR.values = values.release();
        hrtf.DataIR.elements = (unsigned int) (numResponses * newN);
        hrtf.N = (unsigned int) newN;
        hrtf.DataSamplingRate.values[0] = (float) newRate;

        const auto delayScale = (float) (newRate / oldRate);
        for (unsigned int i = 0; i < hrtf.DataDelay.elements; ++i)
            hrtf.DataDelay.values[i] *= delayScale;

        return MYSOFA_OK;
    }

    /** The threads every loader of the module runs its opens on. They live as long as the
        module: a host that creates and destroys instances all day starts no thread per load,
        so the allocator keeps pools for these few threads only, and unloading the module joins
        them instead of pulling their code away. */
    class SofaWorkers
    {
    public:
        static SofaWorkers& get()
        {
            static SofaWorkers workers;
            return workers;
        }

        ~SofaWorkers()
        {
            {
                // The module is going: whatever still runs stops, so that unloading waits for
                // moments, not for a set to finish resampling.
                const std::lock_guard<std::mutex> l (lock);
                stopping = true;

                for (auto& job : queue)
                    job->abandoned = true;
                for (auto& job : running)
                    if (job != nullptr)
                        job->abandoned = true;
            }

            wake.notify_all();

            for (auto& thread : threads)
                thread.join();
        }

        void run (std::shared_ptr<SofaLoaderThread::Job> job)
        {
            {
                const std::lock_guard<std::mutex> l (lock);

                // The sets of an instance load side by side up to the limit; beyond it they wait.
                if (idle == 0 && threads.size() < maxWorkers())
                {
                    try
                    {
                        threads.emplace_back ([this] { work(); });
                    }
                    catch (const std::system_error&)
                    {
                    }
                }

                if (! threads.empty())
                    queue.push_back (std::move (job));
            }

            // No thread to run it on at all: the open runs here.
            if (job != nullptr)
                job->run();
            else
                wake.notify_one();
        }

    private:
        static size_t maxWorkers()
        {
            return (size_t) juce::jlimit (2, 4, (int) std::thread::hardware_concurrency());
        }

        void work()
        {
            // Linux keeps at most 15 characters of a thread's name; hosts and tools that watch
            // for loads look for this prefix.
            pthread_setname_np (pthread_self(), juce::String ("Sofa loader thread").substring (0, 15).toRawUTF8());

            std::unique_lock<std::mutex> l (lock);

            for (;;)
            {
                ++idle;
                wake.wait (l, [this] { return stopping || ! queue.empty(); });
                --idle;

                if (stopping)
                    return;

                auto job = std::move (queue.front());
                queue.pop_front();
                running.push_back (job);

                l.unlock();
                job->run();
                l.lock();

                running.erase (std::find (running.begin(), running.end(), job));
                l.unlock();
                job.reset(); // an abandoned load releases its data set here
                l.lock();
            }
        }

        std::mutex lock;
        std::condition_variable wake;
        std::deque<std::shared_ptr<SofaLoaderThread::Job>> queue;
        std::vector<std::shared_ptr<SofaLoaderThread::Job>> running;
        std::vector<std::thread> threads;
        int idle = 0;
        bool stopping = false;
    };

    juce::int64 wallClockMs()
    {
        return juce::Time::currentTimeMillis();
    }
}

//==============================================================================
juce::String describeSofaError (int errorCode)
{
    switch (errorCode)
    {
        case MYSOFA_OK:                                    return "no error";
        case MYSOFA_INTERNAL_ERROR:                        return "libmysofa's internal error";
        case MYSOFA_INVALID_FORMAT:                        return "not a SOFA file libmysofa can read (invalid format)";
        case MYSOFA_UNSUPPORTED_FORMAT:                    return "a SOFA convention or HDF5 feature libmysofa does not support";
        case MYSOFA_NO_MEMORY:                             return "out of memory";
        case MYSOFA_READ_ERROR:                            return "the file cannot be read";
        case MYSOFA_INVALID_ATTRIBUTES:                    return "its attributes are not those of a SimpleFreeFieldHRIR file";
        case MYSOFA_INVALID_DIMENSIONS:                    return "its dimensions are not those of a SimpleFreeFieldHRIR file";
        case MYSOFA_INVALID_DIMENSION_LIST:                return "an array has the wrong dimensions";
        case MYSOFA_INVALID_COORDINATE_TYPE:               return "a position uses a coordinate type libmysofa does not know";
        case MYSOFA_ONLY_EMITTER_WITH_ECI_SUPPORTED:       return "only emitters given per measurement are supported";
        case MYSOFA_ONLY_DELAYS_WITH_IR_OR_MR_SUPPORTED:   return "Data.Delay must be given per receiver or per measurement and receiver";
        case MYSOFA_ONLY_THE_SAME_SAMPLING_RATE_SUPPORTED: return "every measurement must have the same sampling rate";
        case MYSOFA_RECEIVERS_WITH_RCI_SUPPORTED:          return "receivers must be given once for every measurement";
        case MYSOFA_RECEIVERS_WITH_CARTESIAN_SUPPORTED:    return "receiver positions must be Cartesian";
        case MYSOFA_INVALID_RECEIVER_POSITIONS:            return "the receivers are not placed as left and right ears";
        case MYSOFA_ONLY_SOURCES_WITH_MC_SUPPORTED:        return "sources must be given once for every measurement";
        default:                                           return "libmysofa's error " + juce::String (errorCode);
    }
}

SofaLoadResult openSofaFile (const juce::String& path, const SofaOpenSettings& settings, const std::atomic<bool>* stop)
{
    // These are the steps of libmysofa's own open, taken one by one so that the file's rate can
    // be kept and checked before resampling, and the responses resampled by our own resampler.
    SofaLoadResult result;
    result.path = path;

    // libmysofa would wait for good on a pipe; a folder or a device is no data set either.
    const auto fail = [&result] (int errorCode, const juce::String& reason)
    {
        result.errorCode = errorCode;
        result.reason = reason;
        return std::move (result);
    };

    const auto stopped = [stop] { return stop != nullptr && stop->load (std::memory_order_relaxed); };

    if (! isRegularFile (juce::File (path)))
        return fail (MYSOFA_READ_ERROR, juce::File (path).exists() ? "not a regular file" : "no such file");

    int err = MYSOFA_OK;
    std::unique_ptr<MYSOFA_HRTF, HrtfFree> hrtf (mysofa_load (path.toRawUTF8(), &err));
    if (hrtf == nullptr)
    {
        err = err != MYSOFA_OK ? err : MYSOFA_READ_ERROR;
        return fail (err, "libmysofa cannot open it: " + describeSofaError (err));
    }

    if ((err = mysofa_check (hrtf.get())) != MYSOFA_OK)
        return fail (err, "libmysofa's check refuses it: " + describeSofaError (err));

    if (auto reason = whyUnusable (*hrtf); reason.isNotEmpty())
        return fail (MYSOFA_INVALID_FORMAT, reason);

    if (stopped())
        return fail (stoppedError, "stopped");

    result.fileSampleRate = hrtf->DataSamplingRate.values[0];

    // Without a rate from the owner the data stays at the file's own rate.
    const auto wanted = settings.sampleRate;
    if (std::isfinite (wanted) && wanted > 0.0 && (float) wanted != hrtf->DataSamplingRate.values[0])
    {
        juce::String reason;
        if ((err = resampleSet (*hrtf, wanted, stop, reason)) != MYSOFA_OK)
            return fail (err, reason);
    }
    else if (auto reason = whyLengthUnusable (*hrtf, hrtf->N, result.fileSampleRate); reason.isNotEmpty())
    {
        return fail (MYSOFA_INVALID_FORMAT, reason);
    }

    if (settings.normalise)
        mysofa_loudness (hrtf.get());

    mysofa_tocartesian (hrtf.get());

    if (auto reason = whyDistancesUnusable (*hrtf); reason.isNotEmpty())
        return fail (MYSOFA_INVALID_FORMAT, reason);

    if (stopped())
        return fail (stoppedError, "stopped");

    // mysofa_close releases every part of this structure, whichever step fails below.
    SofaDataSet dataSet (static_cast<MYSOFA_EASY*> (std::calloc (1, sizeof (MYSOFA_EASY))));
    if (dataSet == nullptr)
        return fail (MYSOFA_NO_MEMORY, "out of memory");

    dataSet->hrtf = hrtf.release();
    const auto n = (size_t) dataSet->hrtf->N;

    dataSet->lookup = mysofa_lookup_init (dataSet->hrtf);
    if (dataSet->lookup == nullptr)
        return fail (MYSOFA_INTERNAL_ERROR, "libmysofa cannot build its lookup of the measured positions");

    dataSet->neighborhood = mysofa_neighborhood_init_withstepdefine (dataSet->hrtf, dataSet->lookup,
                                                                     settings.neighbourAngleStep,
                                                                     settings.neighbourRadiusStep);
    // The lookups interpolate into this scratch buffer.
    dataSet->fir = static_cast<float*> (std::malloc (n * dataSet->hrtf->R * sizeof (float)));
    if (dataSet->neighborhood == nullptr || dataSet->fir == nullptr)
        return dataSet->fir == nullptr ? fail (MYSOFA_NO_MEMORY, "out of memory")
                                       : fail (MYSOFA_INTERNAL_ERROR, "libmysofa cannot build its table of neighbouring measurements");

    result.errorCode = MYSOFA_OK;
    result.filterLength = (int) n;
    result.dataSet = std::move (dataSet);
    return result;
}

//==============================================================================
void SofaLoaderThread::Job::run()
{
    if (abandoned.load())
    {
        done.store (true, std::memory_order_release);
        return;
    }

    auto opened = openSofaFile (path, settings, &abandoned);

    if (opened.dataSet != nullptr && dataCheck)
    {
        if (auto reason = dataCheck (*opened.dataSet); reason.isNotEmpty())
        {
            opened.dataSet.reset();
            opened.errorCode = MYSOFA_INVALID_FORMAT;
            opened.reason = reason;
        }
    }

    result = std::move (opened);
    finishedAtMs = juce::Time::getMillisecondCounterHiRes();
    done.store (true, std::memory_order_release);
}

//==============================================================================
SofaLoaderThread::SofaLoaderThread() : clock (wallClockMs)
{
}

SofaLoaderThread::~SofaLoaderThread()
{
    stop();
}

void SofaLoaderThread::setClock (Clock newClock)
{
    clock = newClock ? std::move (newClock) : Clock (wallClockMs);
}

SofaOpenSettings SofaLoaderThread::currentSettings() const noexcept
{
    return { sampleRate.load(), normalise.load(), neighbourAngleStep.load(), neighbourRadiusStep.load() };
}

void SofaLoaderThread::setRequest (const juce::String& newPath, const SofaOpenSettings& newSettings)
{
    path = newPath;
    settings = newSettings;
}

void SofaLoaderThread::setDataCheck (DataCheck check)
{
    dataCheck = std::move (check);
}

void SofaLoaderThread::startLoad()
{
    stop();

    job = std::make_shared<Job>();
    job->path = path;
    job->settings = settings;
    job->dataCheck = dataCheck;

    startMs = clock();
    limitStartMs = juce::Time::getMillisecondCounterHiRes();

    SofaWorkers::get().run (job);
}

bool SofaLoaderThread::isLoading()
{
    return job != nullptr && ! job->done.load (std::memory_order_acquire) && ! isPastTimeLimit();
}

bool SofaLoaderThread::isPastTimeLimit() const
{
    // A load past the time limit is given up like a file that cannot be read; it finishes on
    // its worker and releases whatever it made. The limit runs on the system's steady clock,
    // not on the reporting clock that tests replace.
    const auto endMs = job->done.load (std::memory_order_acquire) ? job->finishedAtMs
                                                                  : juce::Time::getMillisecondCounterHiRes();
    return endMs - limitStartMs >= (double) loadTimeLimitMs.load();
}

SofaLoadResult SofaLoaderThread::takeResult()
{
    if (job == nullptr)
        return {};

    SofaLoadResult finished;

    if (isPastTimeLimit())
    {
        finished.path = path;
        finished.errorCode = timedOutError;
        finished.reason = "the load took longer than " + juce::String (loadTimeLimitMs.load() / 1000.0, 1) + " s and was given up";
    }
    else
    {
        finished = std::move (job->result);
    }

    stop();

    if (finished.dataSet == nullptr)
    {
        showLoadError (finished.path, finished.errorCode, finished.reason);
        finished.filterLength = 0;
    }

    // One reading of the clock serves both the test and the figure printed.
    const auto report = describeSlowLoad (finished.path, clock() - startMs, finished);
    if (report.isNotEmpty())
        WarningBox::log (report);

    return finished;
}

void SofaLoaderThread::stop()
{
    if (job != nullptr)
        job->abandoned = true;

    job.reset();
}

juce::String SofaLoaderThread::describeSlowLoad (const juce::String& path, juce::int64 elapsedMs,
                                                 const SofaLoadResult& result)
{
    if (elapsedMs < slowLoadReportMs)
        return {};

    const auto name = juce::File::createFileWithoutCheckingPath (path).getFileName();
    const auto seconds = (float) elapsedMs / 1000.0f;

    char line[1024];
    std::snprintf (line, sizeof (line), "WARNING: sofa file %s loading duration (%.2fs)", name.toRawUTF8(), (double) seconds);
    juce::String text = juce::String::fromUTF8 (line);

    // Name the rate the file really came from, which need not be 44.1 kHz.
    if (result.dataSet != nullptr)
    {
        const auto rate = result.dataSet->hrtf->DataSamplingRate.values[0];
        if ((double) rate != result.fileSampleRate)
        {
            std::snprintf (line, sizeof (line), "\n-> Problem likely due to resampling from %.0fHz to %.0fHz.", result.fileSampleRate, (double) rate);
            text << line;
        }
    }

    return text;
}
