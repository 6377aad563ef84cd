/*
 * Builds the in-memory contents of each shipped resource file. The analytic HRTF set comes from
 * the rigid-sphere series, turned into responses by a direct inverse DFT. The measured set is read
 * from a file and time-aligned. The ITD model stores its delays as per-receiver Data.Delay with
 * dummy responses. The ILD models store fitted biquad coefficients as responses, and the room sets
 * store Ambisonic channels. The run computes these in parallel and writes them one at a time. Room
 * sets need a RoomVoicing built from the written measured set, and voiceAtReferencePosition then
 * filters each finished room through the engine's own loader.
 */
#include "ResourceSets.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <future>
#include <stdexcept>

#include "HeadModels.h"
#include "HrtfAlignment.h"
#include "ModelParameters.h"
#include "RigidSphere.h"
#include "RoomVoicing.h"
#include "ShoeboxRoom.h"
#include "engine/SofaLoaderThread.h"
#include "engine/SphericalHarmonics.h"

namespace resources
{
    namespace
    {
        // Positions and numMeasurements stay in step only if every measurement is added through
        // here.
        void addPosition (sofa::HrirSet& set, double azimuth, double elevation, double distance)
        {
            set.sourcePositions.insert (set.sourcePositions.end(), { azimuth, elevation, distance });
            ++set.numMeasurements;
        }

        // fmod keeps the sign of its first argument, so negatives are shifted up, for example -30
        // to 330 and 370 to 10.
        double wrapDegrees (double azimuth)
        {
            const auto wrapped = std::fmod (azimuth, 360.0);
            return wrapped < 0.0 ? wrapped + 360.0 : wrapped;
        }
    }

