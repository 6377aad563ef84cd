#include "EditorWindows.h"
#include "HostedPlugin.h"

#include <dlfcn.h>

#include <mutex>

#include <pluginterfaces/vst2.x/aeffectx.h>

namespace
{
    using Vst2Entry = AEffect* (*) (audioMasterCallback);

    /** Everything the host callback answers with. One plug-in per process, so one set. */
    struct HostSide
    {
        double sampleRate = 44100.0;
        int blockSize = 512;
        bool offline = false;
        bool processLevelUnknown = false;  // answers 0, as a host that does not support the question
    };

    HostSide hostSide;

    /** Where an instance's automation goes: kept in the effect's host field (resvd1). */
    struct EditLog
    {
        std::mutex lock;
        std::vector<HostedPlugin::ReportedEdit> edits;
    };

    VstIntPtr VSTCALLBACK hostCallback (AEffect* effect, int opcode, int index, VstIntPtr, void* ptr, float opt)
    {
        switch (opcode)
        {
            // The plug-in reports a change made in its editor; it may do so from its own
            // message thread.
            case audioMasterAutomate:
                if (auto* log = effect != nullptr ? reinterpret_cast<EditLog*> (effect->resvd1) : nullptr)
                {
                    const std::lock_guard<std::mutex> guard (log->lock);
                    log->edits.push_back ({ index, opt });
                }
                return 0;

            // Sizes are fixed; the window follows the editor's size when it opens.
            case audioMasterSizeWindow:
                return 0;

            case audioMasterVersion:            return kVstVersion;
            case audioMasterGetSampleRate:      return (VstIntPtr) hostSide.sampleRate;
            case audioMasterGetBlockSize:       return (VstIntPtr) hostSide.blockSize;
            case audioMasterGetCurrentProcessLevel:
                return hostSide.offline ? kVstProcessLevelOffline
                                        : (hostSide.processLevelUnknown ? 0 : kVstProcessLevelRealtime);
            case audioMasterGetVendorVersion:   return 1;

            case audioMasterGetVendorString:
                if (ptr != nullptr)
                    juce::String ("Zentrova").copyToUTF8 (static_cast<char*> (ptr), kVstMaxVendorStrLen);
                return 1;

            case audioMasterGetProductString:
                if (ptr != nullptr)
                    juce::String ("zentrova-host").copyToUTF8 (static_cast<char*> (ptr), kVstMaxProductStrLen);
                return 1;

            // No time info, no MIDI, no gestures: a plain offline host.
            case audioMasterGetTime:
            case audioMasterCanDo:
            case audioMasterBeginEdit:
            case audioMasterEndEdit:
            case audioMasterWantMidi:
            case audioMasterProcessEvents:
            default:
                return 0;
        }
    }

    juce::String fourCharacterCode (juce::int32 value)
    {
        juce::String code;

        for (int shift = 24; shift >= 0; shift -= 8)
            code += juce::String::charToString ((juce::juce_wchar) (juce::uint8) ((value >> shift) & 0xff));

        return code;
    }

    juce::String hex (VstIntPtr value)
    {
        return "0x" + juce::String::toHexString ((juce::int64) value);
    }

    //==============================================================================
    /** The plug-in's editor opened into a window of the host's, kept alive by the host's idle
        calls as VST2 hosts do. */
    class Vst2EditorWindow : public HostEditorWindow,
                             private juce::Timer
    {
    public:
        Vst2EditorWindow (AEffect& effectToShow, juce::Point<int> topLeft) : effect (effectToShow)
        {
            ERect* rect = nullptr;
            dispatch (effEditGetRect, 0, 0, &rect);

            const auto width = rect != nullptr ? rect->right - rect->left : 0;
            const auto height = rect != nullptr ? rect->bottom - rect->top : 0;
            show (topLeft, juce::jmax (1, width), juce::jmax (1, height));

            opened = dispatch (effEditOpen, 0, 0, getNativeWindow()) != 0;
            startTimer (20);
        }

        ~Vst2EditorWindow() override
        {
            stopTimer();
            if (opened)
                dispatch (effEditClose);
        }

        bool isOpen() const { return opened; }

    private:
        void timerCallback() override { dispatch (effEditIdle); }

        VstIntPtr dispatch (int opcode, int index = 0, VstIntPtr value = 0, void* ptr = nullptr)
        {
            return effect.dispatcher (&effect, opcode, index, value, ptr, 0.0f);
        }

        AEffect& effect;
        bool opened = false;
    };

