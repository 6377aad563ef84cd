#include "LedComponent.h"

#include "core/PluginProcessor.h"

LedComponent::LedComponent (PluginProcessor& processor) :
    pluginProcessor (processor)
{
}

LedComponent::~LedComponent() = default;

void LedComponent::setLit (bool on)
{
    clipLit = on;
    if (! on)
        pluginProcessor.clipFlag.store (false);
    repaint();
}

void LedComponent::paint (juce::Graphics& g)
{
    g.setColour (clipLit ? juce::Colours::red : juce::Colours::transparentBlack);
    g.fillEllipse (3.7f, 3.6f, diameter, diameter);

    g.setColour (juce::Colours::whitesmoke);
    g.drawEllipse (3.0f, 3.0f, diameter + 1.0f, diameter + 1.0f, 2.0f);
}

void LedComponent::mouseDown (const juce::MouseEvent&)
{
    // An unlit indicator leaves the flag alone: a clip that arrived since the last tick still shows.
    if (clipLit)
        setLit (false);
}