    //==============================================================================
    sofa::HrirSet makeSphereHrtfSet()
    {
        const auto fftSize = models::hrtfFftSize;
        // With a 512-point transform this gives 257 bins, spaced 48000 / 512 = 93.75 Hz apart, the
        // last one at Nyquist (24 kHz).
        const auto numBins = fftSize / 2 + 1;
        const auto rate = models::hrtfSampleRate;
        const RigidSphere sphere (models::headRadius, models::speedOfSound);

        // The series at DC is the limit of very low frequencies; the Nyquist bin must be real.
        std::vector<RigidSphere::Series> series;
        for (int k = 0; k < numBins; ++k)
            series.push_back (sphere.series (k == 0 ? 0.01 : k * rate / fftSize, models::hrtfDistance));

        sofa::HrirSet set;
        set.sampleRate = rate;
        set.numSamples = models::hrtfLength;
        set.delays = { 0.0f, 0.0f };
        set.attributes["Title"] = "Rigid sphere, 575 mm circumference";
        set.attributes["Comment"] = "Analytic rigid-sphere HRTFs (Rayleigh series; Duda and Martens 1998), ears at +-100 degrees, "
                                    "time-aligned: each response starts at its onset, the samples removed before it are in Data.Delay";
        set.attributes["DatabaseName"] = "Zentrova analytic";

        // Responses are laid out measurement by measurement, two ears each: measurement d, ear e
        // starts at (d * 2 + e) * n.
        const auto grid = head::sphereGrid (models::hrtfGridStepDegrees, models::hrtfGridStepDegrees);
        const auto n = (size_t) models::hrtfLength;
        set.impulseResponses.assign (grid.size() * 2 * n, 0.0f);

        // cos and sin of 2 pi k t / N for the inverse transform, t < length.
        std::vector<double> cosTable ((size_t) fftSize), sinTable ((size_t) fftSize);
        // One period of cos and sin covers every phase, because the inverse transform indexes the
        // table with (k * t) mod N: for example k = 3, t = 200 uses entry 600 mod 512 = 88.
        for (int i = 0; i < fftSize; ++i)
        {
            cosTable[(size_t) i] = std::cos (2.0 * models::pi * i / fftSize);
            sinTable[(size_t) i] = std::sin (2.0 * models::pi * i / fftSize);
        }

        // The lead shifts every arrival later so that the ear nearer the source, which hears the
        // sound before the head centre would, stays causal.
        std::vector<std::complex<double>> lead ((size_t) numBins), spectrum ((size_t) numBins);
        // Multiplying by exp(-j 2 pi k 24 / 512) delays the response by 24 samples (0.5 ms at 48
        // kHz).
        for (int k = 0; k < numBins; ++k)
            lead[(size_t) k] = std::polar (1.0, -2.0 * models::pi * k * models::hrtfLeadSamples / fftSize);

        for (size_t d = 0; d < grid.size(); ++d)
        {
            addPosition (set, grid[d].azimuth, grid[d].elevation, models::hrtfDistance);
            const auto source = head::directionFromSofa (grid[d].azimuth, grid[d].elevation);

            for (int ear = 0; ear < 2; ++ear)
            {
                // The series depends on the source only through the cosine of its angle to the
                // ear, so each ear needs a single evaluation per bin.
                const auto cosTheta = head::dot (source, head::earDirection (ear));

                for (size_t k = 0; k < (size_t) numBins; ++k)
                    spectrum[k] = series[k].evaluate (cosTheta) * lead[k];

                // A real signal needs real DC and Nyquist bins; the half-spectrum sum below relies
                // on that.
                spectrum.front() = spectrum.front().real();
                spectrum.back() = spectrum.back().real();

                auto* out = set.impulseResponses.data() + (d * 2 + (size_t) ear) * n;

                for (size_t t = 0; t < n; ++t)
                {
                    // Real inverse DFT from the half spectrum: X0 + (-1)^t X(N/2) + 2 sum Re(X(k)
                    // exp(j 2 pi k t / N)). Only the first 128 of the 512 time samples are
                    // computed, which truncates the response.
                    auto sum = spectrum.front().real() + ((t % 2 == 0) ? 1.0 : -1.0) * spectrum.back().real();

                    for (int k = 1; k < numBins - 1; ++k)
                    {
                        const auto phase = ((size_t) k * t) % (size_t) fftSize;
                        sum += 2.0 * (spectrum[(size_t) k].real() * cosTable[phase] - spectrum[(size_t) k].imag() * sinTable[phase]);
                    }

                    auto value = sum / fftSize;

                    // Half-Hann over the last 24 samples. Its first factor is 0.5 (1 + cos (pi /
                    // 25)), about 0.996, and its last, at t = n - 1, is 0.5 (1 + cos (24 pi /
                    // 25)), about 0.004, so no sample becomes exactly zero.
                    const auto fadeStart = n - (size_t) models::hrtfFadeSamples;
                    if (t >= fadeStart)
                        value *= 0.5 * (1.0 + std::cos (models::pi * double (t - fadeStart + 1) / (models::hrtfFadeSamples + 1)));

                    out[t] = (float) value;
                }
            }
        }

        // Trimming every response to its onset turns the two zero delays set above into one delay
        // per measurement and receiver.
        timeAlign (set);
        return set;
    }

    sofa::HrirSet makeMeasuredHrtfSet (const std::string& path)
    {
        // readHrirSet throws on a bad file; the exception reaches the run through the future's
        // get.
        auto set = readHrirSet (path);
        timeAlign (set);
        // count is tested first, so the test itself inserts no empty Comment. An existing comment
        // is kept, and the new text follows it after "; ".
        set.attributes["Comment"] = (set.attributes.count ("Comment") != 0 && ! set.attributes["Comment"].empty() ? set.attributes["Comment"] + "; " : std::string())
                                    + "time-aligned for Zentrova: the samples before each response's onset moved into Data.Delay";
        return set;
    }

