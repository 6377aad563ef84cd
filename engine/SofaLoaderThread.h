#pragma once

#include <juce_core/juce_core.h>
#include <mysofa.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

/** Owns a libmysofa data set and closes it with the data set. */
struct SofaDataSetCloser
{
    void operator() (MYSOFA_EASY* dataSet) const noexcept { mysofa_close (dataSet); }
};

using SofaDataSet = std::unique_ptr<MYSOFA_EASY, SofaDataSetCloser>;

/** What a SOFA file must keep within to be opened. Beyond these, a file is refused with
    MYSOFA_INVALID_FORMAT before anything is allocated by its counts. */
namespace SofaLimits
{
    /** The file's own rate: the range audio interfaces run at. */
    constexpr double minSampleRate = 8000.0;
    constexpr double maxSampleRate = 384000.0;

    /** The rates a host can run at, which the data is resampled to. Beyond them lie only the
        rates that validating hosts try, at which resampling a set would take minutes. */
    constexpr double minHostSampleRate = 8000.0;
    constexpr double maxHostSampleRate = 768000.0;

    inline bool isSupportedHostRate (double rate) noexcept
    {
        return rate >= minHostSampleRate && rate <= maxHostSampleRate;
    }

    /** Samples per response after resampling, in seconds at the rate opened with. A room's
        response holds its nine Ambisonic channels one after another, so this leaves each
        channel a little over a second. */
    constexpr double maxFilterSeconds = 10.0;

    /** All responses of a data set after resampling (1 GB of floats). */
    constexpr size_t maxTotalSamples = (size_t) 1 << 28;

    /** Largest magnitude of a response sample: a measurement in raw converter counts still
        fits, anything that would overflow a convolution does not. */
    constexpr float maxSampleMagnitude = 1.0e6f;

    /** Largest magnitude of a stored delay, in seconds at the file's rate. */
    constexpr double maxDelaySeconds = 1.0;

    /** Measured distances in metres: a measurement at the listener's centre has no direction,
        and libmysofa's neighbour search steps through the measured range in centimetres. */
    constexpr double minDistance = 0.001;
    constexpr double maxDistance = 50.0;
}

/** How a file is to be opened. */
struct SofaOpenSettings
{
    double sampleRate = 0.0;           // the rate the responses are resampled to; 0 keeps the file's rate
    bool normalise = false;            // libmysofa's loudness normalisation
    float neighbourAngleStep = 0.5f;   // degrees
    float neighbourRadiusStep = 0.01f; // metres

    bool operator== (const SofaOpenSettings& other) const noexcept
    {
        return sampleRate == other.sampleRate && normalise == other.normalise
            && neighbourAngleStep == other.neighbourAngleStep && neighbourRadiusStep == other.neighbourRadiusStep;
    }

    bool operator!= (const SofaOpenSettings& other) const noexcept { return ! operator== (other); }
};

/** What opening one file produced. */
struct SofaLoadResult
{
    juce::String path;
    SofaDataSet dataSet;        // null when the open failed
    int errorCode = 0;          // libmysofa's code; MYSOFA_OK on success
    int filterLength = 0;       // samples per response after resampling; 0 when the open failed
    double fileSampleRate = 0;  // the file's own Data.SamplingRate, before resampling
    juce::String reason;        // why the open failed, for the user: libmysofa's error or the check that refused the file
};

/** Opens, checks and resamples a SimpleFreeFieldHRIR file and builds its lookup tables, ready
    for mysofa_getfilter_float. Blocks for as long as that takes, or until stop (when given)
    becomes true: the open then ends within milliseconds with stoppedError and no data.
    [any thread]
*/
SofaLoadResult openSofaFile (const juce::String& path, const SofaOpenSettings& settings,
                             const std::atomic<bool>* stop = nullptr);

/** What an open given up through its stop flag reports; nobody is shown it. */
constexpr int stoppedError = MYSOFA_INTERNAL_ERROR;

