// Presentation on SDL: the window-surface and streaming-texture paths and the probe that picks
// one. The copy is SDL's own blitter with blending off (a straight pixel transfer; nearest pixel
// where a high-density display or a shortened source stretches it).
#include "host/sdl/sdl_present.h"

#include <dirent.h>

#include <algorithm>
#include <cstring>

namespace velm {

namespace {

constexpr unsigned kGlRenderer = 0x1F01;  // GL_RENDERER

// True when an OpenGL renderer's driver draws in software (Mesa's llvmpipe, softpipe, swrast).
bool SoftwareGl() {
    using GetString = const unsigned char* (*)(unsigned);
    auto getString = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
    if (!getString) return true;
    const char* name = reinterpret_cast<const char*>(getString(kGlRenderer));
    if (!name) return true;
    for (const char* soft : {"llvmpipe", "softpipe", "swrast", "Software", "software"})
        if (std::strstr(name, soft)) return true;
    return false;
}

}  // namespace

const char* PresentPathName(PresentPath path) {
    return path == PresentPath::Texture ? "texture" : "surface";
}

// True when the kernel offers a graphics device (a DRM card or render node). Without one, any
// accelerated renderer SDL could make would be OpenGL drawn in software.
static bool HasGraphicsDevice() {
#ifdef __linux__
    bool found = false;
    if (DIR* dir = opendir("/dev/dri")) {
        while (dirent* e = readdir(dir))
            if (std::strncmp(e->d_name, "card", 4) == 0 || std::strncmp(e->d_name, "renderD", 7) == 0) found = true;
        closedir(dir);
    }
    return found;
#else
    return true;
#endif
}

PresentPath ChoosePresentPath() {
    if (const char* forced = SDL_getenv("VELM_PRESENT")) {
        if (std::strcmp(forced, "texture") == 0) return PresentPath::Texture;
        if (std::strcmp(forced, "surface") == 0) return PresentPath::Surface;
    }
    // Probing loads the OpenGL stack (tens of megabytes, tens of milliseconds); without a GPU the
    // answer is known without it.
    if (!HasGraphicsDevice()) return PresentPath::Surface;
    SDL_Window* probe = SDL_CreateWindow("", 0, 0, 1, 1, SDL_WINDOW_HIDDEN);
    if (!probe) return PresentPath::Surface;
    PresentPath path = PresentPath::Surface;
    if (SDL_Renderer* r = SDL_CreateRenderer(probe, -1, SDL_RENDERER_ACCELERATED)) {
        SDL_RendererInfo info;
        if (SDL_GetRendererInfo(r, &info) == 0 && (info.flags & SDL_RENDERER_ACCELERATED) &&
            std::strcmp(info.name, "software") != 0) {
            bool gpu = std::strncmp(info.name, "opengl", 6) != 0 || !SoftwareGl();
            if (gpu) path = PresentPath::Texture;
        }
        SDL_DestroyRenderer(r);
    }
    SDL_DestroyWindow(probe);
    return path;
}

std::unique_ptr<Presenter> Presenter::Make(SDL_Window* window, PresentPath path) {
    std::unique_ptr<Presenter> p(new Presenter(window, path));
    if (path == PresentPath::Texture) {
        p->renderer_ = SDL_CreateRenderer(window, -1, SDL_RENDERER_ACCELERATED);
        if (!p->renderer_) return nullptr;
    }
    return p;
}

Presenter::~Presenter() {
    DropTexture();
    if (renderer_) SDL_DestroyRenderer(renderer_);
}

void Presenter::DropTexture() {
    if (texture_) SDL_DestroyTexture(texture_);
    if (backing_) SDL_FreeSurface(backing_);
    texture_ = nullptr;
    backing_ = nullptr;
}

bool Presenter::MakeTexture() {
    int w = 0, h = 0;
    if (SDL_GetRendererOutputSize(renderer_, &w, &h) != 0 || w <= 0 || h <= 0) return false;
    texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, w, h);
    backing_ = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888);
    if (!texture_ || !backing_) {
        DropTexture();
        return false;
    }
    SDL_SetTextureScaleMode(texture_, SDL_ScaleModeNearest);
    SDL_FillRect(backing_, nullptr, SDL_MapRGB(backing_->format, 0, 0, 0));
    return true;
}

