// The host's modules: found through the executable's run path, a missing module or symbol is a
// reason in words (never a crash), and a headless start loads neither module nor the libraries
// behind them.
#include <gtest/gtest.h>

#include "audio/music_module.h"
#include "host/modules.h"
#include "host/window_module.h"
#include "support/asm_helper.h"
#include "support/test_support.h"

namespace velm {
namespace {

TEST(HostModules, FoundByNameOrRefusedWithAReason) {
    struct Case {
        const char* file;
        const char* symbol;
        bool found;
        const char* reason;  // part of the error when not found
    };
    const Case cases[] = {
        {kMusicModuleFile, kMusicModuleEntry, true, ""},
        {kMusicModuleFile, "no_such_entry", false, "velm-music.so has no no_such_entry"},
        {"velm-no-such-module.so", "entry", false, "cannot load velm-no-such-module.so"},
    };
    for (const Case& c : cases) {
        std::string error;
        void* symbol = ModuleSymbol(c.file, c.symbol, error);
        EXPECT_EQ(symbol != nullptr, c.found) << c.file << " " << c.symbol << ": " << error;
        if (!c.found) {
            EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        }
    }
}

TEST(HostModules, AHeadlessRunLoadsNoWindowOrSynthesiserLibraries) {
    test::TempDir dir;
    const std::string game = dir / "Empty";
    test::AssembleToFile("main: halt\n", game + "/MAIN.GX");
    // The loader lists every object it maps; none of SDL's, the window's or the synthesiser's.
    test::RunResult r = test::RunCommand("LD_DEBUG=files " + test::ShellQuote(test::BuiltTool("velm")) +
                                         " --headless --save-dir " + test::ShellQuote(dir / "save") + " " +
                                         test::ShellQuote(game) + " 2>&1");
    ASSERT_EQ(r.status, 0) << r.out;
    for (const char* library : {"libSDL2", "libX11", kWindowModuleFile, "libfluidsynth", kMusicModuleFile})
        EXPECT_EQ(r.out.find(library), std::string::npos) << library << " was loaded:\n" << r.out.substr(0, 4000);
}

}  // namespace
}  // namespace velm
