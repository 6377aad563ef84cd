#include "MainDisplay.h"

#include "EditorImages.h"
#include "PluginEditor.h"
#include "core/PluginProcessor.h"

#include <cmath>

namespace
{
    // The view's angles come from single-precision pi, as the parameters store degrees in floats.
    constexpr float pi = juce::MathConstants<float>::pi;
    constexpr double halfPi = 1.5707963705062866;            // pi * 0.5 in single precision
    constexpr double twoPi = 6.2831854820251465;             // 2 pi in single precision
    constexpr double wheelStep = 0.0872664675116539;         // 5 degrees: 5 * pi / 180 in single precision
    constexpr float minimumDistance = 0.1f;                  // metres: a press on the head lands here
    constexpr double headImageScalePerZoom = 0.0829;         // zoom 10 draws the 181-pixel top view at 150
    constexpr double iconScale = 0.3;                        // the sphere at size factor 1, relative to its image
    constexpr double sizeFactorWeight = 0.6000000238418579;  // 0.6 in single precision
    constexpr float hiddenOpacity = 0.8f;                    // the sphere while the head hides it

    /** The box a picture of the given size takes inside target when centred, not resized. */
    juce::Rectangle<int> centredWithin (int imageWidth, int imageHeight, juce::Rectangle<int> target)
    {
        if (imageWidth <= 0 || imageHeight <= 0)
            return {};

        double x = 0.0, y = 0.0, w = imageWidth, h = imageHeight;
        juce::RectanglePlacement (juce::RectanglePlacement::centred | juce::RectanglePlacement::doNotResize)
            .applyTo (x, y, w, h, target.getX(), target.getY(), target.getWidth(), target.getHeight());
        return { juce::roundToInt (x), juce::roundToInt (y), juce::roundToInt (w), juce::roundToInt (h) };
    }
}

MainDisplay::MainDisplay (PluginEditor& owner) :
    ownerEditor (owner)
{
    // The framework's image cache keeps each decoded picture, keyed by its bytes.
    sourceIcon = juce::ImageCache::getFromMemory (EditorImages::source_icon_png, EditorImages::source_icon_pngSize);
    topImage = juce::ImageCache::getFromMemory (EditorImages::she_top_png, EditorImages::she_top_pngSize);
    rearImage = juce::ImageCache::getFromMemory (EditorImages::she_back_png, EditorImages::she_back_pngSize);
}

MainDisplay::~MainDisplay() = default;

PluginProcessor& MainDisplay::processor() const noexcept
{
    return ownerEditor.pluginProcessor;
}

juce::Slider* MainDisplay::findEditorSlider (const juce::String& sliderName) const
{
    // The editor's position sliders carry the names of their parameters' roles.
    for (auto* child : static_cast<juce::Component&> (ownerEditor).getChildren())
        if (auto* slider = dynamic_cast<juce::Slider*> (child); slider != nullptr && slider->getName() == sliderName)
            return slider;
    return nullptr;
}

//==============================================================================
void MainDisplay::updateFromProcessor()
{
    auto& p = processor();
    const auto position = p.getSourcePosition();
    sourceAzimuth = position.azimuth;
    sourceElevation = position.elevation;
    sourceDistance = position.distance;

    sourceX = std::sin (sourceAzimuth) * sourceDistance * std::cos (sourceElevation);
    sourceY = std::cos (sourceAzimuth) * sourceDistance * std::cos (sourceElevation);
    sourceZ = std::sin (sourceElevation) * sourceDistance;

    zoomLevel = p.getZoomParam()->getPlainValue();
    minDistance = p.getMinDistanceParam()->getPlainValue();
    maxDistance = p.getMaxDistanceParam()->getPlainValue();
    viewIndex = p.getViewIdParam()->getPlainValue();

    repaint();
}

SourcePosition MainDisplay::getDisplayedPosition() const noexcept
{
    return { sourceAzimuth, sourceElevation, sourceDistance };
}

//==============================================================================
void MainDisplay::mouseDown (const juce::MouseEvent& event)
{
    setPositionFromMouse (event);
}

void MainDisplay::mouseDrag (const juce::MouseEvent& event)
{
    setPositionFromMouse (event);
}