    //==============================================================================
    /** A VST2 module driven through the VST 2.4 C interface directly, as a VST2 host drives it. */
    class Vst2Host : public HostedPlugin
    {
    public:
        Vst2Host (const juce::File& moduleFile, void* handle, void* entryPoint)
            : library (handle)
        {
            hostSide.offline = false;
            hostSide.processLevelUnknown = false;
            effect = reinterpret_cast<Vst2Entry> (entryPoint) (hostCallback);

            if (effect == nullptr)
                throw HostError (moduleFile.getFullPathName() + ": VSTPluginMain returned no effect");

            if (effect->magic != kEffectMagic)
            {
                effect = nullptr;
                throw HostError (moduleFile.getFullPathName() + ": VSTPluginMain returned no VST2 effect (bad magic)");
            }

            effect->resvd1 = reinterpret_cast<VstIntPtr> (&editLog);
            dispatch (effOpen);
        }

        ~Vst2Host() override
        {
            if (effect != nullptr)
            {
                if (resumed)
                    dispatch (effMainsChanged, 0, 0);

                // The effect is gone after this; the edit log outlives any last report.
                dispatch (effClose);
            }

            // The module stays loaded: its framework copy may still be winding down threads
            // that run code from it.
            juce::ignoreUnused (library);
        }

        juce::String getFormatName() const override { return "VST2"; }

        juce::StringPairArray getIdentity() override
        {
            juce::StringPairArray identity;
            identity.set ("name", getString (effGetEffectName));
            identity.set ("vendor", getString (effGetVendorString));
            identity.set ("version", hex (effect->version));
            identity.set ("product", getString (effGetProductString));
            identity.set ("vendor-version", juce::String ((juce::int64) dispatch (effGetVendorVersion)));
            identity.set ("unique-id", fourCharacterCode (effect->uniqueID));
            identity.set ("vst-version", juce::String ((juce::int64) dispatch (effGetVstVersion)));
            identity.set ("category", juce::String ((juce::int64) dispatch (effGetPlugCategory)));
            identity.set ("flags", hex (effect->flags));
            identity.set ("programs", juce::String (effect->numPrograms));
            identity.set ("program 0", getString (effGetProgramNameIndexed, 0));

            // The vendor-specific query by which a host finds the VST3 class that replaces this
            // plug-in ('stCA', 'FUID'); the answer is the 16-byte class ID.
            juce::uint8 classId[16] = {};

            if (dispatch (effVendorSpecific, (int) CCONST ('s', 't', 'C', 'A'), CCONST ('F', 'U', 'I', 'D'), classId) != 0)
                identity.set ("vst3-class-id", juce::String::toHexString (classId, 16, 0).toUpperCase());

            return identity;
        }

        std::unique_ptr<juce::Component> openEditor (juce::Point<int> topLeft) override
        {
            if ((effect->flags & effFlagsHasEditor) == 0)
                return nullptr;

            auto window = std::make_unique<Vst2EditorWindow> (*effect, topLeft);
            return window->isOpen() ? std::move (window) : nullptr;
        }

        std::vector<ReportedEdit> takeReportedEdits() override
        {
            const std::lock_guard<std::mutex> guard (editLog.lock);
            return std::exchange (editLog.edits, {});
        }

        juce::StringPairArray getLayouts() override
        {
            juce::StringPairArray layouts;
            layouts.set ("channels", juce::String (effect->numInputs) + " in, " + juce::String (effect->numOutputs) + " out");

            for (auto [in, out] : { std::pair { 2, 2 }, std::pair { 1, 2 }, std::pair { 2, 1 } })
                layouts.set ("layout " + juce::String (in) + " in, " + juce::String (out) + " out",
                             offerArrangement (in, out) ? "accepted" : "refused");

            // Leave the plug-in as it was opened.
            offerArrangement (2, 2);
            return layouts;
        }

        int getNumParameters() override { return effect->numParams; }

        HostedParameterInfo getParameterInfo (int index) override
        {
            HostedParameterInfo info;
            info.id = juce::String (index);
            info.name = getString (effGetParamName, index);
            info.label = getString (effGetParamLabel, index);

            // The interface has no query for a default: the value right after opening is it.
            info.defaultValue = effect->getParameter (effect, index);
            return info;
        }

        void setParameter (int index, float value) override
        {
            effect->setParameter (effect, index, value);
        }

        float getParameter (int index) override
        {
            return effect->getParameter (effect, index);
        }

