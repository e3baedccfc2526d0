// Text: one whole DrawText (two renderings, three blits) of a fitting 40-character line at line
// heights 16 and 48 with its style cached, beside SDL2_ttf's blended rendering of the same string
// in the same font file at the same pixel size; a 200-character paragraph word-broken and drawn
// line by line; and the first call of a new style (FitFont). Results in bench/README.md.
#include <SDL2/SDL_ttf.h>
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "gfx/bitmap.h"
#include "gfx/text.h"
#include "host/headless/headless_platform.h"
#include "host/host.h"

namespace {

using namespace velm;

const std::string kLine = "The quick brown fox jumps over a lazy do";  // 40 characters
const std::string kParagraph =
    "Games draw their scores, menus and help text every frame, so a line of text must cost little. "
    "This paragraph is broken at its spaces into lines that fit a narrow box, one call per line, as "
    "games do it.";  // 200 characters

struct TextHost {
    HeadlessPlatform platform{HeadlessOptions{}, nullptr};
    std::unique_ptr<Host> host;
    TextHost() {
        platform.echo = false;
        host = std::make_unique<Host>(platform);
        host->vm.Allocate(1 << 20);
        InitScreen(*host);
        host->launch.hostReady = true;
    }
};

// The box is a little wider than the line (about 260 and 790 pixels).
int32_t BoxFor(int32_t height) { return height * 300 / 16; }

void BM_DrawText(benchmark::State& state) {
    TextHost t;
    int32_t height = int32_t(state.range(0)), box = BoxFor(height);
    DrawText(*t.host, kScreenBitmap, kLine, 10, 10, box, height, 0, 0xFF0000FF, 0xFFFFFFFF);
    for (auto _ : state) {
        uint32_t r = DrawText(*t.host, kScreenBitmap, kLine, 10, 10, box, height, 0, 0xFF0000FF, 0xFFFFFFFF);
        benchmark::DoNotOptimize(r);
    }
    state.counters["font_px"] = LookUpFont(*t.host, height, 0)->size();
}
BENCHMARK(BM_DrawText)->Arg(16)->Arg(48)->Unit(benchmark::kMicrosecond);

// Two different fitting lines in turn, as a game drawing several lines a frame does: each call
// finds in the scratch what the other line drew, not its own glyphs.
void BM_DrawTwoLinesInTurn(benchmark::State& state) {
    TextHost t;
    int32_t height = int32_t(state.range(0)), box = BoxFor(height);
    const std::string other = "Pack my box with five dozen liquor jugs.";  // 40 characters
    DrawText(*t.host, kScreenBitmap, kLine, 10, 10, box, height, 0, 0xFF0000FF, 0xFFFFFFFF);
    DrawText(*t.host, kScreenBitmap, other, 10, 10 + height, box, height, 0, 0xFF0000FF, 0xFFFFFFFF);
    for (auto _ : state) {
        uint32_t r = DrawText(*t.host, kScreenBitmap, kLine, 10, 10, box, height, 0, 0xFF0000FF, 0xFFFFFFFF);
        r += DrawText(*t.host, kScreenBitmap, other, 10, 10 + height, box, height, 0, 0xFF0000FF, 0xFFFFFFFF);
        benchmark::DoNotOptimize(r);
    }
    state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_DrawTwoLinesInTurn)->Arg(16)->Arg(48)->Unit(benchmark::kMicrosecond);

// The same string, font file and pixel size through SDL2_ttf's blended (antialiased) rendering.
void BM_SdlTtfBlended(benchmark::State& state) {
    TextHost t;
    int32_t height = int32_t(state.range(0));
    SizedFont* font = LookUpFont(*t.host, height, 0);
    std::string file = t.host->gfx.text.fonts->FaceFile(font->faceIndex());
    if (TTF_Init() != 0) {
        state.SkipWithError("TTF_Init failed");
        return;
    }
    TTF_Font* f = TTF_OpenFont(file.c_str(), font->size());
    if (!f) {
        state.SkipWithError("TTF_OpenFont failed");
        TTF_Quit();
        return;
    }
    SDL_Color white{255, 255, 255, 255};
    for (auto _ : state) {
        SDL_Surface* s = TTF_RenderUTF8_Blended(f, kLine.c_str(), white);
        benchmark::DoNotOptimize(s);
        SDL_FreeSurface(s);
    }
    state.counters["font_px"] = font->size();
    TTF_CloseFont(f);
    TTF_Quit();
}
BENCHMARK(BM_SdlTtfBlended)->Arg(16)->Arg(48)->Unit(benchmark::kMicrosecond);

// A 200-character paragraph word-broken into a 240-pixel box, drawn line by line from the byte
// counts, at line height 16 (style cached).
void BM_DrawParagraph(benchmark::State& state) {
    TextHost t;
    int lines = 0;
    for (auto _ : state) {
        lines = 0;
        size_t at = 0;
        while (at < kParagraph.size()) {
            uint32_t r = DrawText(*t.host, kScreenBitmap, std::string_view(kParagraph).substr(at), 10, 10 + 16 * lines,
                                  240, 16, 0x40000000, 0xFF000000, 0xFFFFFFFF);
            uint32_t bytes = r & 0xFFFF;
            if (bytes == 0) break;
            at += bytes;
            ++lines;
        }
    }
    state.counters["lines"] = lines;
}
BENCHMARK(BM_DrawParagraph)->Unit(benchmark::kMicrosecond);

// The first DrawText of a style: the FontCache misses and FitFont sizes the face.
void BM_FirstCallOfAStyle(benchmark::State& state) {
    TextHost t;
    int32_t height = int32_t(state.range(0));
    DrawText(*t.host, kScreenBitmap, kLine, 10, 10, 1900, 20, 0, 0xFF0000FF, 0xFFFFFFFF);  // opens the fonts
    for (auto _ : state) {
        ResetFontCache(t.host->gfx.text);
        uint32_t r = DrawText(*t.host, kScreenBitmap, kLine, 10, 10, BoxFor(height), height, 0, 0xFF0000FF, 0xFFFFFFFF);
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_FirstCallOfAStyle)->Arg(16)->Arg(48)->Unit(benchmark::kMicrosecond);

}  // namespace
