// Presentation on SDL: copies a rectangle of the screen bitmap to the window, one bitmap pixel
// per point (replicated over the whole square of device pixels of a point: the player's zoom
// and high-density displays), nearest pixel, and puts just that rectangle on screen. Two paths: the window surface (cheapest where
// there is no GPU: only the rectangle travels to the display server) and a streaming texture
// (where a real GPU renderer draws the window).
#pragma once
#include <SDL.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "host/platform.h"

namespace velm {

enum class PresentPath { Surface, Texture };

const char* PresentPathName(PresentPath path);

// The path for this display: VELM_PRESENT=surface or =texture when set, else the texture only
// when SDL's accelerated renderer is a real GPU (not SDL's software renderer nor a software
// OpenGL such as llvmpipe). Probed on a hidden window of its own, and only where the kernel has
// a graphics device: without one the surface is chosen without loading any renderer. Call after
// SDL_Init.
PresentPath ChoosePresentPath();

class Presenter {
  public:
    // Null when the path cannot be set up on this window.
    static std::unique_ptr<Presenter> Make(SDL_Window* window, PresentPath path);
    ~Presenter();
    Presenter(const Presenter&) = delete;
    Presenter& operator=(const Presenter&) = delete;

    PresentPath path() const { return path_; }
    // `src` in bitmap pixels, `dst` in view points from the top left (see Platform::PresentRect);
    // each point covers pixelsPerPoint x pixelsPerPoint device pixels (host/zoom.h).
    void Present(const uint8_t* pixels, uint32_t pitch, const Frame& src, const Frame& dst, int pixelsPerPoint);
    // The window's size changed: surfaces and textures of the old size are gone.
    void Resized();

  private:
    Presenter(SDL_Window* window, PresentPath path) : window_(window), path_(path) {}
    // The surface the pixels are copied into: the window surface, or the texture's backing.
    SDL_Surface* Target();
    bool MakeTexture();
    void DropTexture();
    // The source rectangle, each pixel as a block of n x n, at `to` (inside `target`, 32-bit).
    void Replicate(const uint8_t* from, uint32_t pitch, int w, int h, SDL_Surface* target, const SDL_Rect& to, int n);

    SDL_Window* window_;
    PresentPath path_;
    // Texture path only.
    SDL_Renderer* renderer_ = nullptr;
    SDL_Texture* texture_ = nullptr;
    SDL_Surface* backing_ = nullptr;
    std::vector<uint32_t> rows_;  // a source rectangle converted to the target's pixel format
};

}  // namespace velm
