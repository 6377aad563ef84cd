#pragma once

#include <cstddef>

/** Whether the framework's VST3 wrapper can read a component state without trusting a size
    field that points outside it.

    The wrapper accepts four forms and follows their size fields unchecked:
    - its own state: a "VstW" header (its length at offset 4), a "CcnK"/"FBCh" bank of 160
      bytes whose chunk size stands at offset 156, then the chunk;
    - the same bank without the "VstW" header, as VST2 hosts store it;
    - a "VST3" preset file, whose chunk list (offset at 40) names "Comp" entries, each a state
      of the first form;
    - a bare processor block.
    The chunk itself (or the bare block) may end with the wrapper's private section: an
    8-byte zero, a serialised tree, its 64-bit size and "JUCEPrivateData". The tree is read by
    a recursive reader that allocates what its counts say, so only the flat tree the wrapper
    writes (one node, a few scalar properties) passes.

    What the processor does with its own block is its business: it checks that itself.
    Every multi-byte field is read byte by byte; nothing is read outside [data, data + size).
    [any thread]
*/
bool isReadableVst3ComponentState (const void* data, size_t size);
