// The VST3 module's entry point, GetPluginFactory, with a check in front of the framework's
// state parsing.
//
// The framework's VST3 wrapper reads a component state by following the size fields inside it
// (its VST2-compatible header, the bank's chunk size, a preset's chunk list, the size of its
// private section) without comparing them with the bytes present, so a damaged or hostile
// session crashes the host. Its parser cannot be patched from outside and its source is not
// ours to copy. What can be replaced is the entry point: the build renames the framework's
// GetPluginFactory (a definition on that one source file), and this one hands hosts the
// framework's factory behind a thin wrapper. That wrapper creates the framework's component
// and puts a gate in front of it, which reads the host's stream once, checks every size field
// against the data (isReadableVst3ComponentState) and either refuses the state (kResultFalse,
// the instance untouched) or hands the framework exactly those bytes. Every other call goes
// straight through, so class IDs, identity, the saved layout and everything else the host sees
// stay the framework's. The factory also wraps the framework's edit controller, for the sake of
// its editor views (Vst3EditorViews.cpp).
//
// The gate is the only object the host holds for the component: it answers for every interface
// the framework's component has, and passes questions about any other interface (the
// framework's private ones, which its edit controller uses to find the processor) on to it.

#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstmessage.h>
#include <pluginterfaces/vst/ivstunits.h>

#include "Vst3EditorViews.h"
#include "core/Vst3StateCheck.h"

/** The framework's own entry point, renamed by the build. */
extern "C" Steinberg::IPluginFactory* PLUGIN_API zentrovaFrameworkPluginFactory();

namespace
{
    using namespace Steinberg;

    // Compares two 16-byte interface or class IDs byte for byte, so that an ID matches whatever
    // array or string it is held in.
    bool sameId (const TUID a, const TUID b) noexcept
    {
        return std::memcmp (a, b, sizeof (TUID)) == 0;
    }

    /** Releases a counted interface pointer when it goes. */
    template <typename Interface>
    struct Counted
    {
        // Holds one counted reference, or null, and releases it when the holder is destroyed;
        // copying is deleted so the reference is released exactly once.
        Interface* ptr = nullptr;

        Counted() = default;
        Counted (const Counted&) = delete;
        Counted& operator= (const Counted&) = delete;
        ~Counted()
        {
            if (ptr != nullptr)
                ptr->release();
        }

        // Meant for an empty holder: on success ptr is replaced, not released, and owns the
        // reference queryInterface added. It fails on a null object, an error status or a null
        // result, leaving ptr unchanged, so an optional interface can be tried and its holder
        // tested for null afterwards.
        bool queryFrom (FUnknown* object)
        {
            void* result = nullptr;
            if (object == nullptr || object->queryInterface (Interface::iid, &result) != kResultOk || result == nullptr)
                return false;
            ptr = static_cast<Interface*> (result);
            return true;
        }

        Interface* operator->() const noexcept { return ptr; }
    };

    /** Largest component state read from a host: the plug-in's own is about 1.2 kB. */
    constexpr int64 maxStateBytes = 16 << 20;