void MainDisplay::setPositionFromMouse (const juce::MouseEvent& event)
{
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();
    const float metresPerHalfWidth = 1.0f / (displayScale * zoomLevel);
    const auto mx = (float) event.getPosition().x;
    const auto my = (float) event.getPosition().y;

    const float nx = ((mx - w * 0.5f) * 2.0f / w) * metresPerHalfWidth;
    const float ny = -((my - h * 0.5f) * 2.0f / h) * metresPerHalfWidth;

    // The view's plane follows the mouse; the coordinate it does not show keeps its metres.
    sourceX = nx;
    if (viewIndex == 0)
        sourceY = ny;
    else
        sourceZ = ny;

    const double r = std::sqrt (sourceX * sourceX + sourceY * sourceY + sourceZ * sourceZ);

    // At the exact centre there is no direction to take: the source keeps the one it had.
    if (r > 0.0)
    {
        sourceAzimuth = std::atan2 (sourceX, sourceY);
        sourceElevation = std::asin (sourceZ / r);
    }

    // At low zoom the view's corners lie beyond the parameter's range: stop at its edge.
    const double largestDistance = juce::jmax ((double) minimumDistance, (double) processor().getDistanceParam()->getMaximum());
    sourceDistance = juce::jlimit ((double) minimumDistance, largestDistance, r);

    pushPositionToParameters();
    repaint();
}

void MainDisplay::mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails& wheel)
{
    const double step = wheel.deltaY > 0.0f ? wheelStep : (wheel.deltaY < 0.0f ? -wheelStep : 0.0);

    if (viewIndex == 0)
    {
        sourceElevation += step;
        if (std::abs (sourceElevation) > halfPi)
            sourceElevation = sourceElevation >= 0.0 ? pi * 0.5 : -pi * 0.5;
    }
    else
    {
        sourceAzimuth += step;
        if (sourceAzimuth > pi)
            sourceAzimuth -= twoPi;
        if (sourceAzimuth < -pi)
            sourceAzimuth += twoPi;
    }

    pushPositionToParameters();
    repaint();
}

void MainDisplay::pushPositionToParameters()
{
    auto& p = processor();
    const double azimuthDegrees = sourceAzimuth * 180.0 / pi;
    const double elevationDegrees = sourceElevation * 180.0 / pi;

    p.getAzimuthParam()->setPlainValue ((float) azimuthDegrees);
    p.getElevationParam()->setPlainValue ((float) elevationDegrees);
    p.getDistanceParam()->setPlainValue ((float) sourceDistance);

    if (auto* slider = findEditorSlider ("azimuth"))
        slider->setValue (azimuthDegrees, juce::dontSendNotification);
    if (auto* slider = findEditorSlider ("elevation"))
        slider->setValue (elevationDegrees, juce::dontSendNotification);
    if (auto* slider = findEditorSlider ("distance"))
        slider->setValue (sourceDistance, juce::dontSendNotification);
}

//==============================================================================
juce::Image MainDisplay::scaledHeadImage() const
{
    // Both views take the top image's size, so the heads match when switching.
    const double f = zoomLevel * headImageScalePerZoom;
    const int width = (int) (topImage.getWidth() * f);
    const int height = (int) (topImage.getHeight() * f);
    const auto& image = viewIndex == 0 ? topImage : rearImage;

    if (! image.isValid() || width <= 0 || height <= 0)
        return {};
    return image.rescaled (width, height);
}

juce::Rectangle<int> MainDisplay::headImageArea() const noexcept
{
    // The rear head sits lower, so the ears stay on the horizontal line at every zoom.
    const int y0 = viewIndex == 0 ? 0 : (int) ((zoomLevel * 20.0f) * 0.1);
    return { 0, y0, getWidth(), getHeight() };
}

juce::Rectangle<int> MainDisplay::getHeadImageBounds() const
{
    const auto& image = viewIndex == 0 ? topImage : rearImage;
    if (! image.isValid())
        return {};

    const double f = zoomLevel * headImageScalePerZoom;
    return centredWithin ((int) (topImage.getWidth() * f), (int) (topImage.getHeight() * f), headImageArea());
}

