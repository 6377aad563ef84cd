#pragma once

#include <array>
#include <vector>

#include "BiquadFit.h"

/** Directions and ear geometry shared by the head-related files. */
namespace head
{
    /** A unit vector in the SOFA frame (x ahead, y left, z up). */
    using Vector = std::array<double, 3>;

    /** From SOFA angles in degrees (azimuth positive to the left). */
    Vector directionFromSofa (double azimuthDegrees, double elevationDegrees);

    /** Ear 0 is the left ear, ear 1 the right. */
    Vector earDirection (int ear);

    double dot (const Vector& a, const Vector& b);

    /** A grid over the whole sphere in SOFA degrees: one point at each pole, full azimuth
        rings elsewhere. */
    struct GridPoint
    {
        double azimuth, elevation;
    };
    std::vector<GridPoint> sphereGrid (double azimuthStep, double elevationStep);

    /** Woodworth's ITD of a rigid sphere in seconds for a lateral angle (radians, either sign):
        (a / c) (theta + sin theta) (R. S. Woodworth, "Experimental Psychology", 1938). */
    double woodworthItd (double lateralAngle, double radius, double speedOfSound);

    /** The near-field level change of the sphere at one ear and lateral angle (system radians,
        positive to the right), distance in metres: 20 log10 |H (distance) / H (far)| at each
        frequency. */
    std::vector<double> nearFieldLevelChange (int ear, double lateralAngle, double distance, const std::vector<double>& frequencies);

    /** The ILD model's distances: log-spaced from the nearest to the far-field distance. */
    std::vector<double> ildDistances();

    /** The fit frequencies: log-spaced over the fitted band. */
    std::vector<double> ildFitFrequencies();
}
