#pragma once
#include <map>
#include <string>
#include <vector>

namespace sofa
{
    /** One SimpleFreeFieldHRIR data set, ready to be written. */
    struct HrirSet
    {
        double sampleRate = 48000.0;
        int numMeasurements = 0;              // M
        int numReceivers = 2;                 // R
        int numSamples = 0;                   // N
        std::vector<double> sourcePositions;  // [M][3]: azimuth deg, elevation deg, distance m (spherical)
        std::vector<float> impulseResponses;  // [M][R][N]
        std::vector<float> delays;            // [M][R], or [R] when the same for every measurement (stored as [I,R])
        std::string roomType = "free field";
        std::map<std::string, std::string> attributes; // extra or overriding global attributes (Title, Comment, ...)
    };

    /** Writes a SimpleFreeFieldHRIR file. Returns an empty string on success, else a one-line reason. */
    std::string writeSimpleFreeFieldHrir (const std::string& path, const HrirSet& set);
}
