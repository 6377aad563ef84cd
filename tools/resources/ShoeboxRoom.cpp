#include "ShoeboxRoom.h"

#include <algorithm>
#include <cmath>
#include <random>

#include "RoomVoicing.h"
#include "engine/SphericalHarmonics.h"

namespace
{
    constexpr int numChannels = SphericalHarmonics::numChannels;

    // Reflection factors of the surfaces in the order of models::Room::absorption.
    enum Surface
    {
        front, back, left, right, ceiling, floorSurface
    };
}

ShoeboxRoom::ShoeboxRoom (const models::Room& roomToUse, double rate) :
    room (roomToUse),
    sampleRate (rate)
{
    const auto lx = room.length, ly = room.width, lz = room.height;
    volume = lx * ly * lz;

    const double areas[6] = { ly * lz, ly * lz, lx * lz, lx * lz, lx * ly, lx * ly };
    double absorptionArea = 0.0;
    surface = 0.0;

    for (int i = 0; i < 6; ++i)
    {
        surface += areas[i];
        absorptionArea += areas[i] * room.absorption[(size_t) i];
    }

    // Eyring: T = 0.161 V / (-S ln (1 - mean alpha)), 0.161 s/m being 24 ln 10 / c.
    const auto meanAbsorption = absorptionArea / surface;
    rt60 = 24.0 * std::log (10.0) / models::speedOfSound * volume / (-surface * std::log (1.0 - meanAbsorption));

    // At least the reverberation time, in whole granules at the files' rate.
    const auto granules = std::ceil (models::roomLengthPerReverberationTime * rt60 * models::roomSampleRate / models::roomLengthGranule);
    samplesPerChannel = (int) std::lround (granules * models::roomLengthGranule * rate / models::roomSampleRate);

    mixingTime = std::max (std::sqrt (volume), models::earliestMixingTimeMs) / 1000.0;
    tail = makeTail();
}

std::vector<ShoeboxRoom::Reflection> ShoeboxRoom::reflections (double azimuth, double elevation, double distance) const
{
    // Room frame: x from the back wall towards the front, y from the right wall to the left, z up.
    const double listener[3] = { room.listenerX, room.listenerY, room.listenerZ };
    const double source[3] = { listener[0] + distance * std::cos (elevation) * std::cos (azimuth),
                               listener[1] - distance * std::cos (elevation) * std::sin (azimuth),
                               listener[2] + distance * std::sin (elevation) };
    const double size[3] = { room.length, room.width, room.height };

    // Pressure reflection factors sqrt (1 - alpha): [axis][wall at 0, wall at the far end].
    double beta[3][2];
    beta[0][0] = std::sqrt (1.0 - room.absorption[back]);
    beta[0][1] = std::sqrt (1.0 - room.absorption[front]);
    beta[1][0] = std::sqrt (1.0 - room.absorption[right]);
    beta[1][1] = std::sqrt (1.0 - room.absorption[left]);
    beta[2][0] = std::sqrt (1.0 - room.absorption[floorSurface]);
    beta[2][1] = std::sqrt (1.0 - room.absorption[ceiling]);

    // Every image that can reach the response is found; those above the minimum order are kept
    // only until the tail has taken over.
    const auto horizon = (double) samplesPerChannel / sampleRate * models::speedOfSound + distance;
    const auto tailTakesOver = (mixingTime + models::tailCrossfadeMs / 1000.0) * sampleRate;
    int range[3];
    for (int axis = 0; axis < 3; ++axis)
        range[axis] = (int) std::ceil (horizon / (2.0 * size[axis])) + 1;

    std::vector<Reflection> result;

    for (int mx = -range[0]; mx <= range[0]; ++mx)
        for (int qx = 0; qx < 2; ++qx)
            for (int my = -range[1]; my <= range[1]; ++my)
                for (int qy = 0; qy < 2; ++qy)
                    for (int mz = -range[2]; mz <= range[2]; ++mz)
                        for (int qz = 0; qz < 2; ++qz)
                        {
                            const int m[3] = { mx, my, mz }, q[3] = { qx, qy, qz };
                            double image[3], gain = 1.0;
                            int order = 0;

                            for (int axis = 0; axis < 3; ++axis)
                            {
                                // Allen and Berkley: position (1 - 2q) s + 2 m L, with |m - q| hits of the
                                // wall at 0 and |m| hits of the far wall.
                                image[axis] = (1 - 2 * q[axis]) * source[axis] + 2.0 * m[axis] * size[axis];
                                const auto nearHits = std::abs (m[axis] - q[axis]), farHits = std::abs (m[axis]);
                                gain *= std::pow (beta[axis][0], nearHits) * std::pow (beta[axis][1], farHits);
                                order += nearHits + farHits;
                            }

                            if (order == 0)
                                continue;   // the direct sound

                            const double v[3] = { image[0] - listener[0], image[1] - listener[1], image[2] - listener[2] };
                            const auto r = std::sqrt (v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);

                            if (r > horizon)
                                continue;

                            Reflection reflection;
                            reflection.delaySamples = (r - distance) / models::speedOfSound * sampleRate;

                            if (order > models::roomMinimumReflectionOrder && reflection.delaySamples >= tailTakesOver)
                                continue;

                            reflection.gain = gain / r;
                            reflection.azimuth = std::atan2 (-v[1], v[0]);
                            reflection.elevation = std::asin (v[2] / r);
                            reflection.order = order;
                            result.push_back (reflection);
                        }

    return result;
}

