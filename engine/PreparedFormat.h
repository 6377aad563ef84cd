#pragma once

/** The sample rate and block size of an engine object's last prepare; a rate of 0 means it
    has not been prepared. Not thread-safe: its owner serialises the updating threads. */
struct PreparedFormat
{
    double sampleRate = 0.0;
    int blockSize = 0;

    /** Takes the new format; false when it is the one already held, so nothing needs redoing. */
    bool changeTo (double newSampleRate, int newBlockSize) noexcept
    {
        if (newSampleRate == sampleRate && newBlockSize == blockSize)
            return false;

        sampleRate = newSampleRate;
        blockSize = newBlockSize;
        return true;
    }

    bool isPrepared() const noexcept { return sampleRate != 0.0; }
};
