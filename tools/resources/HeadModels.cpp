/*
 * Supplies head geometry in the SOFA frame: angles to unit vectors, the two ear directions, a
 * sphere grid with single pole points, Woodworth's ITD, the sphere's near-field level change
 * relative to the far distance, and log-spaced distance and frequency lists.
 */
#include "HeadModels.h"

#include <cmath>

#include "ModelParameters.h"
#include "RigidSphere.h"

namespace head
{
    Vector directionFromSofa (double azimuthDegrees, double elevationDegrees)
    {
        const auto az = azimuthDegrees * models::pi / 180.0, el = elevationDegrees * models::pi / 180.0;
        // Azimuth 90 and elevation 0 give (0, 1, 0), straight to the left.
        return { std::cos (el) * std::cos (az), std::cos (el) * std::sin (az), std::sin (el) };
    }

    Vector earDirection (int ear)
    {
        return directionFromSofa (ear == 0 ? models::earAzimuthDegrees : -models::earAzimuthDegrees, 0.0);
    }

    double dot (const Vector& a, const Vector& b)
    {
        return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
    }

    std::vector<GridPoint> sphereGrid (double azimuthStep, double elevationStep)
    {
        std::vector<GridPoint> grid;
        // A 10° elevation step gives 18 rings, i.e. 19 elevations from -90 to 90, where only the
        // two poles hold a single point.
        const auto rings = (int) std::lround (180.0 / elevationStep);
        const auto perRing = (int) std::lround (360.0 / azimuthStep);

        for (int e = 0; e <= rings; ++e)
        {
            const auto elevation = -90.0 + e * elevationStep;

            if (e == 0 || e == rings)
            {
                grid.push_back ({ 0.0, elevation });
                continue;
            }

            // Azimuths run from 0 up to but not including 360, so no ring repeats 0 as 360.
            for (int a = 0; a < perRing; ++a)
                grid.push_back ({ a * azimuthStep, elevation });
        }

        return grid;
    }

    double woodworthItd (double lateralAngle, double radius, double speedOfSound)
    {
        const auto theta = std::abs (lateralAngle);
        // For example, a 0.0875 m radius, 343 m/s and theta = pi/2 give about 0.656 ms.
        return radius / speedOfSound * (theta + std::sin (theta));
    }

    std::vector<double> nearFieldLevelChange (int ear, double lateralAngle, double distance, const std::vector<double>& frequencies)
    {
        const RigidSphere sphere (models::headRadius, models::speedOfSound);

        // The source on the horizontal plane, to the right for a positive lateral angle.
        const auto source = directionFromSofa (-lateralAngle * 180.0 / models::pi, 0.0);
        const auto cosTheta = dot (source, earDirection (ear));

        std::vector<double> levels;
        levels.reserve (frequencies.size());

        for (auto f : frequencies)
        {
            const auto near = std::abs (sphere.transfer (f, distance, cosTheta));
            const auto far = std::abs (sphere.transfer (f, models::ildFarDistance, cosTheta));
            // The far-field term divides out, so at the far distance itself every level is 0 dB.
            levels.push_back (20.0 * std::log10 (near / far));
        }

        return levels;
    }

    std::vector<double> ildDistances()
    {
        std::vector<double> distances;
        const auto ratio = models::ildFarDistance / models::ildNearestDistance;

        // Needs at least two distances, otherwise the exponent divides by zero.
        for (int i = 0; i < models::ildNumDistances; ++i)
            distances.push_back (models::ildNearestDistance * std::pow (ratio, double (i) / (models::ildNumDistances - 1)));

        // Pins the last value so pow rounding cannot leave it off the far distance.
        distances.back() = models::ildFarDistance;
        return distances;
    }

    std::vector<double> ildFitFrequencies()
    {
        std::vector<double> frequencies;
        const auto ratio = models::ildFitHighHz / models::ildFitLowHz;

        // A geometric series from low to high; ildFitPoints must be at least 2.
        for (int i = 0; i < models::ildFitPoints; ++i)
            frequencies.push_back (models::ildFitLowHz * std::pow (ratio, double (i) / (models::ildFitPoints - 1)));

        return frequencies;
    }
}
