#pragma once

#include <atomic>
#include <functional>

#include <juce_core/juce_core.h>

#include "SofaHandler.h"

/** Interaural time differences from a model file ("zentrova_itd_model.sofa" in the resource
    folder), scaled to the listener's head: a model delay d becomes
    d * (0.0223 * circumference in m + 0.002942) * sampleRate / 1000 samples.

    The model file is opened at its own sampling rate. libmysofa multiplies a file's delays by
    host rate / file rate when it resamples, and the formula above already brings in the host
    rate, so resampled model delays would grow with the square of the rate. The model's
    impulse responses are never used, so there is nothing to resample.
*/
class ItdModel
{
public:
    /** onModelLoaded runs on the message thread once the model has loaded, with the filter
        length of the first lookup. [owner's constructor] */
    explicit ItdModel (std::function<void (int)> onModelLoaded);

    /** The same with another model file, for tools and tests. [owner's constructor] */
    ItdModel (std::function<void (int)> onModelLoaded, const juce::File& modelFile);

    /** Stores the rate and requests the model file; the file loads once, at the first prepare.
        [preparing thread] */
    void prepare (double newSampleRate);

    /** Left and right delays in samples for a position (radians, radians, metres); 0 until the
        model has loaded. [updating threads] */
    void computeDelays (double azimuth, double elevation, double distance, float (&delays)[2]);

    /** The rate of the last prepare. [any thread] */
    double getSampleRate() const noexcept { return sampleRate.load(); }

    /** The listener's head circumference in millimetres, written by the parameter handler.
        [any thread] */
    std::atomic<float> headCircumference { 575.0f };

    /** Samples per model unit at the current head circumference and rate, as computeDelays
        applies them. [any thread] */
    float getDelayScale() const noexcept;

    const juce::File modelFile;

    /** The model data. Owners read hasData and getMaxDelay and set interpolationOff. */
    SofaHandler sofaHandler;

private:
    std::atomic<double> sampleRate { 0.0 };

    // Destroyed first: no load callback reaches the owner once its destruction has begun.
    std::function<void (int)> onModelLoaded;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ItdModel)
};
