#pragma once

#include <string>
#include <vector>

#include "SofaWriter.h"

class RoomVoicing;

/** The data sets of the resource folder, each ready for the SOFA writer. */
namespace resources
{
    /** The analytic HRTF set: a rigid sphere with the ears at +-100 degrees, time-aligned (see
        HrtfAlignment.h). */
    sofa::HrirSet makeSphereHrtfSet();

    /** A measured HRTF set read from its file and time-aligned, with its own attributes. */
    sofa::HrirSet makeMeasuredHrtfSet (const std::string& path);

    /** Per direction the Woodworth delays of the default head in the engine's model unit:
        delay * k * rate / 1000 gives samples, k = 0.0223 * circumference (m) + 0.002942. */
    sofa::HrirSet makeItdModelSet();

    /** One ILD model file's data for a sample rate: per lateral angle and distance two biquad
        sections per ear in the impulse responses. */
    struct IldModel
    {
        double sampleRate = 0.0;
        sofa::HrirSet set;
        double maxFitErrorDb = 0.0;
    };
    std::vector<IldModel> makeIldModelSets();

    /** A studio room: per source position the nine Ambisonic channel responses one after
        another in the left receiver; the right receiver is silent. Throws std::runtime_error
        when a position's image sources stop short of the minimum reflection order. */
    sofa::HrirSet makeRoomSet (size_t roomIndex, const RoomVoicing& voicing);

    /** The engine hears a source between the measured positions as a blend of them, whose
        early reflections interfere: what the blend at the reference position still lacks in
        level and spectrum is given to every position alike. Writes and removes a scratch file
        (not thread-safe, like every write). */
    void voiceAtReferencePosition (sofa::HrirSet& set, size_t roomIndex, const RoomVoicing& voicing, const std::string& scratchPath);

    /** File names in the resource folder. */
    // "HRTF ID" 1, the set a new instance plays, is the measured one: it sorts first.
    inline const std::string measuredHrtfFileName = "kemar_normal_pinna.sofa";
    inline const std::string sphereHrtfFileName = "rigid_sphere_analytic.sofa";
    inline const std::string itdModelFileName = "zentrova_itd_model.sofa";
    std::string ildModelFileName (double sampleRate);
}
