#include "OSCHandler.h"

void OSCHandler::sendHrtfName (const juce::String&) {}
