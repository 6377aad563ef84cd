#pragma once

#include <string>

#include "SofaWriter.h"

namespace resources
{
    /** Writes into a shipped file's attributes where it comes from: how it was made (Origin),
        what it rests on (References) and the terms it is shipped under (License). The measured
        set's terms ask that its authors be cited wherever the data is used, so the citation
        travels inside the file, not only in the README. */
    void addProvenance (const std::string& fileName, sofa::HrirSet& set);
}
