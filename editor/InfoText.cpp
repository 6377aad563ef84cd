#include "InfoDocumentWindow.h"

juce::String InfoDocumentWindow::createInfoText()
{
    return "==========";
}
