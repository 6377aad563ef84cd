/*
 * Wraps the project's PluginProcessor, built in this process with no module loaded, as the
 * "internal" HostedPlugin. Each call maps directly onto an AudioProcessor call, and parameters are
 * addressed by their position in getParameters(). The input channel count that setMonoInput
 * settles on is kept in numInputs and applied only in prepare(), so setMonoInput has to come
 * before prepare(). The starved-block count comes from PluginProcessor's own static counter
 * instead of a module symbol, and no settled query is set, so isBackgroundWorkSettled is always
 * true here.
 */
#include "HostedPlugin.h"
#include "core/PluginProcessor.h"

namespace
{
    /** The processor constructed in the host process and driven the way the framework's
        wrappers drive it: parameters set with host notification, the play configuration set
        before prepareToPlay, blocks passed to processBlock.
    */
    class InternalHost : public HostedPlugin
    {
    public:
        InternalHost()
        {
            // What the VST3 wrapper does before the host's own setup.
            processor.setPlayConfigDetails (2, 2, 44100.0, 1024);
            // A captureless lambda converts to the CountQuery function pointer; the counter is a
            // static of PluginProcessor, so every instance in the process reports the same count.
            starvedBlocksQuery = [] { return PluginProcessor::getBlocksRenderedWithoutTheirData(); };
        }

        juce::String getFormatName() const override { return "internal"; }

        juce::StringPairArray getIdentity() override
        {
            juce::StringPairArray identity;
            identity.set ("name", processor.getName());
            identity.set ("vendor", JucePlugin_Manufacturer);
            identity.set ("version", JucePlugin_VersionString);
            return identity;
        }

        juce::StringPairArray getLayouts() override
        {
            juce::StringPairArray layouts;
            // For example "2 in, 2 out"; before prepare() this reflects the configuration set in
            // the constructor.
            layouts.set ("channels", juce::String (processor.getTotalNumInputChannels()) + " in, "
                                         + juce::String (processor.getTotalNumOutputChannels()) + " out");
            return layouts;
        }

        int getNumParameters() override { return processor.getParameters().size(); }

        HostedParameterInfo getParameterInfo (int index) override
        {
            // The index must lie in 0 to getNumParameters() - 1.
            auto* p = processor.getParameters()[index];
            HostedParameterInfo info;

            // A parameter without an ID leaves id empty.
            if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (p))
                info.id = withId->getParameterID();

            // 1024 is the longest name asked for, so names come back in full.
            info.name = p->getName (1024);
            info.label = p->getLabel();
            info.defaultValue = p->getDefaultValue();
            return info;
        }

        void setParameter (int index, float value) override
        {
            // Notifying the host lets the processor's listeners see the change as they would a
            // host edit.
            processor.getParameters()[index]->setValueNotifyingHost (value);
        }

        float getParameter (int index) override
        {
            return processor.getParameters()[index]->getValue();
        }

        juce::MemoryBlock getState() override
        {
            juce::MemoryBlock block;
            processor.getStateInformation (block);
            return block;
        }

        void setState (const juce::MemoryBlock& block) override
        {
            processor.setStateInformation (block.getData(), (int) block.getSize());
        }

        bool setMonoInput() override
        {
            juce::AudioProcessor::BusesLayout layout;
            layout.inputBuses.add (juce::AudioChannelSet::mono());
            layout.outputBuses.add (juce::AudioChannelSet::stereo());
            // An accepted layout gives 1 input and returns true; a refused one keeps 2 inputs and
            // returns false.
            numInputs = processor.setBusesLayout (layout) ? 1 : 2;
            return numInputs == 1;
        }

        bool setOffline() override
        {
            // Nothing here ever sets it back to real time.
            processor.setNonRealtime (true);
            return true;
        }

        void prepare (double sampleRate, int maximumBlockSize) override
        {
            // The play configuration comes first so that prepareToPlay sees the chosen input count
            // and this rate; the output is always two channels.
            processor.setPlayConfigDetails (numInputs, 2, sampleRate, maximumBlockSize);
            processor.prepareToPlay (sampleRate, maximumBlockSize);
        }

        void process (juce::AudioBuffer<float>& block) override
        {
            // Each block gets a fresh, empty MIDI buffer.
            juce::MidiBuffer midi;
            processor.processBlock (block, midi);
        }

    private:
        PluginProcessor processor;
        int numInputs = 2;
    };
}

std::unique_ptr<HostedPlugin> HostedPlugin::createInternal()
{
    return std::make_unique<InternalHost>();
}
