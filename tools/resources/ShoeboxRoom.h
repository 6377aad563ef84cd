#pragma once

#include <array>
#include <vector>

#include "ModelParameters.h"

/** Second-order Ambisonic room responses of a shoebox room, without the direct sound:
    specular reflections by the image-source method (J. B. Allen and D. A. Berkley, "Image
    method for efficiently simulating small-room acoustics", JASA 65(4), 1979), all of them up to
    order 3 and the higher orders up to the mixing time (see models::earliestMixingTimeMs), then a diffuse tail of decaying noise from random directions whose level and decay
    follow the statistical theory of the room (H. Kuttruff, "Room Acoustics", 5th ed., 2009:
    reflection density 4 pi c^3 t^2 / V; Eyring's reverberation time).

    Times are relative to the direct sound's arrival, which the direct path renders; amplitudes
    are 1 / r (r in metres), so the direct sound at 1 m would have gain 1. Channels are ACN
    with SN3D normalisation and no Condon-Shortley phase.
*/
class ShoeboxRoom
{
public:
    ShoeboxRoom (const models::Room& room, double sampleRate);

    struct Reflection
    {
        double delaySamples;    // after the direct sound
        double gain;
        double azimuth, elevation;   // arrival direction at the listener, system radians (azimuth positive to the right)
        int order;
    };

    /** The image sources that reach the response for a source at a direction (system radians)
        and distance (metres) from the listener: every one up to the minimum order, the higher
        orders until the tail has taken over. */
    std::vector<Reflection> reflections (double azimuth, double elevation, double distance) const;

    /** The highest reflection order among the image sources that reach the response. */
    int highestIncludedOrder (double azimuth, double elevation, double distance) const;

    /** Nine channel responses one after another, samplesPerChannel each. An equaliser, when
        given, filters all nine alike before the end is faded. */
    std::vector<float> response (double azimuth, double elevation, double distance, const std::vector<float>& equaliser = {}) const;

    /** Filters each channel of the diffuse tail (empty: unchanged), for the balance between the
        channels that the decoder needs to hear the tail as diffuse. */
    void filterTail (const std::array<std::vector<float>, 9>& filters);
    const std::vector<float>& getTail() const noexcept { return tail; }

    double reverberationTime() const noexcept { return rt60; }
    double mixingTimeSeconds() const noexcept { return mixingTime; }
    int getSamplesPerChannel() const noexcept { return samplesPerChannel; }
    const models::Room& getRoom() const noexcept { return room; }

private:
    std::vector<float> makeTail() const;

    const models::Room& room;
    double sampleRate;
    int samplesPerChannel;
    double volume, surface, rt60, mixingTime;
    std::vector<float> tail;   // shared by every source position: the late field does not depend on it
};
