/*
 * Builds the help window's text from fixed tables: a banner, an introductory paragraph, one entry
 * per processing module, one entry per editor control, an acknowledgement paragraph and a version
 * line. createInfoText() walks the tables in that fixed order and appends each piece as one
 * element of a string array, then joins the array once at the end. It keeps no state between
 * calls, so each call rebuilds the same text from the same constants.
 */
#include "InfoDocumentWindow.h"

// The help window's text. Each paragraph is one line, wrapped by the text editor; the lines
// are joined with CR LF and the last one has no line end.

namespace
{
    // A heading line and its paragraph. Both point at string literals with static storage, so the
    // tables own no memory and need no cleanup.
    struct Entry
    {
        const char* title;
        const char* body;
    };

    // One paragraph with no line ends of its own, so it becomes a single line of the joined text.
    const char* const introduction =
        "Zentrova is part of an ongoing research effort into what binaural rendering can achieve, "
        "both perceptually and technically. Zentrova is an audio plug-in for binaural spatialisation "
        "that gathers the results of almost two decades of research on spatial hearing. It was made "
        "to support research and, at the same time, to bring that research to audio engineers in the "
        "DAW environments they already work in. Zentrova offers a morphological ITD model that can be "
        "personalised to the listener's head, near-field ILD corrections and HRTF selection with "
        "acoustic parallax, a localisation enhancer, an externalisation booster and support for HRIR "
        "sets stored as SOFA files. Use Zentrova on any mono or stereo track to place it around a "
        "listener on headphones.";

    // Printed in array order, each entry as title, body and an empty line. The range-for loops
    // take the array's size from its type, so adding an entry needs no separate count.
    const Entry modules[] = {
        { "HRIR/HRTF Personalization:",
          "The rendering can be tailored to a listener: choose the HRTF (SOFA) file that best fits "
          "the listener\xe2\x80\x99s ears, and set the head size so that the lateral cues (the interaural "
          "time differences) match the listener\xe2\x80\x99s own head." },
        { "Near-Field Enhancements:",
          "Two enhancements strengthen the sense of distance for sources close to the head. Parallax "
          "correction chooses the HRIRs by the direction from which each ear sees the source, instead "
          "of the direction seen from the centre of the head. ILD correction changes the left and right "
          "levels as a function of frequency to reproduce the shadow that the head casts for near "
          "sources; it acts mainly on the far ear, so the near ear keeps its level." },
        { "Externalization Booster:",
          "Over headphones, sounds are easily heard very close to or even inside the head, which does "
          "not happen over studio monitors. This module adds the subtle acoustic cues of a reproduction "
          "system in an acoustically treated studio to improve externalisation. It is not a reverberation "
          "effect. Its GAIN, EQ and SPATIAL DETAIL settings adapt it to the soundscape at hand." },
        { "Stabilization Enhancer:",
          "Without head tracking, static sources are hard to localise, and in some regions the front "
          "and the back get confused. This module varies the rendered position very slightly over time, "
          "which gives the brain redundant localisation cues." },
    };

