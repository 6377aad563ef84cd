#pragma once

#include <cmath>

#include "SourcePosition.h"

/** The movement test that keeps small position changes from causing a data-set lookup and an
    impulse-response hand-over: an update passes when any coordinate moved strictly more than
    its threshold since the last update that passed. */
struct PositionThresholds
{
    float angle;     ///< radians, compared in double against the widened float
    float distance;  ///< metres

    bool exceeded (const SourcePosition& p, const SourcePosition& last) const noexcept
    {
        return std::abs (p.azimuth - last.azimuth) > (double) angle
            || std::abs (p.elevation - last.elevation) > (double) angle
            || std::abs (p.distance - last.distance) > (double) distance;
    }
};
