#pragma once

#include <complex>
#include <vector>

/** Sound pressure on the surface of a rigid sphere excited by a point source: the classic
    series solution (Lord Rayleigh, "The Theory of Sound", vol. 2, 1896; in the form of R. O.
    Duda and W. L. Martens, "Range dependence of the response of a spherical head model",
    JASA 104(5), 1998):

        H = -(rho / mu) exp (-i mu rho) sum_m (2m + 1) P_m (cos theta) h_m (mu rho) / h'_m (mu)

    with mu = 2 pi f a / c, rho = r / a, h_m the spherical Hankel functions and theta the angle
    between the source and the point on the surface. H is relative to the free-field pressure
    that the source would give at the sphere's centre, so it tends to 1 at low frequencies for
    a distant source.

    The Hankel functions enter only as ratios, computed by their upward recurrence, so that no
    intermediate value overflows even for sources close to the surface, where hundreds of
    terms are needed.
*/
class RigidSphere
{
public:
    RigidSphere (double radius, double speedOfSound);

    /** The series coefficients (2m + 1) h_m (mu rho) / h'_m (mu) times the prefactor, for one
        frequency and source distance; evaluate them for any number of angles. */
    struct Series
    {
        std::vector<std::complex<double>> coefficients;

        /** H at the angle whose cosine is given, in the signal-processing sign convention:
            a delay tau shows as exp (-i 2 pi f tau). */
        std::complex<double> evaluate (double cosTheta) const;
    };

    /** distance: from the sphere's centre, in metres, greater than the radius. frequency in Hz,
        greater than 0. */
    Series series (double frequency, double distance) const;

    /** One value of H; for many angles at one frequency, reuse series(). */
    std::complex<double> transfer (double frequency, double distance, double cosTheta) const;

    double getRadius() const noexcept { return radius; }

private:
    double radius, speedOfSound;
};