    // Printed in the order given here, under a heading that calls the list alphabetical, so where
    // a new entry goes decides where it appears.
    const Entry controls[] = {
        { "AMBI. CHANNELS:",
          "The number of Ambisonic channels used by the studio externalisation booster: OMNI uses the "
          "omnidirectional channel only; 2D adds the two horizontal first-order channels; 3D 1ST is full "
          "first order, adding the up/down channel; 3D 2ND is second order." },
        { "ATTEN. EXP.:",
          "The exponent of the distance attenuation model: gain = 1 / distance ^ exponent." },
        { "AZIMUTH:",
          "The source\xe2\x80\x99s azimuth in degrees." },
        { "BYPASS ALL:",
          "Bypasses every effect: the output is the untouched input." },
        { "BYPASS DIST ATTENUATION:",
          "Switches the distance attenuation model off (gain = 1 / distance ^ exponent)." },
        { "BYPASS HRIR:",
          "Bypasses the HRIR filtering." },
        { "BYPASS ILD:",
          "Switches the near-field interaural level difference model off." },
        { "BYPASS ITD:",
          "Bypasses the interaural time difference applied to the left and right channels." },
        { "BYPASS STUDIO:",
          "Switches the studio externalisation booster off." },
        { "CLIP:",
          "Turns red when the output buffer was clipped, that is when a sample outside -1..1 was set to "
          "+1 or -1. Click the indicator to reset it." },
        { "CUSTOM ITD:",
          "Replaces the ITD contained in the HRIRs by the custom ITD model, which is based on the head "
          "circumference." },
        { "DISTANCE:",
          "The source\xe2\x80\x99s distance in metres." },
        { "ELEVATION:",
          "The source\xe2\x80\x99s elevation in degrees: 0 is straight ahead, positive angles point upwards." },
        { "ENABLE PARALLAX:",
          "Acoustic parallax: the HRIRs are chosen by the direction from which each ear sees the source, "
          "instead of the direction seen from the centre of the head." },
        { "EQ L/M/H:",
          "The three knobs set the low, mid and high gains of the equaliser applied to the studio "
          "externalisation booster." },
        { "GAIN:",
          "The general gain of the plug-in." },
        { "GAIN STUDIO:",
          "The gain of the studio externalisation booster, separate from the direct binaural rendering." },
        { "HEAD CIRCUM.:",
          "The head circumference in millimetres used by the custom ITD model while CUSTOM ITD is on." },
        { "INPUT CHANNEL MAPPING:",
          "How a stereo input is used: its left channel, its right channel, or a downmix of both." },
        { "IR XFADE DUR.:",
          "The duration in seconds of the cross-fade between impulse responses when the source moves, "
          "for every filter (HRIR and studio). Low values such as 0.05 react fast; high values such as "
          "0.4 give cross-fades free of zipper noise." },
        { "MICRO OSCILLATIONS:",
          "Switches the stabilisation enhancer on: small oscillations of the source position." },
        { "MIN / MAX ATTEN. DIST.:",
          "The lower and upper bounds of the distance attenuation model: the distance in the gain formula "
          "is the real distance clamped between the two." },
        { "SELECTED HRIR:",
          "The HRIR set in use, chosen from the available files." },
        { "STUDIO ONLY:",
          "Mutes the direct binaural rendering and leaves only the studio externalisation booster, for "
          "testing." },
        { "NO INTERP.:",
          "Switches off the interpolation of HRIR, ITD and ILD for source positions that the loaded SOFA "
          "files do not measure. Otherwise such positions get a weighted sum of the filters of the nearest "
          "measured neighbours." },
        { "WET MIX:",
          "The percentage of the spatialised signal in the output: output = wet * spatialised input + "
          "(1 - wet) * raw input." },
    };

    // Like the introduction, one line that the text editor wraps.
    const char* const acknowledgements =
        "Zentrova grew out of years of listening experiments and model building on how people hear "
        "sound in space: the interaural cues of the head, the shadow it casts for nearby sources, and "
        "what makes a sound over headphones seem to come from outside the head. We thank the listeners "
        "who took part in those experiments and the colleagues whose measurements, models and SOFA data "
        "made this work possible.";
}

// Uses only the file's constants and the version macro, so the header can mark it callable from
// any thread and without a window.
juce::String InfoDocumentWindow::createInfoText()
{
    juce::StringArray lines;
    // The texts contain escaped multi-byte UTF-8 sequences, so every piece goes through fromUTF8
    // rather than a plain char pointer conversion.
    const auto add = [&lines] (const char* utf8) { lines.add (juce::String::fromUTF8 (utf8)); };

    add ("==========");
    add ("= ZENTROVA  =");
    add ("==========");
    // Empty elements become empty lines once joined: the introduction followed by the two empty
    // strings at 168 and 169 gives three CR LF in a row, which shows as two blank lines before the
    // first heading.
    add ("");
    add (introduction);
    add ("");
    add ("");

    // The rules under the headings are not cut to the headings' lengths.
    add ("MODULES DESCRIPTION");
    add ("--------------------");
    add ("");
    // With the four entries here, this loop adds twelve lines: title, body and empty line for
    // each.
    for (const auto& module : modules)
    {
        add (module.title);
        add (module.body);
        add ("");
    }
    // The loop's last empty line plus this one leave two blank lines before the next heading, the
    // same gap as after the introduction.
    add ("");

    add ("CONTROL PARAMETER DESCRIPTIONS (alphabetical order)");
    add ("------------------------------------------------");
    add ("");
    add ("Note: use alt + click or double click to reset parameter values on GUI elements.");
    add ("");
    // The 26 control entries add 78 lines, three per entry, in the same title, body, empty pattern
    // as the modules.
    for (const auto& control : controls)
    {
        add (control.title);
        add (control.body);
        add ("");
    }
    // Restores the two-blank-line gap before the acknowledgements heading.
    add ("");

    add ("ACKNOWLEDGEMENTS");
    add ("-------------------");
    add ("");
    add (acknowledgements);
    add ("");
    // The version comes from the plug-in build's JucePlugin_VersionString macro. This must stay
    // the last element, because nothing after it adds the final line end.
    lines.add ("Zentrova VST v" + juce::String (JucePlugin_VersionString));

    // joinIntoString puts the separator only between elements, so {"a", "b"} becomes "a\r\nb".
    // That is why the text has no line end after its version line.
    return lines.joinIntoString ("\r\n");
}
