/*
 * Tests the editor's main display through EditorFixture. showSource sets the view (0 from above, 1
 * from behind), azimuth, elevation, distance in metres and zoom, which defaults to 10. The
 * geometry tests read back the head image bounds, source icon placement and ring radii. The press,
 * drag and wheel tests send events built by pressAt and wheelNotch, then check that the displayed
 * position, the processor's parameters and the editor's sliders agree. The figures imply a
 * half-size of 143.5 pixels and 0.34 x zoom half-sizes per metre.
 */
#include "EditorFixture.h"
#include "MouseEvents.h"

#include <cmath>

namespace
{
    // Multiplies radians into degrees.
    constexpr double degrees = 180.0 / 3.14159265358979323846;

    /** Degrees between two azimuths, the short way round. */
    double angularGap (double a, double b)
    {
        // std::remainder gives a result in [-180, 180], so its absolute value is the shorter gap.
        // For example, 179 and -179 give remainder(358, 360) = -2, a gap of 2.
        return std::abs (std::remainder (a - b, 360.0));
    }
}

using MainDisplayGeometry = EditorFixture;

TEST_F (MainDisplayGeometry, HeadImagesAtZoomTenAreCentredAndTheRearOneSitsLower)
{
    showSource (0, 0.0f, 0.0f, 1.0f);
    const auto top = display->getHeadImageBounds();
    EXPECT_EQ (top.getWidth(), 150);
    EXPECT_EQ (top.getHeight(), 150);
    // With a half-size of 143.5 the centre falls between pixels, hence the half-pixel tolerance.
    EXPECT_NEAR (top.toDouble().getCentreX(), display->getWidth() * 0.5, 0.5);
    EXPECT_NEAR (top.toDouble().getCentreY(), display->getHeight() * 0.5, 0.5);

    // The rear image takes the top image's size, not its own.
    showSource (1, 0.0f, 0.0f, 1.0f);
    const auto rear = display->getHeadImageBounds();
    // At zoom 10 the rear image sits 20 pixels lower; at zoom 5 below the offset is 10, so the
    // offset scales with the zoom.
    EXPECT_EQ (rear, top.translated (0, 20));
}

TEST_F (MainDisplayGeometry, HeadImagesScaleWithTheZoom)
{
    showSource (0, 0.0f, 0.0f, 1.0f, 5.0f);
    EXPECT_EQ (display->getHeadImageBounds().getWidth(), 75);  // 181 x 0.4145, truncated
    showSource (1, 0.0f, 0.0f, 1.0f, 5.0f);
    EXPECT_EQ (display->getHeadImageBounds().getWidth(), 75);
    EXPECT_EQ (display->getHeadImageBounds().getCentreY() - display->getHeight() / 2, 10);
}

TEST_F (MainDisplayGeometry, ASourceAheadAtTheDefaultDistanceIsCutByTheTopEdge)
{
    // 0.3 m at zoom 10: 0.3 x 0.34 x 10 = 1.02 half-widths above the centre.
    showSource (0, 0.0f, 0.0f, 0.3f);
    const auto icon = display->getSourceIconPlacement();
    const double halfHeight = display->getHeight() * 0.5;
    EXPECT_NEAR (icon.centre.x, display->getWidth() * 0.5, 1e-3);
    EXPECT_NEAR (halfHeight - icon.centre.y, 1.02 * halfHeight, 0.01);
    EXPECT_NEAR (halfHeight - icon.centre.y, 146.4, 0.1);
    // The icon's top edge is negative, so part of the icon lies above the component.
    EXPECT_LT (icon.bounds.getY(), 0);
}

