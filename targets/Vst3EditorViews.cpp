// The VST3 module's editor views, each with a run loop of its own for the framework.
//
// On Linux a VST3 host lends each plug-in window its run loop (the host's event loop, which the
// plug-in's file descriptors are registered with), and many hosts lend the same one to every
// window. The framework's wrapper collects the run loops of all open views of the module in one
// set and, when a view closes, removes that view's run loop from the set by value: every entry
// of a shared loop goes at once, the module's descriptors are no longer serviced, and the
// editors still open stop repainting and answering the mouse until reopened. Its source is not
// ours to patch, so what the framework is given changes instead: each view it makes is wrapped,
// and the frame the host sets on a view reaches the framework through a proxy that is also a
// run loop forwarding to the host's. Every view is then known to the framework by its own
// proxy, closing one removes only that one, and the host still sees one registration at a time
// for the module's handler, on its own run loop.
//
// The controller is wrapped only to wrap the views it creates; every other call and every other
// interface goes straight to the framework's controller.

#include "Vst3EditorViews.h"

#include <atomic>
#include <cstring>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#include <pluginterfaces/gui/iplugview.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>

namespace
{
    using namespace Steinberg;

    bool sameId (const TUID a, const TUID b) noexcept
    {
        return std::memcmp (a, b, sizeof (TUID)) == 0;
    }

    template <typename Interface>
    Interface* queryFrom (FUnknown* object)
    {
        void* result = nullptr;
        if (object == nullptr || object->queryInterface (Interface::iid, &result) != kResultOk)
            return nullptr;
        return static_cast<Interface*> (result);
    }

    //==============================================================================
    /** The framework's view, given a frame of the view's own in place of the host's. */
    class ProxiedView final : public IPlugView
    {
    public:
        /** Takes over one reference to the framework's view. */
        explicit ProxiedView (IPlugView* frameworkView) : inner (frameworkView) {}

        tresult PLUGIN_API queryInterface (const TUID queried, void** obj) override
        {
            if (obj == nullptr)
                return kInvalidArgument;

            if (sameId (queried, FUnknown::iid) || sameId (queried, IPlugView::iid))
            {
                *obj = static_cast<IPlugView*> (this);
                addRef();
                return kResultOk;
            }

            // Content scaling and anything else the framework's view offers.
            return inner->queryInterface (queried, obj);
        }

        uint32 PLUGIN_API addRef() override { return ++refCount; }

        uint32 PLUGIN_API release() override
        {
            const auto left = --refCount;
            if (left == 0)
                delete this;
            return left;
        }

        tresult PLUGIN_API isPlatformTypeSupported (FIDString type) override { return inner->isPlatformTypeSupported (type); }
        tresult PLUGIN_API attached (void* parent, FIDString type) override { return inner->attached (parent, type); }
        tresult PLUGIN_API removed() override { return inner->removed(); }
        tresult PLUGIN_API onWheel (float distance) override { return inner->onWheel (distance); }
        tresult PLUGIN_API onKeyDown (char16 key, int16 keyCode, int16 modifiers) override { return inner->onKeyDown (key, keyCode, modifiers); }
        tresult PLUGIN_API onKeyUp (char16 key, int16 keyCode, int16 modifiers) override { return inner->onKeyUp (key, keyCode, modifiers); }
        tresult PLUGIN_API getSize (ViewRect* size) override { return inner->getSize (size); }
        tresult PLUGIN_API onSize (ViewRect* newSize) override { return inner->onSize (newSize); }
        tresult PLUGIN_API onFocus (TBool state) override { return inner->onFocus (state); }
        tresult PLUGIN_API canResize() override { return inner->canResize(); }
        tresult PLUGIN_API checkSizeConstraint (ViewRect* rect) override { return inner->checkSizeConstraint (rect); }

        tresult PLUGIN_API setFrame (IPlugFrame* frame) override
        {
            frameProxy.setHostFrame (frame);
            return inner->setFrame (frame != nullptr ? &frameProxy : nullptr);
        }

    private:
        /** What the framework's view sees as its frame: the host's frame, and a run loop that
            is the host's under an address of this view's own. Lives exactly as long as the view
            wrapper: the framework keeps the run loop's address without a reference of its own
            being balanced, and forgets it when the view is removed. */
        class FrameProxy final : public IPlugFrame,
                                 public Linux::IRunLoop
        {
        public:
            explicit FrameProxy (ProxiedView& viewToReport) : view (viewToReport) {}

            ~FrameProxy()
            {
                if (hostLoop != nullptr)
                    hostLoop->release();
            }

            void setHostFrame (IPlugFrame* frame)
            {
                hostFrame = frame;

                // The run loop outlives a cleared frame: the framework may still unregister
                // through it when the host removes the view after clearing its frame.
                if (auto* loop = queryFrom<Linux::IRunLoop> (frame))
                {
                    if (hostLoop != nullptr)
                        hostLoop->release();
                    hostLoop = loop;
                }
            }

            tresult PLUGIN_API queryInterface (const TUID queried, void** obj) override
            {
                if (obj == nullptr)
                    return kInvalidArgument;

                if (sameId (queried, FUnknown::iid) || sameId (queried, IPlugFrame::iid))
                    *obj = static_cast<IPlugFrame*> (this);
                else if (sameId (queried, Linux::IRunLoop::iid) && hostLoop != nullptr)
                    *obj = static_cast<Linux::IRunLoop*> (this);
                else
                    return (*obj = nullptr, kNoInterface);

                return kResultOk;
            }

            // Owned by the view wrapper; references taken through it are not counted.
            uint32 PLUGIN_API addRef() override { return 1; }
            uint32 PLUGIN_API release() override { return 1; }

            tresult PLUGIN_API resizeView (IPlugView*, ViewRect* newSize) override
            {
                // The host knows the view by the wrapper it was handed.
                return hostFrame != nullptr ? hostFrame->resizeView (&view, newSize) : kResultFalse;
            }

            tresult PLUGIN_API registerEventHandler (Linux::IEventHandler* handler, Linux::FileDescriptor fd) override
            {
                return hostLoop->registerEventHandler (handler, fd);
            }

            tresult PLUGIN_API unregisterEventHandler (Linux::IEventHandler* handler) override
            {
                return hostLoop->unregisterEventHandler (handler);
            }

            tresult PLUGIN_API registerTimer (Linux::ITimerHandler* handler, Linux::TimerInterval milliseconds) override
            {
                return hostLoop->registerTimer (handler, milliseconds);
            }

            tresult PLUGIN_API unregisterTimer (Linux::ITimerHandler* handler) override
            {
                return hostLoop->unregisterTimer (handler);
            }

        private:
            ProxiedView& view;
            IPlugFrame* hostFrame = nullptr;   // not counted, as views keep their frames
            Linux::IRunLoop* hostLoop = nullptr;
        };

