/*
 * Fills a set's attribute map with Origin, References, License and Organization entries, chosen by
 * the file name the set will be written under. The measured set keeps its own terms and gets its
 * references plus the time-alignment reference. Every other name gets the program's license and
 * organization, then Origin and References by file type. The run's writer calls it just before
 * each file is written, so the entries end up inside the file.
 */
#include "Provenance.h"

#include "ResourceSets.h"

namespace resources
{
    namespace
    {
        const char* const madeHereLicense =
            "Computed by Zentrova; distributed with it under the GNU General Public License version 3 (see LICENSE)";

        const char* const kemarReferences =
            "W. G. Gardner and K. D. Martin, \"HRTF measurements of a KEMAR\", J. Acoust. Soc. Am. 97(6), 3907-3908, 1995; "
            "W. G. Gardner and K. D. Martin, \"HRTF measurements of a KEMAR dummy-head microphone\", "
            "MIT Media Lab Perceptual Computing Technical Report 280, 1994";

        const char* const kemarLicense =
            "Copyright 1994 by the MIT Media Laboratory. Provided free with no restrictions on use, provided the "
            "authors are cited when the data is used in any research or commercial application (see References)";

        const char* const sphereReferences =
            "R. O. Duda and W. L. Martens, \"Range dependence of the response of a spherical head model\", "
            "J. Acoust. Soc. Am. 104(5), 1998; C. P. Brown and R. O. Duda, \"A structural model for binaural sound "
            "synthesis\", IEEE Trans. Speech Audio Process. 6(5), 1998";

        const char* const onsetReference =
            "B. F. G. Katz and M. Noisternig, \"A comparative study of interaural time delay estimation methods\", "
            "J. Acoust. Soc. Am. 135(6), 2014";

        const char* const roomReferences =
            "J. B. Allen and D. A. Berkley, \"Image method for efficiently simulating small-room acoustics\", "
            "J. Acoust. Soc. Am. 65(4), 1979; H. Kuttruff, \"Room Acoustics\", 5th ed., 2009; "
            "C. F. Eyring, \"Reverberation time in 'dead' rooms\", J. Acoust. Soc. Am. 1(2), 1930; "
            "EBU Tech 3276, \"Listening conditions for the assessment of sound programme material\"";

        bool startsWith (const std::string& text, const std::string& prefix)
        {
            // compare on the first prefix.size() characters never throws from position 0, and a
            // text shorter than the prefix compares unequal, so it never matches.
            return text.compare (0, prefix.size(), prefix) == 0;
        }
    }

    void addProvenance (const std::string& fileName, sofa::HrirSet& set)
    {
        auto& a = set.attributes;
        // Appears in every computed file's Origin, and in the measured set's, so each file names
        // the tool that produced it.
        const std::string generator = "Zentrova's resource generator (tools/resources)";

        // This branch returns early so that the program's license and organization, set below,
        // never overwrite the terms the measured data is shipped under.
        if (fileName == measuredHrtfFileName)
        {
            a["Origin"] = "MIT Media Lab KEMAR measurements, normal pinna (Gardner and Martin, 1994), read from "
                          "MIT_KEMAR_normal_pinna.sofa of Debian's libmysofa package and time-aligned by " + generator;
            // kemarReferences is a const char*, so the literal is wrapped in std::string to make +
            // concatenate rather than add pointers.
            a["References"] = kemarReferences + std::string ("; time alignment: ") + onsetReference;
            a["License"] = kemarLicense;
            a["Organization"] = "MIT Media Lab, Machine Listening Group";
            // operator[] inserts an empty entry when Title is missing, so a title read from the
            // source file is kept and only a missing or empty one is replaced.
            if (a["Title"].empty())
                a["Title"] = "MIT KEMAR HRTF measurements, normal pinna";
            return;
        }

        // A name that matches none of the branches below still gets these two entries, but no
        // Origin or References.
        a["License"] = madeHereLicense;
        a["Organization"] = "VASK";

        if (fileName == sphereHrtfFileName)
        {
            a["Origin"] = "Computed by " + generator + ": analytic rigid sphere, time-aligned";
            a["References"] = sphereReferences + std::string ("; time alignment: ") + onsetReference;
        }
        else if (fileName == itdModelFileName)
        {
            a["Origin"] = "Computed by " + generator + ": Woodworth's formula for a rigid sphere";
            a["References"] = "R. S. Woodworth, \"Experimental Psychology\", 1938";
        }
        else if (startsWith (fileName, "zentrova_ild_model"))
        {
            a["Origin"] = "Computed by " + generator + ": rigid-sphere level changes fitted with biquad shelves";
            a["References"] = sphereReferences + std::string ("; fit: J. A. Nelder and R. Mead, The Computer Journal 7(4), 1965");
        }
        else if (startsWith (fileName, "room_"))
        {
            a["Origin"] = "Computed by " + generator + ": simulated shoebox room (image sources and a statistical diffuse tail)";
            a["References"] = roomReferences;
        }
    }
}
