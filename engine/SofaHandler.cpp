#include "SofaHandler.h"

#include "ResourceFiles.h"
#include "SofaLookup.h"
#include "WarningBox.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace
{
    std::atomic<int> loadsUnderway { 0 };

    bool allFinite (const float* samples, int count) noexcept
    {
        // On the bits, without an early exit, so that it runs vectorised: a room's lookup
        // checks nine channels' responses at every degree the source moves.
        std::uint32_t nonFinite = 0;

        for (int i = 0; i < count; ++i)
        {
            std::uint32_t bits;
            std::memcpy (&bits, samples + i, sizeof (bits));
            nonFinite |= (bits & 0x7f800000u) == 0x7f800000u ? 1u : 0u;
        }

        return nonFinite == 0;
    }

    bool isFinite (const SofaFilter& filter)
    {
        return std::isfinite (filter.delayLeft) && std::isfinite (filter.delayRight)
            && allFinite (filter.irLeft, filter.filterLength) && allFinite (filter.irRight, filter.filterLength);
    }

    std::unique_ptr<float[]> unitImpulse()
    {
        auto array = std::make_unique<float[]> (1);
        array[0] = 1.0f;
        return array;
    }
}

SofaHandler::SofaHandler()
{
    current.filterLength = 1;
    current.left = unitImpulse();
    current.right = unitImpulse();
    cachedFilter.irLeft = current.left.get();
    cachedFilter.irRight = current.right.get();
}

SofaHandler::~SofaHandler()
{
    stopTimer();
    loaderThread.stop();

    const std::lock_guard<std::mutex> lock (stateLock);
    if (loadInFlight)
        --loadsUnderway;
}

int SofaHandler::getLoadsUnderway() noexcept
{
    return loadsUnderway.load();
}

//==============================================================================
bool SofaHandler::refusesSampleRate (double rate)
{
    if (rate == 0.0 || SofaLimits::isSupportedHostRate (rate))
        return false;

    // Six data sets of every instance ask at each preparation: the log says it once per rate.
    static std::mutex reportLock;
    static double reportedRate = 0.0;
    {
        const std::lock_guard<std::mutex> lock (reportLock);
        if (rate == reportedRate || (std::isnan (rate) && std::isnan (reportedRate)))
            return true;
        reportedRate = rate;
    }

    WarningBox::log ("Zentrova: the host's sample rate " + messageNumber (rate) + " Hz lies outside "
                     + juce::String (SofaLimits::minHostSampleRate, 0) + " to " + juce::String (SofaLimits::maxHostSampleRate, 0)
                     + " Hz; no HRTF, room or model file is loaded at it");
    return true;
}

void SofaHandler::loadSofa (const juce::String& path, SofaLoadedCallback callback)
{
    const auto settings = loaderThread.currentSettings();
    if (refusesSampleRate (settings.sampleRate))
        return;

    // A pipe or device would block the loader for good: like a folder, it names no file.
    if (path.isEmpty() || ! juce::File::isAbsolutePath (path) || ! isRegularFile (juce::File (path)))
    {
        showLoadError (path, -1, path.isEmpty() ? "no file given: the data folder holds none of this kind, or the number chosen lies beyond its files"
                                 : ! juce::File::isAbsolutePath (path) ? "not an absolute path"
                                 : juce::File (path).exists() ? "not a regular file (a folder, pipe or device)"
                                                              : "no such file");
        return;
    }

    const Request request { path, settings };
    const std::lock_guard<std::mutex> lock (stateLock);

    if (request == loaded)
    {
        // Back to the set already loaded while another loads: that load is let go of, and the
        // next tick calls back with the set kept (timerCallback).
        if (loadInFlight)
        {
            onLoaded = std::move (callback);
            requested = request;
            loading = {}; // nothing loads now: a request for the file let go of starts it again
            loaderThread.stop();
        }

        return;
    }

    onLoaded = std::move (callback);
    requested = request;

    // A load under way for an older request is let go of: only the newest is ever used.
    if (loadInFlight)
    {
        if (requested != loading)
            startLoadingLocked();
        return;
    }

    ++loadsUnderway;
    startLoadingLocked();
    startTimer (loadPollIntervalMs);
}

void SofaHandler::startLoadingLocked()
{
    loading = requested;
    loaderThread.setRequest (loading.path, loading.settings);
    loaderThread.startLoad();
    loadInFlight = true;
}

void SofaHandler::retireLocked (DataSlot&& old)
{
    for (auto& slot : retired)
    {
        if (! slot.occupied)
        {
            slot.data = std::move (old);
            slot.occupied = true;
            slot.seenByTimer = false;
            return;
        }
    }

    // Every slot still waits for a timer tick (several takeovers with no tick between): release
    // this one here rather than keep it.
    auto discard = std::move (old);
}