TEST_F (MainDisplayGeometry, SourceToTheRightAndOverhead)
{
    showSource (0, 90.0f, 0.0f, 1.0f, 1.0f);
    auto icon = display->getSourceIconPlacement();
    // At zoom 1, one metre to the right moves 0.34 half-widths: 143.5 x 1.34 = 192.29.
    EXPECT_NEAR (icon.centre.x, 143.5 * (1.0 + 0.34), 1e-3);
    EXPECT_NEAR (icon.centre.y, 143.5, 1e-3);

    // From behind, a source at 90 degrees of elevation is straight up.
    showSource (1, 180.0f, 90.0f, 2.0f, 1.0f);
    icon = display->getSourceIconPlacement();
    EXPECT_NEAR (icon.centre.x, 143.5, 1e-3);
    // 2 m straight up at zoom 1 lies 0.68 half-heights above the centre: 143.5 x 0.32 = 45.92.
    EXPECT_NEAR (icon.centre.y, 143.5 * (1.0 - 2.0 * 0.34), 1e-3);
}

TEST_F (MainDisplayGeometry, HiddenSourcesAreDrawnFainterAndNearerOnesLarger)
{
    // This is 0.6f widened to double, so the expected values repeat the display's float
    // arithmetic.
    const double weight = 0.6000000238418579;

    // From behind, a source in front of the head is hidden by it.
    showSource (1, 0.0f, 0.0f, 1.0f);
    auto icon = display->getSourceIconPlacement();
    EXPECT_FLOAT_EQ (icon.opacity, 0.8f);
    // Hidden at zoom 10: 0.3 + 0.45 x 0.6 = 0.57. Visible: 0.3 + 0.95 x 0.6 = 0.87.
    EXPECT_FLOAT_EQ (icon.sizeFactor, (float) (0.3 + 0.45 * weight * 10.0 * 0.1));

    showSource (1, 180.0f, 0.0f, 1.0f);
    icon = display->getSourceIconPlacement();
    EXPECT_FLOAT_EQ (icon.opacity, 1.0f);
    EXPECT_FLOAT_EQ (icon.sizeFactor, (float) (0.3 + 0.95 * weight * 10.0 * 0.1));

    // From above, a source below the ears is hidden; one above them is nearer the viewer.
    showSource (0, 0.0f, -30.0f, 1.0f);
    EXPECT_FLOAT_EQ (display->getSourceIconPlacement().opacity, 0.8f);
    showSource (0, 0.0f, 90.0f, 1.0f, 5.0f);
    icon = display->getSourceIconPlacement();
    EXPECT_FLOAT_EQ (icon.opacity, 1.0f);
    // At zoom 5: 0.3 + 0.95 x 0.6 x 0.5 = 0.585, so the width below is about 0.585 x 56.7 = 33.2
    // pixels.
    EXPECT_FLOAT_EQ (icon.sizeFactor, (float) (0.3 + 0.95 * weight * 5.0 * 0.1));
    EXPECT_NEAR (icon.bounds.getWidth(), icon.sizeFactor * 189 * 0.3, 1.0);
}

TEST_F (MainDisplayGeometry, LimitCirclesFollowTheZoom)
{
    showSource (0, 0.0f, 0.0f, 1.0f, 10.0f);
    // 0.1 x 3.4 x 143.5 = 48.79 pixels; at zoom 0.5 below, 10 x 0.17 x 143.5 = 243.95.
    EXPECT_NEAR (display->ringRadiusForDistance (0.1f), 0.1 * 3.4 * 143.5, 1e-3);
    showSource (0, 0.0f, 0.0f, 1.0f, 0.5f);
    EXPECT_NEAR (display->ringRadiusForDistance (10.0f), 10.0 * 0.17 * 143.5, 1e-2);
}

//==============================================================================
struct PressCase
{
    // Used as the suffix of each instantiated test's name.
    const char* name;
    int view;
    int x, y;
    double azimuth, elevation;  // degrees, as the parameters receive them
    float zoom = 10.0f;
};

class MainDisplayPress : public EditorFixture, public ::testing::WithParamInterface<PressCase>
{
};