    //==============================================================================
    /** A read-only stream over bytes that have already been checked. */
    class CheckedBytesStream final : public IBStream,
                                     public ISizeableStream
    {
    public:
        // Takes the bytes by value and moves them in; they never change afterwards, so each read
        // returns exactly what the state check accepted.
        explicit CheckedBytesStream (std::vector<char> bytesToRead) : bytes (std::move (bytesToRead)) {}

        // Answers only for the stream interfaces it implements, and adds the reference that the
        // caller of queryInterface then owns.
        tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
        {
            if (sameId (iid, FUnknown::iid) || sameId (iid, IBStream::iid))
                *obj = static_cast<IBStream*> (this);
            else if (sameId (iid, ISizeableStream::iid))
                *obj = static_cast<ISizeableStream*> (this);
            else
                return (*obj = nullptr, kNoInterface);

            addRef();
            return kResultOk;
        }

        uint32 PLUGIN_API addRef() override { return ++refCount; }

        // Deletes itself when the last reference goes, whether that reference is the gate's own or
        // one the framework added to keep the stream.
        uint32 PLUGIN_API release() override
        {
            const auto left = --refCount;
            if (left == 0)
                delete this;
            return left;
        }

        // A negative count, or a null buffer with bytes to fill, is refused before any copying.
        tresult PLUGIN_API read (void* buffer, int32 numBytes, int32* numBytesRead) override
        {
            if (numBytes < 0 || (buffer == nullptr && numBytes > 0))
                return kInvalidArgument;

            // Copies no more than what lies after the position. With 1200 bytes, position 1000 and
            // a request of 4096, n is 200 and the position becomes 1200; the next read gives n = 0
            // and still returns kResultOk, which tells the reader the end has been reached.
            const auto n = (int32) std::min<int64> (numBytes, (int64) bytes.size() - position);
            if (n > 0)
                std::memcpy (buffer, bytes.data() + position, (size_t) n);

            position += n;

            if (numBytesRead != nullptr)
                *numBytesRead = n;

            return kResultOk;
        }

        // Refuses every write, so a read-only stream cannot be changed by the framework.
        tresult PLUGIN_API write (void*, int32, int32* numBytesWritten) override
        {
            if (numBytesWritten != nullptr)
                *numBytesWritten = 0;
            return kResultFalse;
        }

        tresult PLUGIN_API seek (int64 pos, int32 mode, int64* result) override
        {
            // The base is worked out before the mode is checked, but the result is used only after
            // the check passes. For mode kIBSeekEnd, pos -4 and 1200 bytes, the target is 1196.
            const auto base = mode == kIBSeekSet ? 0 : mode == kIBSeekCur ? position : (int64) bytes.size();
            const auto target = base + pos;

            // Unknown modes, and targets before the start or past the end, leave the position
            // unchanged. This keeps position within 0..size, which read relies on so that its byte
            // count is never negative.
            if (mode < kIBSeekSet || mode > kIBSeekEnd || target < 0 || target > (int64) bytes.size())
                return kInvalidArgument;

            position = target;

            if (result != nullptr)
                *result = position;

            return kResultTrue;
        }

        tresult PLUGIN_API tell (int64* pos) override
        {
            if (pos == nullptr)
                return kInvalidArgument;
            *pos = position;
            return kResultTrue;
        }

        // Gives the size of the checked bytes, not of the host's stream, so a reader that sizes
        // its buffer from this value sees only the accepted data.
        tresult PLUGIN_API getStreamSize (int64& size) override
        {
            size = (int64) bytes.size();
            return kResultTrue;
        }

        tresult PLUGIN_API setStreamSize (int64) override { return kResultFalse; }

    private:
        std::atomic<uint32> refCount { 1 };
        const std::vector<char> bytes;
        int64 position = 0;
    };

    /** Reads a host's stream from its start, as the framework would; false when it cannot be
        read or holds more than maxStateBytes. */
    bool readWholeStream (IBStream& stream, std::vector<char>& bytes)
    {
        // Starts from offset 0 whatever the host has already read. A stream that cannot seek is
        // refused rather than read from the middle.
        if (stream.seek (0, IBStream::kIBSeekSet, nullptr) != kResultTrue)
            return false;

        char buffer[4096];

        // Reads 4096-byte chunks until the stream gives nothing more, stops on an error, or passes
        // the limit.
        for (;;)
        {
            int32 numRead = 0;
            const auto status = stream.read (buffer, (int32) sizeof (buffer), &numRead);

            // A count of zero or less ends the read, and so does one larger than the buffer. A
            // larger count cannot be true of this buffer, so none of it is copied.
            if (numRead <= 0 || numRead > (int32) sizeof (buffer))
                break;

            // The limit is 16 << 20, which is 16,777,216 bytes. It is checked before the chunk is
            // appended, so the vector never grows past it, and a larger state is refused as a
            // whole rather than cut short.
            if ((int64) bytes.size() + numRead > maxStateBytes)
                return false;

            bytes.insert (bytes.end(), buffer, buffer + numRead);

            // The chunk that came with a non-OK status is still kept, because it was appended
            // first; only then does reading stop.
            if (status != kResultOk)
                break;
        }

        // An empty state is refused, so the framework is never handed zero bytes.
        return ! bytes.empty();
    }

