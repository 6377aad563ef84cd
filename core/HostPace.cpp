/*
 * Estimates how far the host's audio runs ahead of the clock: prepare derives the thresholds from
 * the block size, then each arriving block updates that lead and tests it against the limit.
 */
#include "HostPace.h"

#include <algorithm>

void HostPace::prepare (double sampleRate, int maximumBlockSize) noexcept
{
    rate = sampleRate;
    const auto blockSeconds = sampleRate > 0.0 ? maximumBlockSize / sampleRate : 0.0;
    // At 48 kHz with 512-sample blocks, a block is about 10.7 ms, so the limit is about 17.7 ms,
    // the debt floor about 42 ms and the cap about 268 ms.
    limitSeconds = 1.5 * blockSeconds + 0.001;
    capSeconds = limitSeconds + std::max (2.0 * blockSeconds, stallSeconds);
    debtSeconds = 3.0 * blockSeconds + 0.010;
    leadSeconds = 0.0;
    lastArrival = -1.0;
    pendingBlockSeconds = 0.0;
    blocksSincePrepare = 0;
}

bool HostPace::blockArrives (int numSamples, double nowSeconds) noexcept
{
    if (rate <= 0.0)
        return false;

    if (lastArrival >= 0.0)
        leadSeconds = std::max (-debtSeconds, leadSeconds + pendingBlockSeconds - drainRate * (nowSeconds - lastArrival));

    leadSeconds = std::min (leadSeconds, capSeconds);
    lastArrival = nowSeconds;
    blocksSincePrepare = std::min (blocksSincePrepare + 1, 3);
    pendingBlockSeconds = numSamples / rate;
    return leadSeconds > limitSeconds;
}

void HostPace::blockWaited (double seconds) noexcept
{
    if (lastArrival >= 0.0)
        lastArrival += seconds;
}
