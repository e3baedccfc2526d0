// Colour conversion between ColorWord and HSVWord (42 hue steps per sixth of the circle), and
// Colorize, which recolours a rectangle of a bitmap in place.
#pragma once
#include <cstdint>

namespace velm {

struct Host;

uint32_t RGBtoHSV(uint32_t colour);
uint32_t HSVtoRGB(uint32_t hsv);
// hue or saturation below 0 keeps each pixel's own; brightness and contrast 0 keep its value.
void Colorize(Host& host, uint32_t hBM, int32_t x, int32_t y, int32_t w, int32_t h, int32_t hue,
              int32_t saturation, int32_t brightness, int32_t contrast);

}  // namespace velm