    //==============================================================================
    /** The framework's component with the state check in front of its setState. */
    class GatedComponent final : public Vst::IComponent,
                                 public Vst::IAudioProcessor,
                                 public Vst::IUnitInfo,
                                 public Vst::IConnectionPoint,
                                 public Vst::IProcessContextRequirements
    {
    public:
        /** Takes over one reference to the framework's component. */
        static GatedComponent* wrap (FUnknown* frameworkComponent)
        {
            // The gate is created with one reference. inner takes the framework's reference before
            // any query runs, so the framework's component is released on every failure path.
            auto* gate = new GatedComponent();
            gate->inner.ptr = frameworkComponent;

            // All five interfaces the gate implements must be present. If any is missing,
            // releasing the gate drops its count from 1 to 0, and its Counted members release
            // every reference already taken, the framework's component among them.
            if (! (gate->component.queryFrom (frameworkComponent) && gate->processor.queryFrom (frameworkComponent)
                   && gate->units.queryFrom (frameworkComponent) && gate->connection.queryFrom (frameworkComponent)
                   && gate->contextRequirements.queryFrom (frameworkComponent)))
            {
                gate->release();
                return nullptr;
            }

            return gate;
        }

        //==============================================================================
        tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
        {
            if (obj == nullptr)
                return kInvalidArgument;

            // Each interface the gate implements resolves to the gate itself, so a host that
            // queries from one of them to another keeps talking to the gate and never reaches the
            // framework's setState directly.
            if (sameId (iid, FUnknown::iid) || sameId (iid, IPluginBase::iid) || sameId (iid, Vst::IComponent::iid))
                *obj = static_cast<Vst::IComponent*> (this);
            else if (sameId (iid, Vst::IAudioProcessor::iid))
                *obj = static_cast<Vst::IAudioProcessor*> (this);
            else if (sameId (iid, Vst::IUnitInfo::iid))
                *obj = static_cast<Vst::IUnitInfo*> (this);
            else if (sameId (iid, Vst::IConnectionPoint::iid))
                *obj = static_cast<Vst::IConnectionPoint*> (this);
            else if (sameId (iid, Vst::IProcessContextRequirements::iid))
                *obj = static_cast<Vst::IProcessContextRequirements*> (this);
            else
                return inner->queryInterface (iid, obj);

            addRef();
            return kResultOk;
        }

        uint32 PLUGIN_API addRef() override { return ++refCount; }

        uint32 PLUGIN_API release() override
        {
            const auto left = --refCount;
            if (left == 0)
                delete this;
            return left;
        }

        //==============================================================================
        tresult PLUGIN_API setState (IBStream* state) override
        {
            // A null stream gets kInvalidArgument without touching the framework.
            if (state == nullptr)
                return kInvalidArgument;

            std::vector<char> bytes;

            // If the stream cannot be read, or any size field inside it fails the check, the
            // result is kResultFalse and the framework's setState is never called.
            if (! readWholeStream (*state, bytes) || ! isReadableVst3ComponentState (bytes.data(), bytes.size()))
                return kResultFalse;

            // The checked stream starts with one reference, the gate's. It is released after the
            // call, so the stream lives on only if the framework added a reference of its own to
            // keep it.
            auto* checked = new CheckedBytesStream (std::move (bytes));
            const auto result = component->setState (checked);
            checked->release();
            return result;
        }

        // Saving needs no check; the host's stream is handed to the framework unchanged.
        tresult PLUGIN_API getState (IBStream* state) override { return component->getState (state); }

        //==============================================================================
        tresult PLUGIN_API initialize (FUnknown* context) override { return component->initialize (context); }
        tresult PLUGIN_API terminate() override { return component->terminate(); }

        tresult PLUGIN_API getControllerClassId (TUID classId) override { return component->getControllerClassId (classId); }
        tresult PLUGIN_API setIoMode (Vst::IoMode mode) override { return component->setIoMode (mode); }
        int32 PLUGIN_API getBusCount (Vst::MediaType type, Vst::BusDirection dir) override { return component->getBusCount (type, dir); }

        tresult PLUGIN_API getBusInfo (Vst::MediaType type, Vst::BusDirection dir, int32 index, Vst::BusInfo& bus) override
        {
            return component->getBusInfo (type, dir, index, bus);
        }

        tresult PLUGIN_API getRoutingInfo (Vst::RoutingInfo& inInfo, Vst::RoutingInfo& outInfo) override
        {
            return component->getRoutingInfo (inInfo, outInfo);
        }

        tresult PLUGIN_API activateBus (Vst::MediaType type, Vst::BusDirection dir, int32 index, TBool state) override
        {
            return component->activateBus (type, dir, index, state);
        }

        tresult PLUGIN_API setActive (TBool state) override { return component->setActive (state); }

        //==============================================================================
        tresult PLUGIN_API setBusArrangements (Vst::SpeakerArrangement* inputs, int32 numIns,
                                               Vst::SpeakerArrangement* outputs, int32 numOuts) override
        {
            return processor->setBusArrangements (inputs, numIns, outputs, numOuts);
        }

        tresult PLUGIN_API getBusArrangement (Vst::BusDirection dir, int32 index, Vst::SpeakerArrangement& arr) override
        {
            return processor->getBusArrangement (dir, index, arr);
        }

        tresult PLUGIN_API canProcessSampleSize (int32 size) override { return processor->canProcessSampleSize (size); }
        uint32 PLUGIN_API getLatencySamples() override { return processor->getLatencySamples(); }
        tresult PLUGIN_API setupProcessing (Vst::ProcessSetup& setup) override { return processor->setupProcessing (setup); }
        tresult PLUGIN_API setProcessing (TBool state) override { return processor->setProcessing (state); }
        tresult PLUGIN_API process (Vst::ProcessData& data) override { return processor->process (data); }
        uint32 PLUGIN_API getTailSamples() override { return processor->getTailSamples(); }

        uint32 PLUGIN_API getProcessContextRequirements() override { return contextRequirements->getProcessContextRequirements(); }

        //==============================================================================
        int32 PLUGIN_API getUnitCount() override { return units->getUnitCount(); }
        tresult PLUGIN_API getUnitInfo (int32 index, Vst::UnitInfo& info) override { return units->getUnitInfo (index, info); }
        int32 PLUGIN_API getProgramListCount() override { return units->getProgramListCount(); }

        tresult PLUGIN_API getProgramListInfo (int32 index, Vst::ProgramListInfo& info) override
        {
            return units->getProgramListInfo (index, info);
        }

        tresult PLUGIN_API getProgramName (Vst::ProgramListID list, int32 program, Vst::String128 name) override
        {
            return units->getProgramName (list, program, name);
        }

        tresult PLUGIN_API getProgramInfo (Vst::ProgramListID list, int32 program, Vst::CString attribute,
                                           Vst::String128 value) override
        {
            return units->getProgramInfo (list, program, attribute, value);
        }

        tresult PLUGIN_API hasProgramPitchNames (Vst::ProgramListID list, int32 program) override
        {
            return units->hasProgramPitchNames (list, program);
        }

        tresult PLUGIN_API getProgramPitchName (Vst::ProgramListID list, int32 program, int16 pitch, Vst::String128 name) override
        {
            return units->getProgramPitchName (list, program, pitch, name);
        }

        Vst::UnitID PLUGIN_API getSelectedUnit() override { return units->getSelectedUnit(); }
        tresult PLUGIN_API selectUnit (Vst::UnitID unit) override { return units->selectUnit (unit); }

        tresult PLUGIN_API getUnitByBus (Vst::MediaType type, Vst::BusDirection dir, int32 bus, int32 channel,
                                         Vst::UnitID& unit) override
        {
            return units->getUnitByBus (type, dir, bus, channel, unit);
        }

        tresult PLUGIN_API setUnitProgramData (int32 listOrUnit, int32 program, IBStream* data) override
        {
            return units->setUnitProgramData (listOrUnit, program, data);
        }

        //==============================================================================
        tresult PLUGIN_API connect (Vst::IConnectionPoint* other) override { return connection->connect (other); }
        tresult PLUGIN_API disconnect (Vst::IConnectionPoint* other) override { return connection->disconnect (other); }
        tresult PLUGIN_API notify (Vst::IMessage* message) override { return connection->notify (message); }

    private:
        GatedComponent() = default;
        ~GatedComponent() = default;

        // Starts at 1 for the reference that wrap hands back to its caller.
        std::atomic<uint32> refCount { 1 };
        // Declared first, so it is destroyed last, after the five interface references taken from
        // it.
        Counted<FUnknown> inner;
        Counted<Vst::IComponent> component;
        Counted<Vst::IAudioProcessor> processor;
        Counted<Vst::IUnitInfo> units;
        Counted<Vst::IConnectionPoint> connection;
        Counted<Vst::IProcessContextRequirements> contextRequirements;
    };

