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

/** The position an engine object was given last, and whether a new one goes on to a lookup.
    Not thread-safe: its owner serialises the updating threads. */
struct PositionGate
{
    explicit PositionGate (PositionThresholds t) : thresholds (t) {}

    /** Stores the position, always. Returns true when the owner should look it up: once
        prepared, when it moved past the thresholds (which then measure from it) or when forced
        (which leaves the reference where it was). */
    bool admit (const SourcePosition& p, bool force, bool prepared) noexcept
    {
        position = p;

        if (! prepared)
            return false;

        if (dirty || thresholds.exceeded (position, last))
        {
            last = position;
            dirty = false;
            return true;
        }

        return force;
    }

    const PositionThresholds thresholds;
    SourcePosition position;   ///< the latest position given
    SourcePosition last;       ///< the position of the last update that passed the thresholds
    bool dirty = true;         ///< the next update passes whatever the thresholds say
};