SDL_Surface* Presenter::Target() {
    if (path_ == PresentPath::Surface) return SDL_GetWindowSurface(window_);
    if (!backing_ && !MakeTexture()) return nullptr;
    return backing_;
}

void Presenter::Resized() {
    if (path_ == PresentPath::Texture) DropTexture();
}

void Presenter::Replicate(const uint8_t* from, uint32_t pitch, int w, int h, SDL_Surface* target,
                          const SDL_Rect& to, int n) {
    rows_.resize(size_t(w) * size_t(h));
    if (SDL_ConvertPixels(w, h, SDL_PIXELFORMAT_RGBA32, from, int(pitch), target->format->format, rows_.data(),
                          w * 4) != 0)
        return;
    bool locked = SDL_MUSTLOCK(target) && SDL_LockSurface(target) == 0;
    uint8_t* base = static_cast<uint8_t*>(target->pixels) + size_t(to.y) * target->pitch + size_t(to.x) * 4;
    for (int r = 0; r < h; ++r) {
        const uint32_t* in = rows_.data() + size_t(r) * w;
        uint8_t* first = base + size_t(r) * n * target->pitch;
        uint32_t* out = reinterpret_cast<uint32_t*>(first);
        for (int x = 0; x < w; ++x)
            for (int k = 0; k < n; ++k) *out++ = in[x];
        for (int k = 1; k < n; ++k) std::memcpy(first + size_t(k) * target->pitch, first, size_t(w) * n * 4);
    }
    if (locked) SDL_UnlockSurface(target);
}

void Presenter::Present(const uint8_t* pixels, uint32_t pitch, const Frame& src, const Frame& dst,
                        int pixelsPerPoint) {
    SDL_Surface* target = Target();
    if (!target || src.width <= 0 || src.height <= 0) return;
    int n = std::max(pixelsPerPoint, 1);
    SDL_Rect to{dst.x * n, dst.y * n, dst.width * n, dst.height * n};
    SDL_Rect whole{0, 0, target->w, target->h}, shown;
    if (!SDL_IntersectRect(&to, &whole, &shown)) return;

    const uint8_t* first = pixels + size_t(src.y) * pitch + size_t(src.x) * 4;
    bool blocks = n > 1 && dst.width == src.width && dst.height == src.height &&
                  target->format->BytesPerPixel == 4 && SDL_RectEquals(&to, &shown);
    if (blocks) {
        // Whole blocks of one pixel each: converted once, then copied n times along each axis.
        Replicate(first, pitch, src.width, src.height, target, to, n);
    } else {
        // The bitmap's rectangle as a surface of its own over the same memory (bytes R, G, B, A).
        SDL_Surface* from = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<uint8_t*>(first), src.width, src.height,
                                                               32, int(pitch), SDL_PIXELFORMAT_RGBA32);
        if (!from) return;
        SDL_SetSurfaceBlendMode(from, SDL_BLENDMODE_NONE);
        SDL_Rect all{0, 0, src.width, src.height};
        if (to.w == src.width && to.h == src.height)
            SDL_BlitSurface(from, &all, target, &to);
        else
            SDL_BlitScaled(from, &all, target, &to);
        SDL_FreeSurface(from);
    }

    if (path_ == PresentPath::Surface) {
        SDL_UpdateWindowSurfaceRects(window_, &shown, 1);
        return;
    }
    const uint8_t* row = static_cast<const uint8_t*>(backing_->pixels) + size_t(shown.y) * backing_->pitch +
                         size_t(shown.x) * 4;
    SDL_UpdateTexture(texture_, &shown, row, backing_->pitch);
    SDL_RenderCopy(renderer_, texture_, nullptr, nullptr);
    SDL_RenderPresent(renderer_);
}

}  // namespace velm
