// Points to device pixels and back for the player's zoom (see zoom.h). Device pixels are whole
// numbers; window-system units may be fractions of them on a fractional desktop scale.
#include "host/zoom.h"

#include <algorithm>
#include <cmath>

namespace velm {

namespace {

// Rounds toward minus infinity, where C++ division truncates toward zero, so coordinates left of
// or above the origin fall in the point that holds them: -1 / 3 is truncated to 0, then lowered to
// -1.
int32_t FloorDiv(int64_t a, int64_t b) {
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return int32_t(q);
}

}  // namespace

ZoomMap MakeZoomMap(int zoom, double pixelsPerUnit) {
    ZoomMap m;
    m.zoom = std::clamp(zoom, kMinZoom, kMaxZoom);
    m.pixelsPerUnit = (pixelsPerUnit > 0 && std::isfinite(pixelsPerUnit)) ? pixelsPerUnit : 1.0;
    double wanted = std::floor(double(m.zoom) * m.pixelsPerUnit + 0.5);
    // At least 1, since PointsInPixels divides by this. Clamping while still a double keeps the
    // conversion to int in range.
    m.pixelsPerPoint = int(std::clamp(wanted, 1.0, 64.0));
    return m;
}

int32_t PointsInPixels(const ZoomMap& m, int32_t pixels) {
    return FloorDiv(pixels, m.pixelsPerPoint);
}

int32_t PixelsOfUnits(const ZoomMap& m, double units) {
    return int32_t(std::llround(units * m.pixelsPerUnit));
}

int32_t PointsOfUnits(const ZoomMap& m, int32_t units) {
    return int32_t(std::llround(double(units) * m.pixelsPerUnit / m.pixelsPerPoint));
}

int32_t UnitsOfPoints(const ZoomMap& m, int32_t points) {
    return int32_t(std::llround(double(points) * m.pixelsPerPoint / m.pixelsPerUnit));
}

int32_t UnitsHoldingPoints(const ZoomMap& m, int32_t points) {
    auto holds = [&](int32_t units) { return PointsInPixels(m, PixelsOfUnits(m, units)) >= points; };
    // The estimate ignores that PixelsOfUnits rounds, so the loops settle it. At 1.25 pixels per
    // unit and 1 per point, 4 points estimate 4 units, but 3 units are 3.75 pixels, rounded to 4,
    // so the answer is 3.
    int32_t units = int32_t(std::ceil(double(PixelsOfPoints(m, points)) / m.pixelsPerUnit));
    while (!holds(units)) ++units;
    while (units > 0 && holds(units - 1)) --units;
    return units;
}

int32_t PointAtUnits(const ZoomMap& m, double units) {
    // The small addition keeps a product that falls a hair under a whole pixel through
    // floating-point error from landing one pixel early.
    double pixel = std::floor(units * m.pixelsPerUnit + 1e-9);
    return int32_t(std::floor(pixel / m.pixelsPerPoint));
}

Frame PixelRectOfPoints(const ZoomMap& m, const Frame& p) {
    return Frame{PixelsOfPoints(m, p.x), PixelsOfPoints(m, p.y), PixelsOfPoints(m, p.width),
                 PixelsOfPoints(m, p.height)};
}

}  // namespace velm