TEST_P (MainDisplayPress, PlacesTheSourceWhereTheMouseIs)
{
    const auto& c = GetParam();
    showSource (c.view, 0.0f, 0.0f, 1.0f, c.zoom);
    display->mouseDown (pressAt (*display, c.x, c.y));

    const auto shown = display->getDisplayedPosition();
    // The azimuth is compared the short way round, so -180 and 180 count as equal.
    EXPECT_LT (angularGap (shown.azimuth * degrees, c.azimuth), 1.0);
    EXPECT_NEAR (shown.elevation * degrees, c.elevation, 1.0);

    // The parameters and the editor's sliders receive the same position.
    EXPECT_LT (angularGap (processor->getAzimuthParam()->getPlainValue(), c.azimuth), 1.0);
    EXPECT_NEAR (processor->getElevationParam()->getPlainValue(), c.elevation, 1.0);
    // The distance parameter must hold exactly the float of the displayed distance.
    EXPECT_FLOAT_EQ (processor->getDistanceParam()->getPlainValue(), (float) shown.distance);
    EXPECT_NEAR (editor->azimuthSlider.getValue(), shown.azimuth * degrees, 0.051);
    EXPECT_NEAR (editor->distanceSlider.getValue(), shown.distance, 0.0006);
}

// 49 pixels is about 143.5 x 0.34 = 48.8, that is 1 m at zoom 1. With 1 m ahead kept, 1 m up gives
// atan2(1, 1) = 45 degrees of elevation and 1 m right gives 45 degrees of azimuth.
INSTANTIATE_TEST_SUITE_P (Views,
                          MainDisplayPress,
                          ::testing::Values (PressCase { "TopAbove", 0, 143, 20, 0.0, 0.0 },
                                             PressCase { "TopBelow", 0, 143, 270, 180.0, 0.0 },
                                             PressCase { "TopRight", 0, 270, 143, 90.0, 0.0 },
                                             PressCase { "TopLeft", 0, 20, 143, -90.0, 0.0 },
                                             // From behind, the front-back coordinate (1 m ahead) is kept;
                                             // at zoom 1, 49 pixels are 1 m.
                                             PressCase { "RearAboveTheHead", 1, 143, 143 - 49, 0.0, 45.0, 1.0f },
                                             PressCase { "RearRight", 1, 143 + 49, 143, 45.0, 0.0, 1.0f }),
                          [] (const auto& testCase) { return std::string (testCase.param.name); });

TEST_F (MainDisplayGeometry, TopViewDragKeepsTheHeightInMetres)
{
    // 1 m away at 30 degrees up: 0.5 m above the ears.
    showSource (0, 0.0f, 30.0f, 1.0f);
    // At zoom 10, 20 pixels are 20 / 487.9 = 0.041 m ahead. With the height kept at sin 30 x 1 =
    // 0.5 m, the elevation becomes atan2(0.5, 0.041), about 85 degrees.
    display->mouseDrag (pressAt (*display, 143, 143 - 20));

    const auto shown = display->getDisplayedPosition();
    const double height = std::sin (shown.elevation) * shown.distance;
    EXPECT_NEAR (height, 0.5, 1e-3);
    EXPECT_GT (shown.elevation * degrees, 70.0);
}

TEST_F (MainDisplayGeometry, APressOnTheHeadSetsTheSmallestDistanceAndFollowsTheAngle)
{
    showSource (0, 0.0f, 0.0f, 1.0f);
    display->mouseDown (pressAt (*display, 153, 143));  // 0.0195 m right, 0.001 m ahead

    const auto shown = display->getDisplayedPosition();
    // The pressed point lies only about 0.0195 m from the centre, so the distance is raised to
    // 0.1. The azimuth comes from the pixel offsets 9.5 right and 0.5 up.
    EXPECT_FLOAT_EQ ((float) shown.distance, 0.1f);
    EXPECT_NEAR (shown.azimuth * degrees, std::atan2 (9.5, 0.5) * degrees, 0.01);
    EXPECT_FLOAT_EQ (processor->getDistanceParam()->getPlainValue(), 0.1f);
}

TEST_F (MainDisplayGeometry, ADragPastTheParameterRangeStopsAtItsMaximum)
{
    // At zoom 0.3 the view's corner lies about 14 m away.
    showSource (0, 0.0f, 0.0f, 1.0f, 0.3f);
    // At zoom 0.3, the corner is 143.5 / (0.34 x 0.3 x 143.5), about 9.8 m, along each axis. That
    // is about 13.9 m diagonally, so the distance is clamped and the azimuth points at -45
    // degrees.
    display->mouseDrag (pressAt (*display, 0, 0));

    const auto shown = display->getDisplayedPosition();
    EXPECT_DOUBLE_EQ (shown.distance, processor->getDistanceParam()->getMaximum());
    EXPECT_FLOAT_EQ (processor->getDistanceParam()->getPlainValue(), processor->getDistanceParam()->getMaximum());
    EXPECT_NEAR (shown.azimuth * degrees, -45.0, 0.5);
}

