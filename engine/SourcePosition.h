#pragma once

/** Where the source is, as the engine and the editor receive it. */
struct SourcePosition
{
    double azimuth = 0.0;    ///< radians, 0 straight ahead, positive to the right
    double elevation = 0.0;  ///< radians, positive up
    double distance = 1.0;   ///< metres
};
