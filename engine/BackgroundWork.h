#pragma once

/** Whether every background job of the engine in this module has finished: no SOFA load is
    under way (a load counts until its owner has been called back) and no convolution engine
    is queued or being built. A response that a slot holds for the next block does not count:
    the next block hands it on, at the same point of every run.

    Offline hosts ask this between blocks so that what they render does not depend on how fast
    the background threads ran. Nothing on the audio path calls it. [any thread]
*/
bool isBackgroundWorkSettled();
