#pragma once

#include "SofaFilter.h"
#include "MessageLoopTimer.h"
#include "SofaLoaderThread.h"

#include <juce_events/juce_events.h>

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

/** One SOFA data set of an engine part, loaded in the background and looked up by position.

    loadSofa starts a load on one of the module's SOFA workers; a timer on the message thread
    polls it every loadPollIntervalMs while it runs (and every pollIntervalMs for the release of
    replaced data), and when the newest requested file has loaded, calls the owner
    back. The next lookup takes the new data over. A request made while a load runs lets go of
    that load, whose work stops, and starts its own: only the newest request is loaded, and only
    its callback is called. A request is a
    file together with the loader's settings when it is made (the rate above all), so the same
    file at another rate is loaded again, and whatever was asked for last is what ends up loaded.

    Lookups on one handler are serialised by a short lock that covers the libmysofa lookup only:
    no allocation, release or I/O happens under it. Takeovers swap prepared arrays; what they
    replace is released on the message thread once a timer tick has passed.
*/
class SofaHandler : private MessageLoopTimer
{
public:
    /** [message thread] */
    SofaHandler();

    /** Ends at once even while a load runs; the abandoned load releases its data when it
        finishes. [message thread]
    */
    ~SofaHandler() override;

    /** Loads the file in the background with the loader's settings as they are now, then calls
        back on the message thread. A path that names no existing regular file (a folder, a pipe
        or a device included) shows the load error -1 and changes nothing; so does a rate that
        refusesSampleRate refuses, without the error. The file already
        loaded with the same settings is not loaded again: with no other load under way the
        request and its callback are ignored; while another file loads, that load is let go of
        and the callback is called with the set already loaded.
        [owner's thread]
    */
    void loadSofa (const juce::String& path, SofaLoadedCallback callback);

    /** The filter for a position (radians, radians, metres). Takes newly loaded data over first.
        The unchanged position returns the last answer without a new lookup, and so does a
        position that is not finite. A distance outside the data's measured distances (0 and
        below included) is looked up at the nearest measured one; the answer is always finite.
        [owner's thread]
    */
    SofaFilter getFilter (double azimuth, double elevation, double distance);

    /** For data whose left receiver holds channelsPerResponse responses of
        filterLength / channelsPerResponse samples one after another (a room): the first
        numChannels of them, with the samples getFilter would give. The right response and the
        rest of the left one are left as they were; the delays are getFilter's. Otherwise as
        getFilter. [owner's thread]
    */
    SofaFilter getLeftChannels (double azimuth, double elevation, double distance,
                                int numChannels, int channelsPerResponse);

    /** The largest Data.Delay value of the current data set, at least 0, truncated; 0 without
        data. Takes no new data over. [owner's thread]
    */
    int getMaxDelay();

    /** Whether the data that the next lookup will use exists. [owner's thread] */
    bool hasData();

    /** The file's own sampling rate of the current data set (before resampling), 0 without data.
        [owner's thread]
    */
    double getFileSampleRate();

    /** The smallest source distance of the current data set's measurements in metres, as
        libmysofa's lookup found it; 0 without data. [owner's thread]
    */
    float getMeasurementRadius();

    /** Whether data cannot be loaded at this rate (0, the file's own rate, can): outside
        SofaLimits' host rates, where resampling would take minutes and no host runs. Logs it
        the first time for each rate in a row. [any thread]
    */
    static bool refusesSampleRate (double rate);

    /** How many loads of every handler in this module are under way: requested, and their
        owner not yet called back. Lets an offline host wait for them before it renders.
        [any thread]
    */
    static int getLoadsUnderway() noexcept;

    /** true: lookups take the nearest measurement without interpolation. Acts at the next lookup
        that runs. [any thread]
    */
    std::atomic<bool> interpolationOff { false };

    /** Period of the polling timer that releases replaced data. [owner, before loading] */
    int pollIntervalMs = 80;

    /** Period of the polling timer while a load is under way: a finished load is called back
        this soon, instead of up to a whole pollIntervalMs later. */
    static constexpr int loadPollIntervalMs = 4;

    /** The loader; owners write its sampleRate and neighbour steps before they load. */
    SofaLoaderThread loaderThread;

private:
    /** A data set with the response arrays its lookups write into. */
    struct DataSlot
    {
        SofaDataSet dataSet;
        int filterLength = 0;
        double fileSampleRate = 0.0;
        std::unique_ptr<float[]> left, right;
    };

    struct RetiredSlot
    {
        DataSlot data;
        bool occupied = false;
        bool seenByTimer = false;
    };

    void timerCallback() override;
    SofaFilter lookUp (double azimuth, double elevation, double distance,
                       std::optional<std::pair<int, int>> leftChannels);
    void startLoadingLocked();
    void retireLocked (DataSlot&& old);

    // Lookups, and what they read: the current data set and the last answer.
    std::mutex lookupLock;
    DataSlot current;
    SofaFilter cachedFilter;
    bool cachedLeftOnly = false;    // the last answer holds only the first cachedLeftSamples of irLeft
    int cachedLeftSamples = 0;
    bool cachedInterpolated = true;  // the mode the last answer was looked up in

    /** A file and how it is opened: two requests load the same data when they are equal. */
    struct Request
    {
        juce::String path;
        SofaOpenSettings settings;

        bool operator== (const Request& other) const { return path == other.path && settings == other.settings; }
        bool operator!= (const Request& other) const { return ! operator== (other); }
    };

    // Requests, the finished load waiting for its takeover, and data waiting to be released.
    std::mutex stateLock;
    Request requested;
    Request loading;
    Request loaded;
    SofaLoadedCallback onLoaded;
    bool loadInFlight = false;
    double lastReleaseTickMs = 0.0; // when the last tick that may release replaced data ran
    DataSlot pending;
    std::atomic<bool> newDataReady { false };
    std::array<RetiredSlot, 4> retired;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SofaHandler)
};