    //==============================================================================
    /** The framework's factory, creating its component behind the gate. */
    class GatedFactory final : public IPluginFactory3
    {
    public:
        /** Takes over one reference to the framework's factory. */
        explicit GatedFactory (IPluginFactory* frameworkFactory)
        {
            // Takes over the caller's reference to the framework's factory; the two newer factory
            // interfaces are optional and stay null when absent.
            inner.ptr = frameworkFactory;
            inner2.queryFrom (frameworkFactory);
            inner3.queryFrom (frameworkFactory);

            // Records the class IDs of the audio component and the edit controller by their
            // categories. If a category appears more than once, the last class wins.
            for (int32 i = 0; i < inner->countClasses(); ++i)
            {
                PClassInfo info {};
                if (inner->getClassInfo (i, &info) == kResultOk && std::strcmp (info.category, kVstAudioEffectClass) == 0)
                    std::memcpy (componentClassId, info.cid, sizeof (TUID));
                else if (std::strcmp (info.category, kVstComponentControllerClass) == 0)
                    std::memcpy (controllerClassId, info.cid, sizeof (TUID));
            }
        }

        tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
        {
            if (obj == nullptr)
                return kInvalidArgument;

            // The newer factory interfaces are offered only when the framework's factory has them,
            // so the host sees the same factory version as without the gate. All of them resolve
            // to this one object.
            if (sameId (iid, FUnknown::iid) || sameId (iid, IPluginFactory::iid)
                || (sameId (iid, IPluginFactory2::iid) && inner2.ptr != nullptr)
                || (sameId (iid, IPluginFactory3::iid) && inner3.ptr != nullptr))
            {
                *obj = static_cast<IPluginFactory3*> (this);
                addRef();
                return kResultOk;
            }

            *obj = nullptr;
            return kNoInterface;
        }

