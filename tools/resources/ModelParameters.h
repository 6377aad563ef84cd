#pragma once

#include <array>

/** Every number of the acoustic models behind the shipped resource files, with its source.

    Coordinates: room and head frames have x ahead, y to the left and z up (the SOFA frame).
    Azimuths written as "system" angles are positive to the listener's right, as the engine
    uses them; SOFA files store azimuth positive to the left.
*/
namespace models
{
    constexpr double pi = 3.14159265358979323846;

    /** Speed of sound in air at about 20 degrees C (ISO 9613-1 gives 343.2 m/s). */
    constexpr double speedOfSound = 343.0;

    //==============================================================================
    // Head

    /** Head circumference the files are made for: the engine's default "Head Circum". */
    constexpr double headCircumference = 0.575;

    /** Radius of the sphere with that circumference (about 91.5 mm). */
    constexpr double headRadius = headCircumference / (2.0 * pi);

    /** Ears sit slightly behind the interaural axis, at +-100 degrees azimuth on the horizontal
        plane: R. O. Duda and W. L. Martens, "Range dependence of the response of a spherical
        head model", JASA 104(5), 1998, and C. P. Brown and R. O. Duda, "A structural model for
        binaural sound synthesis", IEEE TSAP 6(5), 1998. */
    constexpr double earAzimuthDegrees = 100.0;

    /** The rigid-sphere series stops when two successive terms add less than this, relative to
        the sum (the stopping rule of Duda and Martens 1998). */
    constexpr double seriesThreshold = 1.0e-10;

    //==============================================================================
    // Analytic HRTF set

    constexpr double hrtfSampleRate = 48000.0;
    constexpr double hrtfDistance = 1.95;          // metres, as the engine's virtual loudspeakers
    constexpr double hrtfGridStepDegrees = 5.0;    // azimuth and elevation
    constexpr int hrtfLength = 128;                // samples; a sphere's response dies out within 1.5 ms
    constexpr int hrtfFftSize = 512;               // frequency grid the responses are sampled on
    constexpr int hrtfLeadSamples = 24;            // the earliest ear leads the head centre by about 13 samples
    constexpr int hrtfFadeSamples = 24;            // half-Hann fade at the end of each response

    //==============================================================================
    // Time alignment of the shipped HRTF sets

    /** A response's onset is where its magnitude first reaches this level below its peak,
        interpolated linearly between the two samples around the crossing: the threshold
        method of B. F. G. Katz and M. Noisternig, "A comparative study of interaural time
        delay estimation methods", JASA 135(6), 2014. Relative to each response's own peak, it
        finds the weak, late far ear as surely as the near one, and it ignores the measurement
        noise before the arrival, which lies far below it. */
    constexpr double onsetThresholdDb = -20.0;

    /** Whole samples kept before the detected onset, so that the rise of the direct sound
        (which starts a little before the threshold is reached) stays in the response. The same
        for every response, so that it adds nothing to the interaural difference. */
    constexpr int onsetLeadSamples = 4;

    //==============================================================================
    // ITD model

    /** The engine scales a model delay d into d * k * rate / 1000 samples, with
        k = 0.0223 * circumference (m) + 0.002942. */
    constexpr double itdScaleSlope = 0.0223;
    constexpr double itdScaleOffset = 0.002942;

    constexpr double itdModelSampleRate = 48000.0;
    constexpr double itdAzimuthStepDegrees = 2.0;
    constexpr double itdElevationStepDegrees = 5.0;
    constexpr double itdDistance = 1.95;

    //==============================================================================
    // ILD model

    constexpr std::array<double, 4> ildSampleRates { 44100.0, 48000.0, 88200.0, 96000.0 };
    constexpr double ildLateralStepDegrees = 5.0;
    constexpr double ildNearestDistance = 0.1;     // metres: 8.5 mm from the near ear
    constexpr double ildFarDistance = 1.95;        // the far field the HRTF sets are measured in
    constexpr int ildNumDistances = 16;            // log-spaced from nearest to far
    constexpr double ildFitLowHz = 100.0;
    constexpr double ildFitHighHz = 16000.0;
    constexpr int ildFitPoints = 48;               // log-spaced fit frequencies

    //==============================================================================
    // Studio rooms

    /** One shoebox room. Absorption coefficients are random-incidence energy absorption per
        surface, broadband: treated studio rooms are built to keep them flat over frequency. */
    struct Room
    {
        const char* fileName;
        const char* description;
        double length, width, height;              // metres along x, y, z
        double listenerX, listenerY, listenerZ;    // metres from the back (x = 0), right (y = 0) and floor (z = 0) surfaces; facing +x
        // front (x = length), back (x = 0), left (y = width), right (y = 0), ceiling, floor
        std::array<double, 6> absorption;
        double sourceDistance;                     // metres from the listener
    };