int ShoeboxRoom::highestIncludedOrder (double azimuth, double elevation, double distance) const
{
    int highest = 0;

    for (const auto& reflection : reflections (azimuth, elevation, distance))
        if ((size_t) reflection.delaySamples + 1 < (size_t) samplesPerChannel)
            highest = std::max (highest, reflection.order);

    return highest;
}

std::vector<float> ShoeboxRoom::response (double azimuth, double elevation, double distance, const std::vector<float>& equaliser) const
{
    const auto n = (size_t) samplesPerChannel;
    std::vector<float> channels (numChannels * n, 0.0f);

    const auto fadeStart = mixingTime * sampleRate;
    const auto fadeLength = models::tailCrossfadeMs / 1000.0 * sampleRate;

    SphericalHarmonics harmonics;

    for (const auto& reflection : reflections (azimuth, elevation, distance))
    {
        // The early reflections hand over to the tail with a raised-cosine cross-fade. Those up to
        // the minimum order stay whole: in the larger rooms some arrive after the mixing time,
        // a few distinct reflections on top of the dense tail.
        const auto t = reflection.delaySamples;
        auto weight = 1.0;

        if (reflection.order > models::roomMinimumReflectionOrder && t > fadeStart)
            weight = 0.5 * (1.0 + std::cos (models::pi * std::min (1.0, (t - fadeStart) / fadeLength)));

        // Linear interpolation between two samples: no energy ahead of the arrival.
        const auto index = (size_t) std::floor (t);
        const auto fraction = t - std::floor (t);

        if (index + 1 >= n)
            continue;

        harmonics.setDirection (reflection.azimuth, reflection.elevation);

        for (int c = 0; c < numChannels; ++c)
        {
            const auto g = reflection.gain * weight * harmonics.getGain (c);
            channels[(size_t) c * n + index] += (float) (g * (1.0 - fraction));
            channels[(size_t) c * n + index + 1] += (float) (g * fraction);
        }
    }

    for (size_t i = 0; i < channels.size(); ++i)
        channels[i] += tail[i];

    if (! equaliser.empty())
        for (int c = 0; c < numChannels; ++c)
            RoomVoicing::convolveInPlace (channels.data() + (size_t) c * n, n, equaliser);

    // Only the end fades: the response ends after the reverberation time.
    const auto fadeOutStart = double (n) - models::roomFadeOutMs / 1000.0 * sampleRate;
    for (auto i = (size_t) std::ceil (fadeOutStart); i < n; ++i)
    {
        const auto weight = 0.5 * (1.0 + std::cos (models::pi * (double (i) - fadeOutStart) / (double (n) - fadeOutStart)));
        for (int c = 0; c < numChannels; ++c)
            channels[(size_t) c * n + i] *= (float) weight;
    }

    return channels;
}

void ShoeboxRoom::filterTail (const std::array<std::vector<float>, 9>& filters)
{
    const auto n = (size_t) samplesPerChannel;
    for (size_t c = 0; c < (size_t) numChannels; ++c)
        if (! filters[c].empty())
            RoomVoicing::convolveInPlace (tail.data() + c * n, n, filters[c]);
}

std::vector<float> ShoeboxRoom::makeTail() const
{
    const auto n = (size_t) samplesPerChannel;
    std::vector<float> channels (numChannels * n, 0.0f);

    std::mt19937 random (models::tailNoiseSeed);
    std::uniform_real_distribution<double> uniform (-1.0, 1.0);
    std::bernoulli_distribution positive;

    // Energy per sample of the reflections arriving t seconds after emission: the reflection
    // density 4 pi c^3 t^2 / V times the energy 1 / (c t)^2 of each, decaying with the
    // reverberation time. The direct sound arrives after the mean source distance.
    const auto directArrival = room.sourceDistance / models::speedOfSound;
    const auto energyAtEmission = 4.0 * models::pi * models::speedOfSound / (volume * sampleRate);
    const auto decayPerSecond = 3.0 * std::log (10.0) / rt60;   // amplitude: -60 dB after rt60

    const auto fadeStart = mixingTime * sampleRate;
    const auto fadeLength = models::tailCrossfadeMs / 1000.0 * sampleRate;

    SphericalHarmonics harmonics;

    for (size_t i = (size_t) std::floor (fadeStart); i < n; ++i)
    {
        const auto t = double (i);
        auto weight = 1.0;

        if (t < fadeStart + fadeLength)
            weight = 0.5 * (1.0 - std::cos (models::pi * (t - fadeStart) / fadeLength));

        const auto seconds = t / sampleRate + directArrival;
        const auto amplitude = std::sqrt (energyAtEmission) * std::exp (-decayPerSecond * seconds) * weight;

        // One arrival per sample from a direction uniform over the sphere, with a random sign:
        // white like Gaussian noise, but its short-time energy follows the decay exactly, so the
        // measured decay of a shipped room matches its reverberation time closely.
        const auto z = uniform (random);
        const auto azimuth = models::pi * uniform (random);
        harmonics.setDirection (azimuth, std::asin (z));
        const auto value = positive (random) ? amplitude : -amplitude;

        for (int c = 0; c < numChannels; ++c)
            channels[(size_t) c * n + i] = (float) (value * harmonics.getGain (c));
    }

    return channels;
}
