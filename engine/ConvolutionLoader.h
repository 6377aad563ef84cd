#pragma once

#include <juce_core/juce_core.h>

#include <mutex>
#include <vector>

/** The background thread that builds convolution engines and frees retired ones.

    One loader serves every CrossfadingConvolution in the process (they hold it through a
    juce::SharedResourcePointer), so a plug-in instance with its 29 convolutions adds one idle
    thread, not 29. The audio thread never talks to the loader: each convolution leaves its
    requests in its own wait-free queues, and the loader polls them.
*/
class ConvolutionLoader : private juce::Thread
{
public:
    class Client
    {
    public:
        virtual ~Client() = default;

        /** [loader thread] Builds what the client's queues ask for and frees what they return;
            true if there was anything to do. */
        virtual bool runBackgroundWork() = 0;

        /** [any thread] Whether work is queued for the loader or running on it. */
        virtual bool isWorkPending() const { return false; }
    };

    ConvolutionLoader();
    ~ConvolutionLoader() override;

    /** [owner's thread] */
    void addClient (Client& client);

    /** [owner's thread] Returns once the loader no longer runs the client's work. */
    void removeClient (Client& client);

    /** [any thread] Whether any client has work queued or running; waits for a round under
        way. For offline hosts that must not render before the engines are built. */
    bool isAnyWorkPending();

private:
    void run() override;

    std::mutex clientsLock;
    std::vector<Client*> clients;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ConvolutionLoader)
};