    //==============================================================================
    sofa::HrirSet makeItdModelSet()
    {
        // With a 0.575 m circumference, k = 0.0223 * 0.575 + 0.002942 = 0.0157645. Storing itdMs /
        // k means the engine's d * k * rate / 1000 gives back itdMs * rate / 1000 samples; for
        // example, 0.5 ms is stored as about 31.7.
        const auto k = models::itdScaleSlope * models::headCircumference + models::itdScaleOffset;

        sofa::HrirSet set;
        set.sampleRate = models::itdModelSampleRate;
        // One sample of 1.0 per receiver: only the delays carry the model.
        set.numSamples = 1;
        set.attributes["Title"] = "ITD model";
        set.attributes["Comment"] = "Woodworth ITD of a 575 mm rigid sphere over the lateral angle, in units of "
                                    "ms / (0.0223 * circumference + 0.002942); the impulse responses are unused";

        for (const auto& point : head::sphereGrid (models::itdAzimuthStepDegrees, models::itdElevationStepDegrees))
        {
            addPosition (set, point.azimuth, point.elevation, models::itdDistance);

            // Lateral angle towards the left (SOFA azimuth is positive to the left).
            const auto direction = head::directionFromSofa (point.azimuth, point.elevation);
            // direction[1] is the y (left) component, so asin gives the lateral angle in -pi/2 to
            // pi/2. The clamp keeps rounding just outside [-1, 1] from producing NaN.
            const auto lateral = std::asin (std::clamp (direction[1], -1.0, 1.0));
            const auto itdMs = head::woodworthItd (lateral, models::headRadius, models::speedOfSound) * 1000.0;
            const auto modelDelay = (float) (itdMs / k);

            // The ear away from the source hears it later; the near ear has no delay.
            const auto sourceOnLeft = lateral > 0.0;
            set.impulseResponses.insert (set.impulseResponses.end(), { 1.0f, 1.0f });
            // Delays are pushed left then right for each measurement; a source on the left delays
            // the right receiver, and the reverse.
            set.delays.push_back (sourceOnLeft ? 0.0f : modelDelay);
            set.delays.push_back (sourceOnLeft ? modelDelay : 0.0f);
        }

        return set;
    }

    //==============================================================================
    std::string ildModelFileName (double sampleRate)
    {
        return "zentrova_ild_model_" + std::to_string ((long long) std::llround (sampleRate)) + ".sofa";
    }

