// Draws the editor's four images (the head seen from above and from behind, the source sphere
// and the logo) and writes them as RGBA PNG files into the folder given on the command line.
// The PNGs are kept in editor/images/ and embedded in the plug-in; run this (target
// zentrova_editor_images) only to change the artwork.

#include <juce_graphics/juce_graphics.h>

namespace
{
    const juce::Colour skin { 0xffd9a98a };
    const juce::Colour skinShade { 0xff9c6b52 };
    const juce::Colour hair { 0xff3b2a22 };
    const juce::Colour hairLight { 0xff6a4d3c };
    const juce::Colour outline { 0xff1a1210 };

    /** A radial fill from a light point towards the shaded rim of an ellipse. */
    juce::ColourGradient shading (juce::Rectangle<float> box, juce::Colour light, juce::Colour dark,
                                  float lightX, float lightY)
    {
        const juce::Point<float> centre { box.getX() + box.getWidth() * lightX, box.getY() + box.getHeight() * lightY };
        return juce::ColourGradient (light, centre, dark, box.getBottomRight(), true);
    }

    juce::Image headFromAbove()
    {
        juce::Image image (juce::Image::ARGB, 181, 181, true);
        juce::Graphics g (image);

        // Facing the top edge: the nose points up, the ears stick out left and right.
        const juce::Rectangle<float> head { 38.0f, 24.0f, 105.0f, 130.0f };

        for (auto side : { -1.0f, 1.0f })
        {
            const juce::Rectangle<float> ear { 90.5f + side * 56.0f - 9.0f, 70.0f, 18.0f, 34.0f };
            g.setGradientFill (shading (ear, skin, skinShade, 0.5f, 0.4f));
            g.fillEllipse (ear);
            g.setColour (outline);
            g.drawEllipse (ear, 1.5f);
        }

        // The nose, half under the head's outline.
        const juce::Rectangle<float> nose { 81.5f, 14.0f, 18.0f, 22.0f };
        g.setGradientFill (shading (nose, skin, skinShade, 0.5f, 0.3f));
        g.fillEllipse (nose);
        g.setColour (outline);
        g.drawEllipse (nose, 1.5f);

        g.setGradientFill (shading (head, skin, skinShade, 0.5f, 0.3f));
        g.fillEllipse (head);

        // Hair covers the back two thirds of the crown.
        juce::Path crown;
        crown.addEllipse (head.reduced (4.0f).withTrimmedTop (28.0f));
        g.setGradientFill (shading (head, hairLight, hair, 0.45f, 0.55f));
        g.fillPath (crown);

        g.setColour (outline);
        g.drawEllipse (head, 2.0f);
        return image;
    }

    juce::Image headFromBehind()
    {
        juce::Image image (juce::Image::ARGB, 194, 194, true);
        juce::Graphics g (image);

        // Shoulders and neck, then the ears and the back of the head over them.
        juce::Path shoulders;
        shoulders.startNewSubPath (20.0f, 194.0f);
        shoulders.cubicTo (22.0f, 160.0f, 60.0f, 150.0f, 80.0f, 146.0f);
        shoulders.lineTo (114.0f, 146.0f);
        shoulders.cubicTo (134.0f, 150.0f, 172.0f, 160.0f, 174.0f, 194.0f);
        shoulders.closeSubPath();
        g.setGradientFill (shading ({ 20.0f, 140.0f, 154.0f, 54.0f }, juce::Colour (0xff5b6770), juce::Colour (0xff2c3338), 0.5f, 0.2f));
        g.fillPath (shoulders);

        const juce::Rectangle<float> neck { 78.0f, 120.0f, 38.0f, 40.0f };
        g.setGradientFill (shading (neck, skin, skinShade, 0.5f, 0.2f));
        g.fillRoundedRectangle (neck, 10.0f);

        const juce::Rectangle<float> head { 45.0f, 14.0f, 104.0f, 124.0f };

        for (auto side : { -1.0f, 1.0f })
        {
            const juce::Rectangle<float> ear { 97.0f + side * 53.0f - 9.0f, 64.0f, 18.0f, 36.0f };
            g.setGradientFill (shading (ear, skin, skinShade, 0.5f, 0.4f));
            g.fillEllipse (ear);
            g.setColour (outline);
            g.drawEllipse (ear, 1.5f);
        }

        g.setGradientFill (shading (head, hairLight, hair, 0.4f, 0.3f));
        g.fillEllipse (head);

        // A few strands so that the back of the head reads as hair, not as a ball.
        g.setColour (hair.darker (0.6f));
        for (int i = -2; i <= 2; ++i)
        {
            juce::Path strand;
            strand.startNewSubPath (97.0f + (float) i * 6.0f, 22.0f);
            strand.quadraticTo (97.0f + (float) i * 22.0f, 70.0f, 97.0f + (float) i * 16.0f, 128.0f);
            g.strokePath (strand, juce::PathStrokeType (1.2f));
        }

        g.setColour (outline);
        g.drawEllipse (head, 2.0f);
        return image;
    }