TEST_F (MainDisplayGeometry, APressAtTheExactCentreKeepsTheDirection)
{
    // An even width has a pixel at the exact centre; the kept height is 0 at elevation 0.
    display->setSize (288, 288);
    showSource (0, 60.0f, 0.0f, 2.0f);
    // The press has a zero offset from the centre, so no direction can be derived from it. The
    // azimuth must stay at 60, the distance drops to 0.1 and the elevation must not become NaN.
    display->mouseDown (pressAt (*display, 144, 144));

    const auto shown = display->getDisplayedPosition();
    EXPECT_NEAR (shown.azimuth * degrees, 60.0, 1e-4);
    EXPECT_NEAR (shown.elevation, 0.0, 1e-9);
    EXPECT_FLOAT_EQ ((float) shown.distance, 0.1f);
    EXPECT_NEAR (processor->getAzimuthParam()->getPlainValue(), 60.0f, 1e-4);
    EXPECT_FALSE (std::isnan (processor->getElevationParam()->getPlainValue()));
}

//==============================================================================
TEST_F (MainDisplayGeometry, WheelInTheTopViewStopsExactlyAtThePoles)
{
    showSource (0, 0.0f, 88.0f, 1.0f);
    // In the top view one 0.1 notch adds 5 degrees of elevation, so 88 + 5 is clamped to exactly
    // pi/2 computed in float.
    display->mouseWheelMove (pressAt (*display, 143, 143), wheelNotch (0.1f));
    EXPECT_EQ (display->getDisplayedPosition().elevation, (double) (juce::MathConstants<float>::pi * 0.5f));
    EXPECT_FLOAT_EQ (processor->getElevationParam()->getPlainValue(), 90.0f);
    EXPECT_FLOAT_EQ (processor->getAzimuthParam()->getPlainValue(), 0.0f) << "the wheel leaves the other angle";

    showSource (0, 0.0f, -88.0f, 1.0f);
    display->mouseWheelMove (pressAt (*display, 143, 143), wheelNotch (-0.1f));
    EXPECT_EQ (display->getDisplayedPosition().elevation, (double) (-juce::MathConstants<float>::pi * 0.5f));
    EXPECT_FLOAT_EQ (processor->getElevationParam()->getPlainValue(), -90.0f);

    showSource (0, 0.0f, 10.0f, 1.0f);
    display->mouseWheelMove (pressAt (*display, 143, 143), wheelNotch (-0.1f));
    // A -0.1 notch from 10 degrees gives 5.
    EXPECT_NEAR (processor->getElevationParam()->getPlainValue(), 5.0f, 1e-4);
}

TEST_F (MainDisplayGeometry, WheelInTheRearViewWrapsTheAzimuth)
{
    showSource (1, 178.0f, 20.0f, 1.0f);
    // In the rear view the wheel moves the azimuth instead: 178 + 5 = 183 wraps to -177, and the
    // elevation is left unchanged.
    display->mouseWheelMove (pressAt (*display, 143, 143), wheelNotch (0.1f));
    EXPECT_NEAR (processor->getAzimuthParam()->getPlainValue(), -177.0f, 1e-3);
    EXPECT_NEAR (processor->getElevationParam()->getPlainValue(), 20.0f, 1e-4);
    EXPECT_NEAR (editor->azimuthSlider.getValue(), -177.0, 0.051);

    showSource (1, -178.0f, 0.0f, 1.0f);
    display->mouseWheelMove (pressAt (*display, 143, 143), wheelNotch (-0.1f));
    // -178 - 5 = -183 wraps to 177.
    EXPECT_NEAR (processor->getAzimuthParam()->getPlainValue(), 177.0f, 1e-3);
}