    std::vector<IldModel> makeIldModelSets()
    {
        const auto frequencies = head::ildFitFrequencies();
        const auto distances = head::ildDistances();

        std::vector<double> laterals;   // system degrees, positive to the right
        // The small epsilon keeps +90 in the list despite accumulated rounding, giving 37 angles
        // from -90 to 90.
        for (double lateral = -90.0; lateral <= 90.0 + 1.0e-9; lateral += models::ildLateralStepDegrees)
            laterals.push_back (lateral);

        // The left ear's level change at every lateral angle; the right ear's is its mirror image.
        std::vector<std::vector<double>> targets (laterals.size() * distances.size());
        {
            std::vector<std::future<void>> jobs;
            for (size_t a = 0; a < laterals.size(); ++a)
                jobs.push_back (std::async (std::launch::async, [&, a]
                {
                    for (size_t d = 0; d < distances.size(); ++d)
                        targets[a * distances.size() + d] = head::nearFieldLevelChange (0, laterals[a] * models::pi / 180.0, distances[d], frequencies);
                }));
            for (auto& job : jobs)
                job.get();
        }

        auto makeOne = [&] (double rate)
        {
            IldModel model;
            model.sampleRate = rate;
            std::vector<std::array<Biquad, 2>> leftEar (targets.size());

            for (size_t a = 0; a < laterals.size(); ++a)
            {
                // From the far field inwards, each fit starting where the previous one ended.
                auto start = ShelfPairFit::defaultShape();

                // Runs from the last, farthest distance down to the nearest. Warm-starting each
                // fit from the previous shape keeps neighbouring distances' shelves close. The d--
                // > 0 form also stops at once for an empty list.
                for (size_t d = distances.size(); d-- > 0;)
                {
                    const auto index = a * distances.size() + d;
                    const auto fit = fitShelfPair (frequencies, targets[index], rate, start);
                    start = fit.shape;
                    leftEar[index] = fit.sections;
                    model.maxFitErrorDb = std::max (model.maxFitErrorDb, fit.maxErrorDb);
                }
            }

            auto& set = model.set;
            set.sampleRate = rate;
            // Ten values per receiver: two sections of b0, b1, b2, a1 and a2.
            set.numSamples = 10;
            set.delays = { 0.0f, 0.0f };
            set.attributes["Title"] = "ILD model";
            set.attributes["Comment"] = "Near-field level change of a 575 mm rigid sphere relative to 1.95 m, per ear two biquad "
                                        "sections (b0 b1 b2 a1 a2, normalised by a0); azimuth = lateral angle";

            for (size_t a = 0; a < laterals.size(); ++a)
            {
                // The lateral angles are symmetric about zero, so index 36 - a holds the negated
                // angle (a = 0 at -90 degrees mirrors index 36 at +90). The right ear at angle a
                // is therefore the left ear at its mirror.
                const auto mirrored = laterals.size() - 1 - a;

                for (size_t d = 0; d < distances.size(); ++d)
                {
                    // System degrees are positive to the right and SOFA azimuth to the left, so
                    // the sign flips: +30 becomes 330.
                    addPosition (set, wrapDegrees (-laterals[a]), 0.0, distances[d]);

                    // Each position stores the left ear's ten values, then the right ear's.
                    for (const auto* sections : { &leftEar[a * distances.size() + d], &leftEar[mirrored * distances.size() + d] })
                        for (const auto& s : *sections)
                            for (auto value : { s.b0, s.b1, s.b2, s.a1, s.a2 })
                                set.impulseResponses.push_back ((float) value);
                }
            }

            return model;
        };

        std::vector<std::future<IldModel>> jobs;
        // One job per sample rate, sharing the read-only targets, frequencies and distances by
        // reference; all are joined before returning.
        for (auto rate : models::ildSampleRates)
            jobs.push_back (std::async (std::launch::async, makeOne, rate));

        std::vector<IldModel> models;
        for (auto& job : jobs)
            models.push_back (job.get());

        return models;
    }

    //==============================================================================
    sofa::HrirSet makeRoomSet (size_t roomIndex, const RoomVoicing& voicing)
    {
        const auto& room = models::rooms[roomIndex];
        ShoeboxRoom shoebox (room, models::roomSampleRate);
        const auto perChannel = (size_t) shoebox.getSamplesPerChannel();
        // The tail is filtered once, before any position's response is taken, so every position
        // shares the voiced tail.
        shoebox.filterTail (voicing.tailFilters (shoebox.getTail(), perChannel));
        const auto absorptionArea = models::eyringAbsorptionArea (room);

        sofa::HrirSet set;
        set.sampleRate = models::roomSampleRate;
        // The Ambisonic channels of a position are laid end to end in the left receiver, each
        // perChannel samples long.
        set.numSamples = (int) (perChannel * SphericalHarmonics::numChannels);
        set.delays = { 0.0f, 0.0f };
        set.roomType = "shoebox";
        set.attributes["Title"] = room.description;
        set.attributes["Comment"] = "Second-order Ambisonic room response (ACN, SN3D), direct sound excluded; left receiver: "
                                    "channels 0 to 8 one after another; right receiver unused. RT60 "
                                    + std::to_string (shoebox.reverberationTime()) + " s. Voiced for Zentrova's decoder and reverb equaliser "
                                    "with the KEMAR set: diffuse-field spectrum, direct-to-reverberant ratio of the room's absorption at 1 m";

        const auto distance = room.sourceDistance;
        // Three elevations times four azimuths (0, 90, 180, 270) give twelve positions,
        // elevation-major. Index 4 is elevation 0, azimuth 0: the one the run reads as the source
        // ahead.
        for (auto elevation : models::roomElevationsDegrees)
            for (double azimuth = 0.0; azimuth < 360.0 - 1.0e-9; azimuth += models::roomAzimuthStepDegrees)
            {
                addPosition (set, azimuth, elevation, distance);

                // SOFA azimuths turn to the left, the room model's to the right.
                const auto a = -azimuth * models::pi / 180.0, e = elevation * models::pi / 180.0;
                const auto order = shoebox.highestIncludedOrder (a, e, distance);

                // The exception ends the run through the room's future.
                if (order < models::roomMinimumReflectionOrder)
                    throw std::runtime_error (std::string (room.fileName) + ": the image sources reach only order "
                                              + std::to_string (order) + " before the tail takes over, at azimuth "
                                              + std::to_string (azimuth) + ", elevation " + std::to_string (elevation)
                                              + ", " + std::to_string (distance) + " m");

                // Voiced for the chain it plays through: see RoomVoicing.
                const auto channels = shoebox.response (a, e, distance, voicing.positionFilter (shoebox.response (a, e, distance), perChannel, absorptionArea));
                set.impulseResponses.insert (set.impulseResponses.end(), channels.begin(), channels.end());
                // The right receiver is filled with zeros of the same length, so every measurement
                // keeps two receivers.
                set.impulseResponses.insert (set.impulseResponses.end(), channels.size(), 0.0f);
            }

        return set;
    }

