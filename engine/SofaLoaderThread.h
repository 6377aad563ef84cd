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
};

/** What opening one file produced. */
struct SofaLoadResult
{
    juce::String path;
    SofaDataSet dataSet;        // null when the open failed
    int errorCode = 0;          // libmysofa's code; MYSOFA_OK on success
    int filterLength = 0;       // samples per response after resampling; 0 when the open failed
    double fileSampleRate = 0;  // the file's own Data.SamplingRate, before resampling
};

/** Opens, checks and resamples a SimpleFreeFieldHRIR file and builds its lookup tables, ready
    for mysofa_getfilter_float. Blocks for as long as that takes.
    [any thread]
*/
SofaLoadResult openSofaFile (const juce::String& path, const SofaOpenSettings& settings);

//==============================================================================
/** Runs one load of a SofaHandler, then ends; the handler starts it again for the next load.

    The open itself runs on a helper thread that the loader waits for, so that a loader asked to
    stop (its handler going away) can end within a few milliseconds; a load abandoned that way
    finishes on its own and releases what it made.
*/
class SofaLoaderThread : public juce::Thread
{
public:
    SofaLoaderThread();
    ~SofaLoaderThread() override;

    /** Settings of the next open; the owners write them in their prepare. [any thread] */
    std::atomic<double> sampleRate { 0.0 };
    std::atomic<bool> normalise { false };
    std::atomic<float> neighbourAngleStep { 0.5f };
    std::atomic<float> neighbourRadiusStep { 0.01f };

    /** Milliseconds of wall-clock time, read around each open to report slow loads. Tests give
        their own. [owner, while no load runs]
    */
    using Clock = std::function<juce::int64()>;
    void setClock (Clock newClock);

    /** A check of an opened data set. A set it refuses is dropped and reported as a file that
        libmysofa finds in an invalid format. [owner, before its first load] */
    using DataCheck = std::function<bool (const MYSOFA_EASY&)>;
    void setDataCheck (DataCheck check);

    /** Called on the loader thread once a run has stored its result, unless the run was asked
        to stop; the thread ends right after it. [owner, while the thread is not running] */
    std::function<void()> onRunEnded;

    /** Sets the file of the next run. [owner, while the thread is not running] */
    void setPath (const juce::String& newPath);

    /** Hands over what the last run produced, once the thread has ended. [owner] */
    SofaLoadResult takeResult();

    /** [loader thread] */
    void run() override;

    /** How long a destructor waits for a running load to give up; slow loads are reported
        against it. */
    static constexpr int stopTimeoutMs = 2000;

    /** A load still running this long after it started is given up: the load error with
        timedOutError, and no data. The shipped files load within a second or two; the limit
        leaves room for slow machines and sanitizer builds. Tests shorten it. [any thread] */
    std::atomic<int> loadTimeLimitMs { 30000 };
    static constexpr int timedOutError = MYSOFA_READ_ERROR;

    /** The standard-output report of a load that took stopTimeoutMs or longer, else empty.
        [any thread]
    */
    static juce::String describeSlowLoad (const juce::String& path, juce::int64 elapsedMs,
                                          const SofaLoadResult& result);

private:
    juce::String path;
    Clock clock;
    DataCheck dataCheck;

    std::mutex resultLock;
    SofaLoadResult result;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SofaLoaderThread)
};