        ~ProxiedView()
        {
            // The framework's view goes first: nothing of it may call the proxy afterwards.
            inner->release();
        }

        std::atomic<uint32> refCount { 1 };
        IPlugView* const inner;
        FrameProxy frameProxy { *this };
    };

    //==============================================================================
    /** The framework's edit controller, whose views are wrapped. */
    class ViewWrappingController final : public Vst::IEditController
    {
    public:
        /** Takes over one reference to the framework's controller and one to its interface. */
        ViewWrappingController (FUnknown* frameworkController, Vst::IEditController* controllerInterface)
            : inner (frameworkController), controller (controllerInterface)
        {
        }

        tresult PLUGIN_API queryInterface (const TUID queried, void** obj) override
        {
            if (obj == nullptr)
                return kInvalidArgument;

            if (sameId (queried, FUnknown::iid) || sameId (queried, IPluginBase::iid) || sameId (queried, Vst::IEditController::iid))
            {
                *obj = static_cast<Vst::IEditController*> (this);
                addRef();
                return kResultOk;
            }

            return inner->queryInterface (queried, obj);
        }

        uint32 PLUGIN_API addRef() override { return ++refCount; }

        uint32 PLUGIN_API release() override
        {
            const auto left = --refCount;
            if (left == 0)
                delete this;
            return left;
        }

        tresult PLUGIN_API initialize (FUnknown* context) override { return controller->initialize (context); }
        tresult PLUGIN_API terminate() override { return controller->terminate(); }

        tresult PLUGIN_API setComponentState (IBStream* state) override { return controller->setComponentState (state); }
        tresult PLUGIN_API setState (IBStream* state) override { return controller->setState (state); }
        tresult PLUGIN_API getState (IBStream* state) override { return controller->getState (state); }
        int32 PLUGIN_API getParameterCount() override { return controller->getParameterCount(); }

        tresult PLUGIN_API getParameterInfo (int32 index, Vst::ParameterInfo& info) override
        {
            return controller->getParameterInfo (index, info);
        }

        tresult PLUGIN_API getParamStringByValue (Vst::ParamID id, Vst::ParamValue value, Vst::String128 text) override
        {
            return controller->getParamStringByValue (id, value, text);
        }

        tresult PLUGIN_API getParamValueByString (Vst::ParamID id, Vst::TChar* text, Vst::ParamValue& value) override
        {
            return controller->getParamValueByString (id, text, value);
        }

        Vst::ParamValue PLUGIN_API normalizedParamToPlain (Vst::ParamID id, Vst::ParamValue value) override
        {
            return controller->normalizedParamToPlain (id, value);
        }

        Vst::ParamValue PLUGIN_API plainParamToNormalized (Vst::ParamID id, Vst::ParamValue value) override
        {
            return controller->plainParamToNormalized (id, value);
        }

        Vst::ParamValue PLUGIN_API getParamNormalized (Vst::ParamID id) override { return controller->getParamNormalized (id); }

        tresult PLUGIN_API setParamNormalized (Vst::ParamID id, Vst::ParamValue value) override
        {
            return controller->setParamNormalized (id, value);
        }

        tresult PLUGIN_API setComponentHandler (Vst::IComponentHandler* handler) override
        {
            return controller->setComponentHandler (handler);
        }

        IPlugView* PLUGIN_API createView (FIDString name) override
        {
            auto* view = controller->createView (name);
            return view != nullptr ? new ProxiedView (view) : nullptr;
        }

    private:
        ~ViewWrappingController()
        {
            controller->release();
            inner->release();
        }

        std::atomic<uint32> refCount { 1 };
        FUnknown* const inner;
        Vst::IEditController* const controller;
    };
}

FUnknown* wrapEditControllerViews (FUnknown* frameworkController)
{
    auto* controller = queryFrom<Vst::IEditController> (frameworkController);

    if (controller == nullptr)
    {
        if (frameworkController != nullptr)
            frameworkController->release();
        return nullptr;
    }

    return static_cast<Vst::IEditController*> (new ViewWrappingController (frameworkController, controller));
}

#pragma GCC diagnostic pop