/** libmysofa's name for one of its error codes, in words. [any thread] */
juce::String describeSofaError (int errorCode);

//==============================================================================
/** Runs the loads of one SofaHandler, one at a time, on the module's shared SOFA workers.

    The workers are a few threads that live as long as the module, whatever number of instances
    come and go. A loader asked to stop (its handler going away) lets go of its load at once;
    the load finishes on its worker, or is skipped if it has not started, and releases what it
    made.
*/
class SofaLoaderThread
{
public:
    SofaLoaderThread();
    ~SofaLoaderThread();

    /** Settings of the next request; the owners write them in their prepare. A request takes
        them as they are when it is made, so that a later prepare cannot change a load that is
        already under way. [any thread] */
    std::atomic<double> sampleRate { 0.0 };
    std::atomic<bool> normalise { false };
    std::atomic<float> neighbourAngleStep { 0.5f };
    std::atomic<float> neighbourRadiusStep { 0.01f };

    /** Milliseconds of wall-clock time, read around each open to report slow loads. Tests give
        their own. [owner, while no load runs]
    */
    using Clock = std::function<juce::int64()>;
    void setClock (Clock newClock);

    /** A check of an opened data set: empty when the set can be used, else why not. A set it
        refuses is dropped and reported as a file that libmysofa finds in an invalid format,
        with that reason. [owner, before its first load] */
    using DataCheck = std::function<juce::String (const MYSOFA_EASY&)>;
    void setDataCheck (DataCheck check);

    /** The settings above as they stand now. [any thread] */
    SofaOpenSettings currentSettings() const noexcept;

    /** Sets the file of the next load and how it is opened. [owner] */
    void setRequest (const juce::String& newPath, const SofaOpenSettings& newSettings);

    /** Starts loading the file of setRequest; a load still running is let go. [owner] */
    void startLoad();

    /** Whether the load started last still runs: not finished, and not past loadTimeLimitMs.
        [owner] */
    bool isLoading();

    /** Hands over what the load started last produced, once it no longer runs; a load past
        the time limit gives timedOutError and no data. Shows the load error of a failed load
        and logs the report of a slow one. [owner] */
    SofaLoadResult takeResult();

    /** Lets go of the running load, if any: its work stops within milliseconds. [owner] */
    void stop();

    /** One open, shared by its loader and the worker that runs it; whichever lets go last
        releases the result, so an abandoned open closes its own data set. An abandoned open
        stops its work (reading aside, which is bounded by the file) and ends with no data. */
    struct Job
    {
        juce::String path;
        SofaOpenSettings settings;
        DataCheck dataCheck;
        std::atomic<bool> abandoned { false };
        std::atomic<bool> done { false };
        SofaLoadResult result;     // written before done is set
        double finishedAtMs = 0.0; // the steady clock's time when it ended, likewise

        /** [worker thread] */
        void run();
    };

    /** A load that takes this long or longer is reported in the log. */
    static constexpr int slowLoadReportMs = 2000;

    /** A load still running this long after it started is given up: the load error with
        timedOutError, and no data. The shipped files load within a second or two; the limit
        leaves room for slow machines and sanitizer builds. Tests shorten it. [any thread] */
    std::atomic<int> loadTimeLimitMs { 30000 };
    static constexpr int timedOutError = MYSOFA_READ_ERROR;

    /** The log's report of a load that took slowLoadReportMs or longer, else empty.
        [any thread]
    */
    static juce::String describeSlowLoad (const juce::String& path, juce::int64 elapsedMs,
                                          const SofaLoadResult& result);

private:
    juce::String path;
    SofaOpenSettings settings;
    Clock clock;
    DataCheck dataCheck;

    bool isPastTimeLimit() const;

    std::shared_ptr<Job> job;
    juce::int64 startMs = 0;
    double limitStartMs = 0.0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SofaLoaderThread)
};
