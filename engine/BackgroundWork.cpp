#include "engine/BackgroundWork.h"

#include "engine/ConvolutionLoader.h"
#include "engine/SofaHandler.h"

bool isBackgroundWorkSettled()
{
    if (SofaHandler::getLoadsUnderway() > 0)
        return false;

    // Every convolution of the module shares this loader, so it exists while any does.
    const juce::SharedResourcePointer<ConvolutionLoader> loader;
    return ! loader->isAnyWorkPending();
}