void SofaHandler::timerCallback()
{
    std::array<DataSlot, std::tuple_size<decltype (retired)>::value> released;
    DataSlot replacedPending, dropped;
    SofaLoadedCallback callback;
    int finishedLength = 0;
    bool callBack = false;

    {
        const std::lock_guard<std::mutex> lock (stateLock);

        // What a takeover replaced is released a tick later, by when its readers have copied it.
        // Only ticks a whole poll apart count: the quick ticks of a running load are too close.
        const auto nowMs = juce::Time::getMillisecondCounterHiRes();
        const auto releaseTick = nowMs - lastReleaseTickMs >= (double) pollIntervalMs - 1.0;
        if (releaseTick)
            lastReleaseTickMs = nowMs;

        for (size_t i = 0; i < retired.size() && releaseTick; ++i)
        {
            auto& slot = retired[i];
            if (slot.occupied && slot.seenByTimer)
            {
                released[i] = std::move (slot.data);
                slot.occupied = false;
            }
            else if (slot.occupied)
            {
                slot.seenByTimer = true;
            }
        }

        if (loadInFlight && ! loaderThread.isLoading() && requested == loaded)
        {
            // The set already loaded was asked for again while this load ran: what it made is
            // never used, and the owner is called back with the set it keeps.
            dropped.dataSet = loaderThread.takeResult().dataSet;
            loadInFlight = false;
            callback = onLoaded;
            finishedLength = newDataReady.load() ? pending.filterLength : current.filterLength;
            callBack = true;
        }
        else if (loadInFlight && ! loaderThread.isLoading())
        {
            auto result = loaderThread.takeResult();

            DataSlot finished;
            finished.filterLength = result.dataSet != nullptr ? result.filterLength : 0;
            finished.fileSampleRate = result.fileSampleRate;
            finished.dataSet = std::move (result.dataSet);
            if (finished.dataSet != nullptr)
            {
                finished.left = std::make_unique<float[]> ((size_t) finished.filterLength);
                finished.right = std::make_unique<float[]> ((size_t) finished.filterLength);
            }

            // A finished load that no lookup took over before this one is never used.
            replacedPending = std::move (pending);
            pending = std::move (finished);
            newDataReady = true;
            loaded = loading;

            if (requested != loaded)
            {
                startLoadingLocked();
            }
            else
            {
                loadInFlight = false;
                callback = onLoaded;
                finishedLength = pending.filterLength;
                callBack = true;
            }
        }

        bool anyRetired = false;
        for (const auto& slot : retired)
            anyRetired = anyRetired || slot.occupied;

        // The timer goes on until the replaced data has been released; a loaded data set that
        // waits for its first lookup needs no tick, and the lookup that takes it over starts
        // the timer again for what it replaces.
        if (! loadInFlight && ! anyRetired)
            stopTimer();
        else if (const auto wanted = loadInFlight ? loadPollIntervalMs : pollIntervalMs; getTimerInterval() != wanted)
            startTimer (wanted);
    }

    if (callBack && callback)
        callback (finishedLength);

    // Counted down only now, so that what the callback hands on has started before a waiting
    // host sees the load as done.
    if (callBack)
        --loadsUnderway;
}

//==============================================================================
SofaFilter SofaHandler::getFilter (double azimuth, double elevation, double distance)
{
    return lookUp (azimuth, elevation, distance, std::nullopt);
}

SofaFilter SofaHandler::getLeftChannels (double azimuth, double elevation, double distance,
                                         int numChannels, int channelsPerResponse)
{
    return lookUp (azimuth, elevation, distance, std::make_pair (numChannels, channelsPerResponse));
}

