/*
 * On Linux under Unity, this owns a shared thread that makes itself the framework's message thread
 * and then dispatches events until it is asked to exit. Other wrappers and platforms hold nothing.
 */
#include "UnityMessageThread.h"

#if JUCE_LINUX
#include "MessageLoopWait.h"

namespace
{
    class PluginMessageThread : public juce::Thread
    {
    public:
        PluginMessageThread() : juce::Thread ("Zentrova messages")
        {
            startThread();
            // Blocks until run has claimed the message thread, giving up after ten seconds.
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

            while (dispatchNextEventOrSleep (*this))
            {
            }
        }

    private:
        juce::WaitableEvent started;
    };
}

struct UnityMessageThread::Holder
{
    // SharedResourcePointer creates the thread with the first holder and destroys it with the
    // last.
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