float MainDisplay::ringRadiusForDistance (float metres) const noexcept
{
    const float metresPerHalfWidth = 1.0f / (displayScale * zoomLevel);
    return metres / metresPerHalfWidth * ((float) getWidth() * 0.5f);
}

MainDisplay::SourceIconPlacement MainDisplay::getSourceIconPlacement() const
{
    const double w = getWidth();
    const double h = getHeight();
    const float metresPerHalfWidth = 1.0f / (displayScale * zoomLevel);
    const auto azimuth = (float) sourceAzimuth;
    const auto elevation = (float) sourceElevation;

    const double e = sourceDistance / metresPerHalfWidth;  // half-widths from the centre
    const double q = std::cos (elevation) * e;              // its part in the horizontal plane

    SourceIconPlacement placement;
    placement.centre.x = (std::sin (azimuth) * q + 1.0) * (w * 0.5);

    if (viewIndex == 0)
    {
        // Seen from above the front is up; the sphere grows as the source rises towards the viewer.
        placement.centre.y = (h * 0.5) * (1.0 - std::cos (azimuth) * q);
        placement.sizeFactor = (float) ((std::sin (sourceElevation) * 0.25 + 0.7) * sizeFactorWeight * zoomLevel * 0.1 + 0.3);
        if (sourceElevation < 0.0)
            placement.opacity = hiddenOpacity;
    }
    else
    {
        // Seen from behind up is up; the sphere grows as the source moves behind the head.
        placement.centre.y = (h * 0.5) * (1.0 - std::sin (elevation) * e);
        placement.sizeFactor = (float) ((0.7 - std::cos (sourceAzimuth) * 0.25) * sizeFactorWeight * zoomLevel * 0.1 + 0.3);
        if (std::abs (sourceAzimuth) < halfPi)
            placement.opacity = hiddenOpacity;
    }

    const double iw = sourceIcon.getWidth() * iconScale;
    const double ih = sourceIcon.getHeight() * iconScale;
    const double s = placement.sizeFactor;
    placement.bounds = { (int) (placement.centre.x - iw * 0.5 * s),
                         (int) (placement.centre.y - ih * 0.5 * s),
                         (int) (s * iw),
                         (int) (s * ih) };
    return placement;
}

//==============================================================================
void MainDisplay::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();

    g.setOpacity (1.0f);
    g.setColour (juce::Colours::black);
    g.fillRoundedRectangle (0.0f, 0.0f, w, h, 10.0f);

    const auto area = headImageArea();
    g.drawImageWithin (scaledHeadImage(),
                       area.getX(),
                       area.getY(),
                       area.getWidth(),
                       area.getHeight(),
                       juce::RectanglePlacement::centred | juce::RectanglePlacement::doNotResize);

    drawCrosshair (g);
    if (showDistanceRings)
        drawDistanceRings (g);
    drawSourceIcon (g);
}

void MainDisplay::drawCrosshair (juce::Graphics& g)
{
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();
    const float dashes[] = { 3.0f, 2.0f };

    g.setColour (juce::Colours::white);
    g.setOpacity (0.4f);
    g.drawDashedLine ({ 0.0f, h * 0.5f, w, h * 0.5f }, dashes, 2, 1.0f);
    g.drawDashedLine ({ w * 0.5f, 0.0f, w * 0.5f, h }, dashes, 2, 1.0f);
}

void MainDisplay::drawDistanceRings (juce::Graphics& g)
{
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();

    g.setColour (juce::Colour (0xfff5f5f5));
    for (const float distance : { minDistance, maxDistance })
    {
        const float r = ringRadiusForDistance (distance);
        g.drawEllipse (w * 0.5f - r, h * 0.5f - r, 2.0f * r, 2.0f * r, 1.0f);
    }
}

void MainDisplay::drawSourceIcon (juce::Graphics& g)
{
    const auto placement = getSourceIconPlacement();

    g.setOpacity (placement.opacity);
    g.drawImageWithin (sourceIcon,
                       placement.bounds.getX(),
                       placement.bounds.getY(),
                       placement.bounds.getWidth(),
                       placement.bounds.getHeight(),
                       juce::RectanglePlacement::centred);
}
