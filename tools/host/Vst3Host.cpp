#include "EditorWindows.h"
#include "HostedPlugin.h"
#include "ReferenceParameters.h"

#include <mutex>

#include <dlfcn.h>

#include <juce_audio_processors/format_types/VST3_SDK/pluginterfaces/base/ipluginbase.h>
#include <juce_audio_processors/format_types/VST3_SDK/pluginterfaces/vst/ivstcomponent.h>
#include <juce_audio_processors/format_types/VST3_SDK/pluginterfaces/vst/ivstunits.h>

namespace
{
    juce::String hexBytes (const void* data, size_t size)
    {
        return juce::String::toHexString (data, (int) size, 0).toUpperCase();
    }

    template <size_t size>
    juce::String text (const Steinberg::char8 (&field)[size])
    {
        return juce::String (juce::CharPointer_UTF8 (field), juce::CharPointer_UTF8 (field + strnlen (field, size)));
    }

    /** What the module's factory itself says, below the framework's hosting, which keeps the
        class IDs and the SDK version to itself.
    */
    /** Another reference to the bundle's module, which the hosting has loaded already. */
    void* referenceLoadedModule (const juce::File& bundle)
    {
        juce::File module;

        for (auto& folder : bundle.getChildFile ("Contents").findChildFiles (juce::File::findDirectories, false, "*-linux"))
            if (auto candidate = folder.getChildFile (bundle.getFileNameWithoutExtension() + ".so"); candidate.existsAsFile())
                module = candidate;

        return dlopen (module.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    }

    void readFactory (const juce::File& bundle, juce::StringPairArray& identity)
    {
        auto* handle = referenceLoadedModule (bundle);

        if (handle == nullptr)
            return;

        auto getFactory = reinterpret_cast<GetFactoryProc> (dlsym (handle, "GetPluginFactory"));
        Steinberg::IPluginFactory* factory = getFactory != nullptr ? getFactory() : nullptr;

        if (factory != nullptr)
        {
            Steinberg::PFactoryInfo info;

            if (factory->getFactoryInfo (&info) == Steinberg::kResultOk)
            {
                identity.set ("factory-vendor", text (info.vendor));
                identity.set ("factory-url", text (info.url));
                identity.set ("factory-email", text (info.email));
                identity.set ("factory-flags", "0x" + juce::String::toHexString (info.flags));
            }

            Steinberg::IPluginFactory2* factory2 = nullptr;

            if (factory->queryInterface (Steinberg::IPluginFactory2::iid, (void**) &factory2) == Steinberg::kResultOk
                && factory2 != nullptr)
            {
                for (Steinberg::int32 i = 0; i < factory2->countClasses(); ++i)
                {
                    Steinberg::PClassInfo2 c;

                    if (factory2->getClassInfo2 (i, &c) != Steinberg::kResultOk)
                        continue;

                    const auto key = "class " + text (c.category);
                    identity.set (key + " name", text (c.name));
                    identity.set (key + " id", hexBytes (c.cid, sizeof (c.cid)));
                    identity.set (key + " sub-categories", text (c.subCategories));
                    identity.set (key + " vendor", text (c.vendor));
                    identity.set (key + " version", text (c.version));
                    identity.set (key + " sdk-version", text (c.sdkVersion));
                    identity.set (key + " flags", "0x" + juce::String::toHexString ((int) c.classFlags));
                    identity.set (key + " cardinality", juce::String (c.cardinality));
                }

                factory2->release();
            }

            factory->release();
        }

        dlclose (handle);
    }

    juce::String describe (const juce::AudioProcessor::BusesLayout& layout)
    {
        return juce::String (layout.getMainInputChannels()) + " in, " + juce::String (layout.getMainOutputChannels()) + " out";
    }

    juce::AudioProcessor::BusesLayout makeLayout (int numInputs, int numOutputs)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (juce::AudioChannelSet::canonicalChannelSet (numInputs));
        layout.outputBuses.add (juce::AudioChannelSet::canonicalChannelSet (numOutputs));
        return layout;
    }

    /** Four printable characters, as four-character codes are written, or nothing. */
    juce::String asFourCharacterCode (juce::uint32 value)
    {
        juce::String code;

        for (int shift = 24; shift >= 0; shift -= 8)
        {
            const auto c = (char) ((value >> shift) & 0xff);

            if (c < 0x20 || c > 0x7e)
                return {};

            code += juce::String::charToString ((juce::juce_wchar) c);
        }

        return code;
    }

