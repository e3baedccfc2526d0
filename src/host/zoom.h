// The player's zoom: how the points the game works in (the screen bitmap's pixels, window
// frames, view sizes, pointer positions) land on the display's device pixels. A point always
// covers a whole square of device pixels, so every bitmap pixel is shown as an even block on any
// desktop scale (100 %, 125 %, 150 %, 200 %), nearest pixel. The game never sees the zoom: it
// only sees points. Pure arithmetic; the SDL platform applies it.
#pragma once
#include <cstdint>

#include "host/platform.h"

namespace velm {

constexpr int kMinZoom = 1, kMaxZoom = 4;

struct ZoomMap {
    int zoom = 1;               // the player's choice, kMinZoom..kMaxZoom
    double pixelsPerUnit = 1;   // device pixels per window-system unit (the desktop's scale)
    int pixelsPerPoint = 1;     // whole device pixels per point along each axis
};

// zoom (clamped to 1..4) times the desktop's scale, rounded to the nearest whole number of
// device pixels per point (halves up), at least 1: at 125 % zoom 1 is 1 pixel and zoom 2 is 3;
// at 150 % zoom 1 is 2 pixels. A scale that is not a positive number counts as 1.
ZoomMap MakeZoomMap(int zoom, double pixelsPerUnit);

// Device pixels of a length or coordinate in points.
inline int32_t PixelsOfPoints(const ZoomMap& m, int32_t points) { return points * m.pixelsPerPoint; }
// Whole points inside a run of device pixels (a part of a point at the edge is not used).
int32_t PointsInPixels(const ZoomMap& m, int32_t pixels);
// Device pixels of a window-system length or coordinate, to the nearest pixel.
int32_t PixelsOfUnits(const ZoomMap& m, double units);

// Window frames and display bounds: window-system units to points and back, to the nearest.
// Going from the coarser of the two to the finer and back is exact: a frame read and set again
// stays where it was.
int32_t PointsOfUnits(const ZoomMap& m, int32_t units);
int32_t UnitsOfPoints(const ZoomMap& m, int32_t points);
// The smallest window content size, in units, that holds `points` whole points (more when a
// unit is larger than a point).
int32_t UnitsHoldingPoints(const ZoomMap& m, int32_t points);
// The point under a pointer at `units` from the view's top or left edge (negative outside).
int32_t PointAtUnits(const ZoomMap& m, double units);

// A rectangle in points (origin top left) as the device-pixel rectangle it covers.
Frame PixelRectOfPoints(const ZoomMap& m, const Frame& points);

}  // namespace velm