    /** Listening-room reverberation targets follow EBU Tech 3276 (Tm = 0.25 (V / 100 m^3)^(1/3) s),
        lowered for the strongly treated rooms that studios monitor in. Each room's reverberation
        time is derived from its absorption by Eyring's formula. The listener sits on the long
        axis at about 38% of the length from the front wall (a common control-room placement). */
    /** Direct-to-reverberant ratios below: both ears' energy, source at 30 degrees to the right
        at ear height, "Reverb Order" 1, the KEMAR set. Predicted: 10 lg (A / (16 pi d^2)) with
        Eyring's absorption area A (the direct sound's intensity against the diffuse field's,
        H. Kuttruff, "Room Acoustics"). Rendered: through the processor, the rooms voiced for
        the prediction at 1 m (see RoomVoicing.h). The send's square root of the direct path's
        0.1 / d makes the rendered ratio change by 10 dB per decade of distance, half the
        physical rate; at 0.3 m the level filters also take part of the far ear's direct sound. */
    inline const std::array<Room, 3> rooms { {
        // Ratio predicted / rendered: 0.3 m +6.3 / -1.4 dB, 1 m -4.1 / -4.9 dB, 2 m -10.1 / -7.8 dB.
        { "room_booth.sofa", "small treated vocal booth",
          2.6, 2.2, 2.4, 1.45, 1.1, 1.2,
          { 0.45, 0.55, 0.45, 0.45, 0.60, 0.10 },
          1.0 },
        // Ratio predicted / rendered: 0.3 m +13.9 / +6.2 dB, 1 m +3.4 / +2.6 dB, 2 m -2.6 / -0.2 dB.
        { "room_mixing_room.sofa", "large treated mixing room",
          7.5, 6.0, 3.3, 4.65, 3.0, 1.2,
          { 0.40, 0.60, 0.50, 0.50, 0.70, 0.15 },
          2.0 },
        // Ratio predicted / rendered: 0.3 m +11.2 / +3.5 dB, 1 m +0.8 / 0.0 dB, 2 m -5.3 / -2.9 dB.
        { "room_studio.sofa", "medium treated control room",
          5.6, 4.4, 2.9, 3.5, 2.2, 1.2,
          { 0.40, 0.60, 0.45, 0.45, 0.65, 0.10 },
          1.5 },
    } };

    constexpr double roomSampleRate = 48000.0;

    /** Measured source positions. Only the first few tens of milliseconds of a response depend
        on where the source is (the direction and timing of the early reflections); the diffuse
        tail, which is most of every response, is the same for all of them. Lookups interpolate
        between neighbouring positions, which blends the early reflections of the nearest
        measurements, so a coarse grid is enough: four azimuths (front, both sides, back: the
        walls a source faces change the first reflections most) at three elevations (below, at
        and above ear height: the floor and ceiling reflections change most with elevation), and
        one distance per room, its typical monitoring distance, since the direct path renders
        distance itself. Twelve positions keep the files small, quick to open (libmysofa's reader
        spends most of an open copying the responses value by value, so opening time follows
        their total length) and the memory of a loaded room small. */
    constexpr double roomAzimuthStepDegrees = 90.0;
    constexpr std::array<double, 3> roomElevationsDegrees { -30.0, 0.0, 45.0 };

    /** Response length: the reverberation time (60 dB of decay), rounded up to a multiple of 160
        samples at 48 kHz, so that the channel boundaries stay on whole samples when the
        responses are resampled to 44.1 kHz. Only the last roomFadeOutMs fade out. */
    constexpr double roomLengthPerReverberationTime = 1.0;
    constexpr int roomLengthGranule = 160;
    constexpr double roomFadeOutMs = 10.0;

    constexpr int roomMinimumReflectionOrder = 3;

    /** The diffuse tail takes over from the image sources after the mixing time sqrt (V) ms
        (J.-D. Polack, "La transmission de l'energie sonore dans les salles", thesis, Le Mans,
        1988), but not before 10 ms, by which time every source position of these rooms has had
        its first reflection (the floor's, at most about 8 ms after the direct sound). Image
        sources above roomMinimumReflectionOrder cover that time plus the cross-fade; those up
        to it are all kept, so that every position has reflections of order 3. */
    constexpr double earliestMixingTimeMs = 10.0;
    constexpr double tailCrossfadeMs = 5.0;

    /** Where the rooms' level and spectrum are set: a source at 30 degrees to the right (system
        azimuth) at ear height, 1 m away; the room is looked up at its own distance. */
    constexpr double referenceAzimuthDegrees = 30.0;

    /** Seed of the late-tail noise, so that every build ships the same rooms. */
    constexpr unsigned int tailNoiseSeed = 20260401u;
}