        uint32 PLUGIN_API addRef() override { return ++refCount; }
        uint32 PLUGIN_API release() override;

        tresult PLUGIN_API getFactoryInfo (PFactoryInfo* info) override { return inner->getFactoryInfo (info); }
        int32 PLUGIN_API countClasses() override { return inner->countClasses(); }
        tresult PLUGIN_API getClassInfo (int32 index, PClassInfo* info) override { return inner->getClassInfo (index, info); }

        // These fall back to kNotImplemented when the framework's factory lacks the interface;
        // queryInterface never offers it in that case.
        tresult PLUGIN_API getClassInfo2 (int32 index, PClassInfo2* info) override
        {
            return inner2.ptr != nullptr ? inner2->getClassInfo2 (index, info) : kNotImplemented;
        }

        tresult PLUGIN_API getClassInfoUnicode (int32 index, PClassInfoW* info) override
        {
            return inner3.ptr != nullptr ? inner3->getClassInfoUnicode (index, info) : kNotImplemented;
        }

        tresult PLUGIN_API setHostContext (FUnknown* context) override
        {
            return inner3.ptr != nullptr ? inner3->setHostContext (context) : kNotImplemented;
        }

        tresult PLUGIN_API createInstance (FIDString cid, FIDString iid, void** obj) override
        {
            // Null arguments go straight to the framework, which gives its own error.
            if (cid == nullptr || iid == nullptr || obj == nullptr)
                return inner->createInstance (cid, iid, obj);

            // The controller is wrapped for its editor views (Vst3EditorViews.cpp).
            const auto isComponent = std::memcmp (cid, componentClassId, sizeof (TUID)) == 0;
            const auto isController = std::memcmp (cid, controllerClassId, sizeof (TUID)) == 0;

            // Any other class ID is created by the framework exactly as asked.
            if (! isComponent && ! isController)
                return inner->createInstance (cid, iid, obj);

            *obj = nullptr;
            void* created = nullptr;

            // The object is created as FUnknown so that the wrapper receives its base reference. A
            // creation that reports success but returns null is treated as kNoInterface.
            if (const auto result = inner->createInstance (cid, FUnknown::iid, &created); result != kResultOk || created == nullptr)
                return result != kResultOk ? result : kNoInterface;

            // Two casts are needed because the gate inherits FUnknown through five bases, so it is
            // converted to FUnknown through IComponent. Both wrappers take over the created
            // reference, and both release it themselves when they fail.
            FUnknown* wrapper = isComponent ? static_cast<FUnknown*> (static_cast<Vst::IComponent*> (GatedComponent::wrap (static_cast<FUnknown*> (created))))
                                            : wrapEditControllerViews (static_cast<FUnknown*> (created));

            if (wrapper == nullptr)
                return kNoInterface;

            TUID wanted;
            std::memcpy (wanted, iid, sizeof (TUID));
            // The requested interface is queried on the wrapper, which adds the host's reference.
            // The wrapper's creation reference is then released, so a failed query frees the
            // wrapper and the framework's object with it.
            const auto result = wrapper->queryInterface (wanted, obj);
            wrapper->release();
            return result;
        }

