/*
 * Creates every parameter, points the matching member at it and passes it to addParameter, which
 * gives the processor ownership and fixes each parameter's host index by call order. The handlers
 * find a parameter by comparing pointers with these members, and the saved state finds it by its
 * ID string.
 */
#include "PluginProcessor.h"

#include "engine/ResourceFiles.h"

// The host index of every parameter is its place in this function. Saved states and host
// automation refer to the IDs: never rename or reorder them.
void PluginProcessor::registerParameters()
{
    // Each helper writes the new object into the member passed by reference before adding it, so
    // the member and the processor's list refer to the same parameter.
    auto addSwitch = [this] (SwitchParameter*& handle, const char* id, const char* name)
    {
        handle = new SwitchParameter (id, name, *this);
        addParameter (handle);
    };

    // Minimum, maximum and default are plain integer values, not normalised ones.
    auto addInt = [this] (CustomAudioParamInt*& handle, const char* id, const char* name, int min, int max, int def)
    {
        handle = new CustomAudioParamInt (id, name, min, max, def, *this);
        addParameter (handle);
    };

    // The label is the unit text shown with the value; minimum, maximum and default are plain
    // values in that unit.
    auto addFloat = [this] (AudioParameterFloat2*& handle, const char* id, const char* name, const juce::String& label,
                            float min, float max, float def)
    {
        handle = new AudioParameterFloat2 (id, name, label, min, max, def, *this);
        addParameter (handle);
    };

    addSwitch (bypass,               "B0",  "Bypass");
    addSwitch (bypassIld,            "B1",  "Bypass ILD");
    addSwitch (bypassItd,            "B2",  "Bypass ITD");
    addSwitch (bypassDistGain,       "B3",  "Bypass DistGain");
    addSwitch (bypassHrir,           "B4",  "Bypass HRIR");
    addSwitch (bypassParallax,       "B5",  "Bypass Parallax");
    addSwitch (bypassReverb,         "B6",  "Bypass Reverb");
    addSwitch (reverbOnly,           "B7",  "Reverb Only");
    addSwitch (itdIndividualization, "B8",  "ITD Individualization");
    addSwitch (microOscillationsOn,  "B9",  "Micro Oscillations");
    addSwitch (bypassInterpolation,  "B10", "Bypass Interpolation");
    addSwitch (bypassDoppler,        "B11", "Bypass Doppler");
    addSwitch (bypassAirAbsorption,  "B12", "Bypass Air Absorption");

    // Counted once, at registration: files added or removed later do not change the range of "HRTF
    // ID" or "Room ID".
    const auto numHrtfFiles = getHrtfFileList().size();
    const auto numRoomFiles = getRoomFileList().size();

    // The range 0 to 3 matches the clamp the handlers apply before indexing
    // ambisonicChannelsForOrder.
    addInt (reverbOrder,    "I0", "Reverb Order", 0, 3, 1);
    addInt (viewId,         "I1", "View ID", 0, 1, 0);
    // One-based: value 1 selects the first file of the list, so the room default of 2 selects the
    // second.
    addInt (hrtfId,         "I2", "HRTF ID", 1, numHrtfFiles, 1);
    addInt (roomId,         "I3", "Room ID", 1, numRoomFiles, 2);
    addInt (channelMapping, "I4", "Channel Mapping Configuration", 1, 3, 3);

    // The ID strings are only keys in the saved state; the host order comes from the order of the
    // calls, not from the ID text.
    addFloat (wet,                 "F2",  "Wet", "%", 0.0f, 100.0f, 100.0f);
    addFloat (distGainExponent,    "F3",  "Dist Gain Exponent", "", 0.0f, 2.0f, 1.0f);
    addFloat (gain,                "F4",  "Gain", "dB", -40.0f, 15.0f, 0.0f);
    addFloat (reverbGain,          "F5",  "Reverb Gain", "dB", -40.0f, 15.0f, 0.0f);
    addFloat (reverbGainLow,       "F51", "Reverb Gain Low", "dB", -40.0f, 15.0f, 0.0f);
    addFloat (reverbGainMed,       "F52", "Reverb Gain Med", "dB", -40.0f, 15.0f, 0.0f);
    addFloat (reverbGainHigh,      "F53", "Reverb Gain High", "dB", -40.0f, 15.0f, 0.0f);
    addFloat (headCircum,          "F6",  "Head Circum", "mm", 200.0f, 800.0f, 575.0f);
    // The label is given as UTF-8 bytes through CharPointer_UTF8, so it reads the same whatever
    // the source file's encoding.
    addFloat (elevation,           "F7",  "Elevation", juce::CharPointer_UTF8 ("\xc2\xb0"), -90.0f, 90.0f, 0.0f);
    addFloat (azimuth,             "F8",  "Azimuth", juce::CharPointer_UTF8 ("\xc2\xb0"), -180.0f, 180.0f, 0.0f);
    // A minimum of 0.1 keeps the distance above zero.
    addFloat (distance,            "F9",  "Distance", "m", 0.1f, 10.0f, 0.3f);
    addFloat (zoom,                "F10", "Zoom", "", 0.3f, 10.0f, 10.0f);
    addFloat (minDistance,         "F11", "Min Distance Attenuation", "", 0.1f, 10.0f, 0.1f);
    addFloat (maxDistance,         "F12", "Max Distance Attenuation", "", 0.1f, 10.0f, 10.0f);
    // Seconds; the handler passes the same value to the renderer, the decoder and the room reverb.
    addFloat (irCrossfadeDuration, "F13", "Ir Crossfade Duration", "", 0.01f, 1.0f, 0.05f);
}
