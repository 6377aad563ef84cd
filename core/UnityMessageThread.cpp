#include "UnityMessageThread.h"

#if JUCE_LINUX
namespace juce
{
    // The framework's Linux event loop step: runs one posted message or timer callback.
    bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace
{
    class PluginMessageThread : public juce::Thread
    {
    public:
        PluginMessageThread() : juce::Thread ("Zentrova messages")
        {
            startThread();
            started.wait (10000);
        }

        ~PluginMessageThread() override
        {
            signalThreadShouldExit();
            stopThread (-1);
        }

        void run() override
        {
            juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
            started.signal();

            while (! threadShouldExit())
                if (! juce::dispatchNextMessageOnSystemQueue (true))
                    juce::Thread::sleep (1);
        }

    private:
        juce::WaitableEvent started;
    };
}

struct UnityMessageThread::Holder
{
    juce::SharedResourcePointer<PluginMessageThread> thread;
};
#else
struct UnityMessageThread::Holder {};
#endif

UnityMessageThread::UnityMessageThread (juce::AudioProcessor::WrapperType wrapperType)
{
    if (wrapperType == juce::AudioProcessor::wrapperType_Unity)
        holder = std::make_unique<Holder>();
}

UnityMessageThread::~UnityMessageThread() = default;
