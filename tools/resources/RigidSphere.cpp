#include "RigidSphere.h"

#include <cmath>

#include "ModelParameters.h"

RigidSphere::RigidSphere (double radiusToUse, double speedOfSoundToUse) :
    radius (radiusToUse),
    speedOfSound (speedOfSoundToUse)
{
}

RigidSphere::Series RigidSphere::series (double frequency, double distance) const
{
    using Complex = std::complex<double>;
    const Complex i (0.0, 1.0);

    const auto mu = 2.0 * models::pi * frequency * radius / speedOfSound;
    const auto muRho = mu * distance / radius;

    // c_m (x) = h_m (x) / h_{m-1} (x), starting from h_1 / h_0 = 1/x - i (time factor exp (-i w t)),
    // then c_{m+1} = (2m + 1) / x - 1 / c_m.
    Complex cSurface = 1.0 / mu - i;
    Complex cSource = 1.0 / muRho - i;

    // S_m = h_m (mu rho) / h_m (mu) without the common factor h_0 (mu rho) / h_0 (mu), which
    // cancels against the prefactor; D_m = h'_m (mu) / h_m (mu).
    Complex ratio = 1.0;
    const Complex prefactor = -std::exp (-i * mu) / mu;

    Series result;
    result.coefficients.push_back (prefactor / (-cSurface));   // D_0 = -h_1 / h_0

    const auto largestUsefulOrder = 4000;
    double largest = std::abs (result.coefficients.front());
    int smallInARow = 0;

    for (int m = 1; m < largestUsefulOrder; ++m)
    {
        if (m > 1)
        {
            cSurface = double (2 * m - 1) / mu - 1.0 / cSurface;
            cSource = double (2 * m - 1) / muRho - 1.0 / cSource;
        }

        ratio *= cSource / cSurface;
        const auto derivativeRatio = 1.0 / cSurface - double (m + 1) / mu;
        const auto coefficient = prefactor * double (2 * m + 1) * ratio / derivativeRatio;
        result.coefficients.push_back (coefficient);

        const auto size = std::abs (coefficient);
        largest = std::max (largest, size);

        // |P_m| <= 1, so a coefficient bounds its term at every angle. Past the order mu the
        // coefficients shrink geometrically, by about a / r per order.
        smallInARow = (m > mu && size < models::seriesThreshold * largest) ? smallInARow + 1 : 0;

        if (smallInARow >= 2)
            break;
    }

    return result;
}

std::complex<double> RigidSphere::Series::evaluate (double cosTheta) const
{
    // Legendre polynomials by Bonnet's recurrence.
    std::complex<double> sum = coefficients[0];
    double previous = 1.0, current = cosTheta;

    for (size_t m = 1; m < coefficients.size(); ++m)
    {
        sum += coefficients[m] * current;
        const auto next = (double (2 * m + 1) * cosTheta * current - double (m) * previous) / double (m + 1);
        previous = current;
        current = next;
    }

    // The series is written for the time factor exp (-i w t); signal processing uses exp (i w t).
    return std::conj (sum);
}

std::complex<double> RigidSphere::transfer (double frequency, double distance, double cosTheta) const
{
    return series (frequency, distance).evaluate (cosTheta);
}
