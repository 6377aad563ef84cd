// Both plug-in modules guard their host against X errors on the plug-in's windows from the
// moment they are loaded, since a warning box may open before any editor does
// (editor/XErrorGuard.h). The editor installs the guard too, for code that links the editor
// without a module around it.

#include "editor/XErrorGuard.h"

namespace
{
    const bool guardInstalled = (XErrorGuard::install(), true);
}