    void voiceAtReferencePosition (sofa::HrirSet& set, size_t roomIndex, const RoomVoicing& voicing, const std::string& scratchPath)
    {
        // A round trip through a file lets the reference response come from the same loader and
        // interpolation the engine uses.
        if (const auto reason = sofa::writeSimpleFreeFieldHrir (scratchPath, set); ! reason.empty())
            throw std::runtime_error ("cannot write " + scratchPath + ": " + reason);

        SofaOpenSettings settings;
        settings.sampleRate = models::roomSampleRate;
        const auto loaded = openSofaFile (scratchPath, settings);
        // The scratch file is removed whether or not the open succeeded.
        std::remove (scratchPath.c_str());

        if (loaded.dataSet == nullptr)
            throw std::runtime_error ("cannot open " + scratchPath + " (error " + std::to_string (loaded.errorCode) + ")");

        // As the engine looks the reference position up: 30 degrees to the right, at ear height.
        const auto& room = models::rooms[roomIndex];
        const auto length = (size_t) loaded.filterLength;
        std::vector<float> left (length), right (length);
        float delayLeft = 0.0f, delayRight = 0.0f;
        const auto azimuth = (float) (models::referenceAzimuthDegrees * models::pi / 180.0);
        // The filter is looked up in Cartesian coordinates: x = cos (30 degrees) * d ahead, y =
        // -sin (30 degrees) * d to the right. For the booth's 1.0 m that is x = 0.866 and y =
        // -0.5.
        mysofa_getfilter_float (loaded.dataSet.get(), (float) (std::cos ((double) azimuth) * room.sourceDistance),
                                -(float) (std::sin ((double) azimuth) * room.sourceDistance), 0.0f,
                                left.data(), right.data(), &delayLeft, &delayRight);

        // The loaded left filter holds all the channels end to end, so its length divided by the
        // channel count is one channel's length.
        const auto perChannel = length / SphericalHarmonics::numChannels;
        const auto filter = voicing.positionFilter (left, perChannel, models::eyringAbsorptionArea (room), true);

        // The same filter goes into every channel of every measurement, in the left receiver only
        // (offset m * 2 * numSamples); the zero right receiver is not touched.
        for (size_t m = 0; m < (size_t) set.numMeasurements; ++m)
            for (size_t c = 0; c < (size_t) SphericalHarmonics::numChannels; ++c)
                RoomVoicing::convolveInPlace (set.impulseResponses.data() + m * 2 * (size_t) set.numSamples + c * perChannel, perChannel, filter);
    }
}
