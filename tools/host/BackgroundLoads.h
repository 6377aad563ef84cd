#pragma once

#include <functional>

/** Waits until the plug-in's background loads have finished, so that a render starts from the
    loaded data in every format alike.

    The plug-in loads each SOFA data set on a thread named "Sofa loader thread" (Linux keeps
    the first 15 characters of a thread name). The wait ends once no such thread has existed
    for 300 ms, or after 30 s, and then lets 200 ms more pass for the work that follows a
    load (taking the data over, building convolution engines). The host's message loop keeps
    running throughout, which is what the plug-in needs when it lives in this process: idle
    runs it for the given number of milliseconds.
*/
void waitForBackgroundLoads (const std::function<void (int milliseconds)>& idle);

/** Whether a thread of this process has a name starting with the given text. */
bool anyThreadNamed (const char* namePrefix);