    juce::Image sourceSphere()
    {
        juce::Image image (juce::Image::ARGB, 189, 185, true);
        juce::Graphics g (image);

        // A soft shadow below and to the right, then the sphere lit from the upper left.
        const juce::Rectangle<float> sphere { 6.0f, 4.0f, 174.0f, 174.0f };
        g.setColour (juce::Colours::black.withAlpha (0.25f));
        g.fillEllipse (sphere.translated (5.0f, 5.0f).withTrimmedRight (2.0f).withTrimmedBottom (2.0f));

        juce::ColourGradient fill (juce::Colour (0xffeeeeee), sphere.getX() + 0.35f * sphere.getWidth(),
                                   sphere.getY() + 0.3f * sphere.getHeight(), juce::Colour (0xff3a3a3a),
                                   sphere.getRight(), sphere.getBottom(), true);
        fill.addColour (0.45, juce::Colour (0xff9a9a9a));
        g.setGradientFill (fill);
        g.fillEllipse (sphere);

        const juce::Rectangle<float> highlight { 48.0f, 36.0f, 40.0f, 28.0f };
        g.setGradientFill (juce::ColourGradient (juce::Colours::white.withAlpha (0.8f), highlight.getCentre(),
                                                 juce::Colours::white.withAlpha (0.0f), highlight.getTopRight(), true));
        g.fillEllipse (highlight);
        return image;
    }

    juce::Image logo()
    {
        juce::Image image (juce::Image::ARGB, 135, 168, true);
        juce::Graphics g (image);
        const juce::Colour ink { 0xfff5f5f5 };

        // A listener's head in a circle, with sound arriving from the left and fading to the right.
        const juce::Point<float> centre { 67.5f, 62.0f };
        g.setColour (ink);
        g.fillEllipse (juce::Rectangle<float> (26.0f, 34.0f).withCentre (centre));

        for (int ring = 1; ring <= 3; ++ring)
        {
            const auto radius = 20.0f + 13.0f * (float) ring;
            juce::Path left, right;
            left.addCentredArc (centre.x, centre.y, radius, radius, 0.0f, juce::MathConstants<float>::pi * 1.22f,
                                juce::MathConstants<float>::pi * 1.78f, true);
            right.addCentredArc (centre.x, centre.y, radius, radius, 0.0f, juce::MathConstants<float>::pi * 0.22f,
                                 juce::MathConstants<float>::pi * 0.78f, true);
            g.setColour (ink);
            g.strokePath (left, juce::PathStrokeType (5.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
            g.setColour (ink.withAlpha (0.85f - 0.25f * (float) ring));
            g.strokePath (right, juce::PathStrokeType (5.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
        }

        // A bold Z underneath, the product's initial, drawn as one stroke.
        juce::Path z;
        z.startNewSubPath (37.0f, 122.0f);
        z.lineTo (98.0f, 122.0f);
        z.lineTo (37.0f, 158.0f);
        z.lineTo (98.0f, 158.0f);
        g.setColour (ink);
        g.strokePath (z, juce::PathStrokeType (9.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::square));
        return image;
    }

    bool writePng (const juce::Image& image, const juce::File& file)
    {
        file.deleteFile();
        juce::FileOutputStream out (file);
        juce::PNGImageFormat png;
        return out.openedOk() && png.writeImageToStream (image, out);
    }
}

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: %s <output folder>\n", argv[0]);
        return 2;
    }

    const juce::File folder (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    folder.createDirectory();

    const std::pair<const char*, juce::Image> images[] = {
        { "she_top.png", headFromAbove() },
        { "she_back.png", headFromBehind() },
        { "source_icon.png", sourceSphere() },
        { "logo.png", logo() },
    };

    for (const auto& [name, image] : images)
    {
        if (! writePng (image, folder.getChildFile (name)))
        {
            std::fprintf (stderr, "cannot write %s\n", folder.getChildFile (name).getFullPathName().toRawUTF8());
            return 1;
        }
    }

    return 0;
}
