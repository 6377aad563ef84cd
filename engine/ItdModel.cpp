#include "ItdModel.h"

#include "ResourceFiles.h"

ItdModel::ItdModel (std::function<void (int)> onModelLoadedToUse) :
    ItdModel (std::move (onModelLoadedToUse), getResourceFolder().getChildFile ("zentrova_itd_model.sofa"))
{
}

ItdModel::ItdModel (std::function<void (int)> onModelLoadedToUse, const juce::File& modelFileToUse) :
    modelFile (modelFileToUse),
    onModelLoaded (std::move (onModelLoadedToUse))
{
}

void ItdModel::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;

    // 0 keeps the file's own rate: no resampling, so the delays are the file's values.
    sofaHandler.loaderThread.sampleRate = 0.0;

    sofaHandler.loadSofa (modelFile.getFullPathName(), [this] (int)
    {
        // This lookup takes the new data over, so that getMaxDelay and later lookups see it.
        const auto filter = sofaHandler.getFilter (0.0, 0.0, 1.0);

        if (onModelLoaded)
            onModelLoaded (filter.filterLength);
    });
}

float ItdModel::getDelayScale() const noexcept
{
    const auto k = (float) ((double) headCircumference.load() * 0.0223 / 1000.0 + 0.002942);
    return (float) ((double) k * sampleRate.load() / 1000.0);
}

void ItdModel::computeDelays (double azimuth, double elevation, double distance, float (&delays)[2])
{
    const auto filter = sofaHandler.getFilter (azimuth, elevation, distance);
    const auto scale = getDelayScale();

    delays[0] = filter.delayLeft * scale;
    delays[1] = filter.delayRight * scale;
}