    //==============================================================================
    /** The editor the framework's hosting makes for a VST3 view, in a window of the host's. Like
        a JUCE-based host, the hosting lends every plug-in window the same run loop. */
    class Vst3EditorWindow : public HostEditorWindow
    {
    public:
        Vst3EditorWindow (juce::AudioProcessorEditor* editorToShow, juce::Point<int> topLeft)
            : editor (editorToShow)
        {
            addAndMakeVisible (*editor);
            show (topLeft, editor->getWidth(), editor->getHeight());
        }

        ~Vst3EditorWindow() override
        {
            // The view is removed and released while the window is still there, as hosts do.
            editor.reset();
        }

        void childBoundsChanged (juce::Component* child) override
        {
            if (child == editor.get())
                setSize (child->getWidth(), child->getHeight());
        }

    private:
        std::unique_ptr<juce::AudioProcessorEditor> editor;
    };

    //==============================================================================
    /** A VST3 bundle loaded through the framework's VST3 hosting, as a VST3 host loads it. */
    class Vst3Host : public HostedPlugin,
                     private juce::AudioProcessorListener
    {
    public:
        explicit Vst3Host (const juce::File& bundle)
            : bundleFile (bundle)
        {
            juce::OwnedArray<juce::PluginDescription> types;
            format.findAllTypesForFile (types, bundle.getFullPathName());

            if (types.isEmpty())
                throw HostError (bundle.getFullPathName() + ": no VST3 plug-in class found in the bundle");

            description = *types.getFirst();

            juce::String error;
            instance = format.createInstanceFromDescription (description, 44100.0, 512, error);

            if (instance == nullptr)
                throw HostError (bundle.getFullPathName() + ": the VST3 plug-in could not be instantiated ("
                                 + error.replaceCharacters ("\r\n", "  ") + ")");

            instance->addListener (this);
        }

        ~Vst3Host() override
        {
            if (instance != nullptr)
            {
                instance->removeListener (this);
                instance->releaseResources();
            }
        }

        std::unique_ptr<juce::Component> openEditor (juce::Point<int> topLeft) override
        {
            auto* editor = instance->createEditorIfNeeded();
            if (editor == nullptr)
                return nullptr;

            return std::make_unique<Vst3EditorWindow> (editor, topLeft);
        }

        std::vector<ReportedEdit> takeReportedEdits() override
        {
            const std::lock_guard<std::mutex> lock (editsLock);
            return std::exchange (reportedEdits, {});
        }

        juce::String getFormatName() const override { return "VST3"; }

        juce::StringPairArray getIdentity() override
        {
            juce::StringPairArray identity;
            identity.set ("name", description.name);
            identity.set ("vendor", description.manufacturerName);
            identity.set ("version", description.version);
            identity.set ("category", description.category);
            identity.set ("instrument", description.isInstrument ? "yes" : "no");
            readFactory (bundleFile, identity);
            readPrograms (identity);
            return identity;
        }

        juce::StringPairArray getLayouts() override
        {
            juce::StringPairArray layouts;
            layouts.set ("channels", describe (instance->getBusesLayout()));

            for (auto [in, out] : { std::pair { 2, 2 }, std::pair { 1, 2 }, std::pair { 2, 1 } })
                layouts.set ("layout " + describe (makeLayout (in, out)),
                             instance->checkBusesLayoutSupported (makeLayout (in, out)) ? "accepted" : "refused");

            return layouts;
        }

        int getNumParameters() override { return instance->getParameters().size(); }

        HostedParameterInfo getParameterInfo (int index) override
        {
            auto* p = instance->getParameters()[index];
            HostedParameterInfo info;
            info.id = readableId (*p);
            info.name = p->getName (1024);
            info.label = p->getLabel();
            info.defaultValue = p->getDefaultValue();
            return info;
        }

        void setParameter (int index, float value) override
        {
            // The host's own change is no edit of the plug-in's.
            const juce::ScopedValueSetter<bool> setting (settingParameter, true);
            instance->getParameters()[index]->setValueNotifyingHost (value);
        }

        float getParameter (int index) override
        {
            return instance->getParameters()[index]->getValue();
        }

        bool convertPlainValue (int index, const juce::String& text, float& value) override
        {
            value = instance->getParameters()[index]->getValueForText (text);
            return true;
        }

        juce::MemoryBlock getState() override
        {
            // The framework's hosting wraps the component state and the controller state into
            // an XML block of its own; the plug-in's saved state is the component part.
            juce::MemoryBlock wrapped;
            instance->getStateInformation (wrapped);

            juce::MemoryBlock componentState;

            if (auto xml = juce::AudioProcessor::getXmlFromBinary (wrapped.getData(), (int) wrapped.getSize()))
                if (auto* component = xml->getChildByName ("IComponent"))
                    if (componentState.fromBase64Encoding (component->getAllSubText()))
                        return componentState;

            throw HostError ("the VST3 plug-in returned no component state");
        }

        void setState (const juce::MemoryBlock& componentState) override
        {
            // The hosting restores only the wrapping its own getStateInformation() makes. Left
            // without a controller part, it hands the component state to the controller too,
            // as a VST3 host does when it loads a session, so both sides agree on the values.
            juce::XmlElement wrapping ("VST3PluginState");
            wrapping.createNewChildElement ("IComponent")->addTextElement (componentState.toBase64Encoding());

            juce::MemoryBlock wrapped;
            juce::AudioProcessor::copyXmlToBinary (wrapping, wrapped);
            instance->setStateInformation (wrapped.getData(), (int) wrapped.getSize());
        }

        bool setMonoInput() override
        {
            numInputs = instance->setBusesLayout (makeLayout (1, 2)) ? 1 : 2;
            return numInputs == 1;
        }

        bool setOffline() override
        {
            // The hosting passes it on as the process mode of the setup and of every block.
            instance->setNonRealtime (true);
            return true;
        }

        void prepare (double sampleRate, int maximumBlockSize) override
        {
            // A host prepares a running instance again by deactivating it first: the framework's
            // hosting skips the prepare of an active instance that already holds the rate.
            if (prepared)
                instance->releaseResources();

            instance->setPlayConfigDetails (numInputs, 2, sampleRate, maximumBlockSize);
            instance->prepareToPlay (sampleRate, maximumBlockSize);
            prepared = true;
        }

        void process (juce::AudioBuffer<float>& block) override
        {
            juce::MidiBuffer midi;
            instance->processBlock (block, midi);
        }

    private:
        // The hosting reports an edit of the plug-in's controller as a change of the parameter.
        void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override
        {
            if (settingParameter)
                return;

            const std::lock_guard<std::mutex> lock (editsLock);
            reportedEdits.push_back ({ index, value });
        }

        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

        /** The program lists as a host reads them through the unit interface, which the
            framework's hosting skips when no parameter switches programs.
        */
        void readPrograms (juce::StringPairArray& identity)
        {
            auto* component = static_cast<Steinberg::Vst::IComponent*> (instance->getPlatformSpecificData());
            Steinberg::Vst::IUnitInfo* units = nullptr;

            if (component == nullptr
                || component->queryInterface (Steinberg::Vst::IUnitInfo::iid, (void**) &units) != Steinberg::kResultOk
                || units == nullptr)
                return;

            identity.set ("program-lists", juce::String (units->getProgramListCount()));

            for (Steinberg::int32 list = 0; list < units->getProgramListCount(); ++list)
            {
                Steinberg::Vst::ProgramListInfo info {};

                if (units->getProgramListInfo (list, info) != Steinberg::kResultOk)
                    continue;

                for (Steinberg::int32 program = 0; program < info.programCount; ++program)
                {
                    Steinberg::Vst::String128 name {};
                    const auto result = units->getProgramName (info.id, program, name);
                    identity.set ("program " + juce::String (list) + "." + juce::String (program),
                                  result == Steinberg::kResultOk ? juce::String (juce::CharPointer_UTF16 ((const juce::CharPointer_UTF16::CharType*) name))
                                                                 : juce::String ("(no name)"));
                }
            }

            units->release();
        }

        /** VST3 parameters carry only a 32-bit ID; show it as the string ID it was derived
            from when it is one of the processor's, else as a four-character code (the
            framework's bypass is 'byps'), else as a number.
        */
        static juce::String readableId (juce::AudioProcessorParameter& p)
        {
            auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (&p);

            if (hosted == nullptr)
                return juce::String (p.getParameterIndex());

            const auto numeric = (juce::uint32) hosted->getParameterID().getLargeIntValue();
            const auto stringId = ReferenceParameters::getInstance().idForVst3ParamId (numeric);

            if (stringId.isNotEmpty())
                return stringId;

            const auto code = asFourCharacterCode (numeric);
            return code.isNotEmpty() ? code : juce::String (numeric);
        }

        const juce::File bundleFile;
        juce::VST3PluginFormat format;
        juce::PluginDescription description;
        std::unique_ptr<juce::AudioPluginInstance> instance;
        int numInputs = 2;
        bool settingParameter = false;
        std::mutex editsLock;
        std::vector<ReportedEdit> reportedEdits;
        bool prepared = false;
    };
}

std::unique_ptr<HostedPlugin> openVst3Plugin (const juce::File& bundle)
{
    auto plugin = std::make_unique<Vst3Host> (bundle);

    // The hosting keeps the module loaded as long as the instance lives, and so the query.
    if (auto* handle = referenceLoadedModule (bundle))
    {
        findModuleQueries (*plugin, handle);
        dlclose (handle);
    }

    return plugin;
}