    private:
        std::atomic<uint32> refCount { 1 };
        Counted<IPluginFactory> inner;
        Counted<IPluginFactory2> inner2;
        Counted<IPluginFactory3> inner3;
        TUID componentClassId {};
        TUID controllerClassId {};
    };

    // The shared factory pointer holds no reference of its own; it is only a cache of the live
    // factory and is cleared when that factory is deleted.
    std::mutex factoryLock;
    GatedFactory* factory = nullptr;

    uint32 PLUGIN_API GatedFactory::release()
    {
        // The count drops under the same lock as GetPluginFactory. Without it, GetPluginFactory
        // could add a reference to a factory whose count had just reached zero, and hand out a
        // deleted object.
        const std::lock_guard<std::mutex> lock (factoryLock);
        const auto left = --refCount;

        if (left == 0)
        {
            // The cache is cleared only if it points at this factory, so a later GetPluginFactory
            // call builds a new one.
            if (factory == this)
                factory = nullptr;
            delete this;
        }

        return left;
    }
}

extern "C" SMTG_EXPORT_SYMBOL IPluginFactory* PLUGIN_API GetPluginFactory()
{
    // The lock makes concurrent first calls share one factory, and keeps a lookup from overlapping
    // a release.
    const std::lock_guard<std::mutex> lock (factoryLock);

    if (factory != nullptr)
    {
        // Each later call gets the same object with one more reference, which the caller owns.
        factory->addRef();
        return factory;
    }

    auto* frameworkFactory = zentrovaFrameworkPluginFactory();

    // When the framework gives no factory, nothing is cached, and the next call tries again.
    if (frameworkFactory == nullptr)
        return nullptr;

    // The new factory's starting reference is the one returned to this caller.
    factory = new GatedFactory (frameworkFactory);
    return factory;
}

#pragma GCC diagnostic pop