        juce::MemoryBlock getState() override
        {
            if ((effect->flags & effFlagsProgramChunks) == 0)
                throw HostError ("the VST2 plug-in keeps no state chunk");

            void* chunk = nullptr;
            const auto size = dispatch (effGetChunk, 0, 0, &chunk);

            if (chunk == nullptr || size <= 0)
                throw HostError ("the VST2 plug-in returned an empty state chunk");

            return { chunk, (size_t) size };
        }

        void setState (const juce::MemoryBlock& block) override
        {
            if ((effect->flags & effFlagsProgramChunks) == 0)
                throw HostError ("the VST2 plug-in takes no state chunk");

            // Index 0 restores the whole bank, the counterpart of the chunk getState() asks
            // for. The interface passes a writable pointer, so the plug-in gets a copy.
            juce::MemoryBlock chunk (block);
            dispatch (effSetChunk, 0, (VstIntPtr) chunk.getSize(), chunk.getData());
        }

        bool setMonoInput() override
        {
            // The framework's wrapper takes the arrangement on as its bus layout and then reads
            // the first input only; the effect's numInputs stays 2.
            if (offerArrangement (1, 2))
                return true;

            offerArrangement (2, 2);
            return false;
        }

        bool setOffline() override
        {
            // The framework's wrapper asks for the level when it resumes and at the first block.
            hostSide.offline = true;
            return true;
        }

        bool setProcessLevelUnknown() override
        {
            hostSide.processLevelUnknown = true;
            return true;
        }

        void prepare (double sampleRate, int maximumBlockSize) override
        {
            if (effect->numOutputs != 2 || effect->numInputs > 2)
                throw HostError ("the VST2 plug-in has " + juce::String (effect->numInputs) + " inputs and "
                                 + juce::String (effect->numOutputs) + " outputs; the host renders 2 in, 2 out");

            hostSide.sampleRate = sampleRate;
            hostSide.blockSize = maximumBlockSize;

            if (resumed)
                dispatch (effMainsChanged, 0, 0);

            dispatch (effSetSampleRate, 0, 0, nullptr, (float) sampleRate);
            dispatch (effSetBlockSize, 0, maximumBlockSize);
            dispatch (effMainsChanged, 0, 1);
            resumed = true;

            inputs.setSize (juce::jmax (1, effect->numInputs), maximumBlockSize);
        }

        void process (juce::AudioBuffer<float>& block) override
        {
            const auto n = block.getNumSamples();

            // The interface processes from separate input buffers into the host's outputs.
            for (int ch = 0; ch < effect->numInputs; ++ch)
            {
                if (ch < block.getNumChannels())
                    inputs.copyFrom (ch, 0, block, ch, 0, n);
                else
                    inputs.clear (ch, 0, n);
            }

            float* ins[2] = { inputs.getWritePointer (0), inputs.getWritePointer (juce::jmin (1, inputs.getNumChannels() - 1)) };
            float* outs[2] = { block.getWritePointer (0), block.getWritePointer (1) };

            effect->processReplacing (effect, ins, outs, n);
        }

    private:
        VstIntPtr dispatch (int opcode, int index = 0, VstIntPtr value = 0, void* ptr = nullptr, float opt = 0.0f)
        {
            return effect->dispatcher (effect, opcode, index, value, ptr, opt);
        }

        juce::String getString (int opcode, int index = 0)
        {
            // Larger than any string the interface allows, and zeroed, so that an
            // unterminated answer still ends inside the buffer.
            char text[512] = {};
            dispatch (opcode, index, 0, text);
            text[sizeof (text) - 1] = 0;
            return juce::String (juce::CharPointer_UTF8 (text));
        }

        bool offerArrangement (int numInputs, int numOutputs)
        {
            auto arrangementFor = [] (int numChannels)
            {
                VstSpeakerArrangement arrangement {};
                arrangement.type = numChannels == 1 ? kSpeakerArrMono : kSpeakerArrStereo;
                arrangement.numChannels = numChannels;
                return arrangement;
            };

            auto in = arrangementFor (numInputs);
            auto out = arrangementFor (numOutputs);
            return dispatch (effSetSpeakerArrangement, 0, (VstIntPtr) &in, &out) != 0;
        }

        void* library;
        EditLog editLog;
        AEffect* effect = nullptr;
        bool resumed = false;
        juce::AudioBuffer<float> inputs;
    };
}

std::unique_ptr<HostedPlugin> openVst2Plugin (const juce::File& module, void* handle, void* entryPoint)
{
    return std::make_unique<Vst2Host> (module, handle, entryPoint);
}
