// The player's zoom on plain, high-density and fractional desktop scales: each point covers a
// whole square of device pixels, pointer positions inside a point's block come back as that
// point, and window frames survive the trip to window-system units and back.
#include <gtest/gtest.h>

#include "host/zoom.h"

namespace velm {
namespace {

struct ScaleCase {
    double scale;             // device pixels per window-system unit
    int pixelsPerPoint[4];    // for zoom 1..4
};

const ScaleCase kScales[] = {
    {1.0, {1, 2, 3, 4}},
    {2.0, {2, 4, 6, 8}},
    {1.25, {1, 3, 4, 5}},
    {1.5, {2, 3, 5, 6}},
};

TEST(ZoomMap, WholeDevicePixelsPerPointAtEveryScale) {
    for (const ScaleCase& c : kScales)
        for (int zoom = 1; zoom <= 4; ++zoom) {
            ZoomMap m = MakeZoomMap(zoom, c.scale);
            SCOPED_TRACE(testing::Message() << "scale " << c.scale << " zoom " << zoom);
            EXPECT_EQ(m.pixelsPerPoint, c.pixelsPerPoint[zoom - 1]);
            // Neighbouring points meet on a pixel boundary: no gap, no overlap, no fraction.
            for (int32_t x = 0; x < 300; ++x) {
                Frame px = PixelRectOfPoints(m, Frame{x, x, 1, 1});
                EXPECT_EQ(px.width, m.pixelsPerPoint);
                EXPECT_EQ(PixelRectOfPoints(m, Frame{x + 1, 0, 1, 1}).x, px.x + px.width);
            }
        }
}

TEST(ZoomMap, PointerInsideABlockIsThatPoint) {
    for (const ScaleCase& c : kScales)
        for (int zoom = 1; zoom <= 4; ++zoom) {
            ZoomMap m = MakeZoomMap(zoom, c.scale);
            SCOPED_TRACE(testing::Message() << "scale " << c.scale << " zoom " << zoom);
            for (int32_t point = 0; point < 300; ++point) {
                Frame block = PixelRectOfPoints(m, Frame{point, 0, 1, 1});
                // The first, middle and last device pixel of the block, as units of the window system.
                for (double pixel : {double(block.x), block.x + block.width / 2.0, block.x + block.width - 0.5})
                    ASSERT_EQ(PointAtUnits(m, pixel / c.scale), point) << "device pixel " << pixel;
            }
            EXPECT_EQ(PointAtUnits(m, -0.5), -1);  // left of or above the view
        }
}

TEST(ZoomMap, WindowSizesAndFramesInPoints) {
    for (const ScaleCase& c : kScales)
        for (int zoom = 1; zoom <= 4; ++zoom) {
            ZoomMap m = MakeZoomMap(zoom, c.scale);
            SCOPED_TRACE(testing::Message() << "scale " << c.scale << " zoom " << zoom);
            for (int32_t points : {1, 400, 599, 600, 1000, 1001, 1919}) {
                // The smallest content area that holds `points` whole points.
                int32_t units = UnitsHoldingPoints(m, points);
                EXPECT_GE(PointsInPixels(m, PixelsOfUnits(m, units)), points) << points;
                EXPECT_LT(PointsInPixels(m, PixelsOfUnits(m, units - 1)), points) << points;
            }
            // A frame converted to the finer measure and back is where it was.
            bool unitsAreFiner = double(m.pixelsPerPoint) / c.scale >= 1;
            for (int32_t v = -50; v < 2000; v += 7) {
                if (unitsAreFiner)
                    ASSERT_EQ(PointsOfUnits(m, UnitsOfPoints(m, v)), v);
                else
                    ASSERT_EQ(UnitsOfPoints(m, PointsOfUnits(m, v)), v);
            }
        }
}

TEST(ZoomMap, ZoomOutsideItsRangeIsClamped) {
    EXPECT_EQ(MakeZoomMap(0, 1.0).pixelsPerPoint, 1);
    EXPECT_EQ(MakeZoomMap(9, 1.0).pixelsPerPoint, 4);
    EXPECT_EQ(MakeZoomMap(2, 0.0).pixelsPerPoint, 2);  // no scale reported: plain pixels
}

}  // namespace
}  // namespace velm