SofaFilter SofaHandler::lookUp (double azimuth, double elevation, double distance,
                                std::optional<std::pair<int, int>> leftChannels)
{
    const std::lock_guard<std::mutex> lookup (lookupLock);

    bool tookOver = false;
    if (newDataReady.load())
    {
        const std::lock_guard<std::mutex> lock (stateLock);
        if (newDataReady.load())
        {
            std::swap (current, pending);
            retireLocked (std::move (pending));
            pending = {};
            newDataReady = false;
            tookOver = true;
            startTimer (loadInFlight ? loadPollIntervalMs : pollIntervalMs);

            // A failed load leaves no arrays; the position and delays of the last lookup stay.
            cachedFilter.filterLength = current.filterLength;
            cachedFilter.irLeft = current.left.get();
            cachedFilter.irRight = current.right.get();
        }
    }

    if (current.dataSet == nullptr)
        return cachedFilter;

    // Whole responses, or how much of the left one the answer must hold.
    const auto leftSamples = leftChannels.has_value()
                                 ? juce::jlimit (0, leftChannels->second, leftChannels->first)
                                       * (current.filterLength / juce::jmax (1, leftChannels->second))
                                 : current.filterLength;
    const auto cachedHoldsEnough = ! cachedLeftOnly || (leftChannels.has_value() && cachedLeftSamples >= leftSamples);

    const auto interpolate = ! interpolationOff.load();

    if (! tookOver && cachedHoldsEnough && interpolate == cachedInterpolated && azimuth == cachedFilter.azimuth
        && elevation == cachedFilter.elevation && distance == cachedFilter.distance)
        return cachedFilter;

    cachedFilter.azimuth = azimuth;
    cachedFilter.elevation = elevation;
    cachedFilter.distance = distance;

    // libmysofa's nearest-neighbour search has no answer for a position that is no number.
    if (! std::isfinite (azimuth) || ! std::isfinite (elevation) || ! std::isfinite (distance))
        return cachedFilter;

    auto* dataSet = current.dataSet.get();

    // libmysofa divides by the distance, and outside the measured distances it has nothing to
    // interpolate from: the lookup takes the nearest measured distance, in the same direction.
    const auto lookupDistance = juce::jlimit ((double) dataSet->lookup->radius_min,
                                              (double) dataSet->lookup->radius_max, distance);

    // SOFA's Cartesian frame: x ahead, y to the left, z up.
    const auto ce = std::cos ((float) elevation);
    const auto se = std::sin ((float) elevation);
    const auto ca = std::cos ((float) azimuth);
    const auto sa = std::sin ((float) azimuth);
    const auto r = (double) ce * lookupDistance;
    const auto x = (float) ((double) ca * r);
    const auto y = -(float) ((double) sa * r);
    const auto z = (float) ((double) se * lookupDistance);

    if (leftChannels.has_value())
    {
        lookUpLeftResponse (*dataSet, x, y, z, interpolate, leftSamples, cachedFilter.irLeft,
                            cachedFilter.delayLeft, cachedFilter.delayRight);

        // As below: an interpolation whose weights broke down falls back to the nearest.
        if (! std::isfinite (cachedFilter.delayLeft) || ! std::isfinite (cachedFilter.delayRight)
            || ! allFinite (cachedFilter.irLeft, leftSamples))
            lookUpLeftResponse (*dataSet, x, y, z, false, leftSamples, cachedFilter.irLeft,
                                cachedFilter.delayLeft, cachedFilter.delayRight);
    }
    else
    {
        // libmysofa 1.3.1 has no lookup with an interpolation switch; it has one call for each way.
        if (interpolate)
            mysofa_getfilter_float (dataSet, x, y, z, cachedFilter.irLeft, cachedFilter.irRight,
                                    &cachedFilter.delayLeft, &cachedFilter.delayRight);
        else
            mysofa_getfilter_float_nointerp (dataSet, x, y, z, cachedFilter.irLeft, cachedFilter.irRight,
                                             &cachedFilter.delayLeft, &cachedFilter.delayRight);

        // The loader refuses data that is not finite, so the nearest measurement always is; an
        // interpolation whose weights broke down (measurements that coincide) falls back to it.
        if (! isFinite (cachedFilter))
            mysofa_getfilter_float_nointerp (dataSet, x, y, z, cachedFilter.irLeft, cachedFilter.irRight,
                                             &cachedFilter.delayLeft, &cachedFilter.delayRight);
    }

    cachedLeftOnly = leftChannels.has_value();
    cachedLeftSamples = leftSamples;
    cachedInterpolated = interpolate;

    // With one delay pair for every measurement, libmysofa 1.3.1's interpolation weights it as if
    // it were per measurement and returns a fraction of it; the stored pair is the answer.
    const auto& delays = dataSet->hrtf->DataDelay;
    if (delays.elements == dataSet->hrtf->R)
    {
        cachedFilter.delayLeft = delays.values[0];
        cachedFilter.delayRight = delays.values[1];
    }

    return cachedFilter;
}

int SofaHandler::getMaxDelay()
{
    const std::lock_guard<std::mutex> lookup (lookupLock);

    if (current.dataSet == nullptr)
        return 0;

    const auto& delays = current.dataSet->hrtf->DataDelay;
    double largest = 0.0;
    for (unsigned int i = 0; i < delays.elements; ++i)
        largest = std::max (largest, (double) delays.values[i]);

    return (int) largest;
}

bool SofaHandler::hasData()
{
    const std::lock_guard<std::mutex> lookup (lookupLock);
    {
        const std::lock_guard<std::mutex> lock (stateLock);
        if (newDataReady.load())
            return pending.dataSet != nullptr;
    }
    return current.dataSet != nullptr;
}

float SofaHandler::getMeasurementRadius()
{
    const std::lock_guard<std::mutex> lookup (lookupLock);

    if (current.dataSet == nullptr || current.dataSet->lookup == nullptr)
        return 0.0f;

    return current.dataSet->lookup->radius_min;
}

double SofaHandler::getFileSampleRate()
{
    const std::lock_guard<std::mutex> lookup (lookupLock);
    return current.dataSet != nullptr ? current.fileSampleRate : 0.0;
}
