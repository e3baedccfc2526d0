// Installation as a player gets it: `cmake --install` into a staging folder lays out the host,
// its tools, the demo game, a valid desktop entry with the icon, a mime entry that
// update-mime-database accepts and manual pages that man formats without a warning; the Debian
// package depends on the run-time libraries, holds the same files and its velm runs.
// Skips, saying why, when a tool that checks a file is missing.
#include <gtest/gtest.h>

#include "support/test_support.h"

namespace velm::test {
namespace {

bool Have(const std::string& tool) {
    return RunCommand("command -v " + tool + " >/dev/null").status == 0;
}

const char* const kInstalled[] = {
    "bin/velm",
    "bin/gxasm",
    "bin/gxdis",
    "share/velm/demo/MAIN.GX",
    "share/velm/brickyard/MAIN.GX",
    "share/applications/velm.desktop",
    "share/icons/hicolor/48x48/apps/velm.png",
    "share/icons/hicolor/256x256/apps/velm.png",
    "share/mime/packages/velm.xml",
    "share/man/man1/velm.1",
    "share/man/man1/gxasm.1",
    "share/man/man1/gxdis.1",
};

TEST(PlayerInstall, StagedInstallIsCompleteAndValid) {
    for (const char* tool : {"cmake", "desktop-file-validate", "man", "update-mime-database"})
        if (!Have(tool)) GTEST_SKIP() << tool << " is not installed: the installed files cannot be checked";
    TempDir dir;
    std::string stage = dir / "stage";
    RunResult r = RunCommand("cmake --install " + ShellQuote(VELM_BUILD_DIR) + " --prefix " + ShellQuote(stage));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    for (const char* file : kInstalled) EXPECT_TRUE(Exists(stage + "/" + file)) << file;

    r = RunCommand("desktop-file-validate " + ShellQuote(stage + "/share/applications/velm.desktop"));
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out + r.err, "");
    for (const char* page : {"velm.1", "gxasm.1", "gxdis.1"}) {
        r = RunCommand("LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l " + ShellQuote(stage + "/share/man/man1/" + page));
        EXPECT_EQ(r.status, 0) << page << ": " << r.err;
        EXPECT_EQ(r.err, "") << page;
        EXPECT_NE(r.out.find("SYNOPSIS"), std::string::npos) << page;
    }
    // The mime entry as a desktop's database takes it in.
    r = RunCommand("update-mime-database " + ShellQuote(stage + "/share/mime"));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(ReadFile(stage + "/share/mime/globs2").find("application/x-velm-program:MAIN.GX"), std::string::npos);
    EXPECT_TRUE(Exists(stage + "/share/mime/application/x-velm-program.xml"));

    r = RunCommand(ShellQuote(stage + "/bin/velm") + " --version");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("SDL "), std::string::npos) << r.out;
}

TEST(PlayerInstall, DebianPackageDependsOnItsLibrariesAndRuns) {
    for (const char* tool : {"cpack", "dpkg-deb", "dpkg-shlibdeps"})
        if (!Have(tool)) GTEST_SKIP() << tool << " is not installed: no Debian package here";
    TempDir dir;
    RunResult r = RunCommand("cd " + ShellQuote(VELM_BUILD_DIR) + " && cpack -G DEB -B " + ShellQuote(dir / "pkg"));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    r = RunCommand("ls " + ShellQuote(dir / "pkg") + "/velm_*.deb");
    ASSERT_EQ(r.status, 0) << "no package made: " << r.out;
    std::string deb = r.out.substr(0, r.out.find('\n'));

    r = RunCommand("dpkg-deb -f " + ShellQuote(deb) + " Depends");
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* library : {"libsdl2-2.0-0", "libspng0", "libplist3", "libicu", "zlib1g", "libc6"})
        EXPECT_NE(r.out.find(library), std::string::npos) << "Depends: " << r.out;

    std::string root = dir / "root";
    ASSERT_EQ(RunCommand("dpkg-deb -x " + ShellQuote(deb) + " " + ShellQuote(root)).status, 0);
    for (const char* file : kInstalled) EXPECT_TRUE(Exists(root + "/usr/" + file)) << file;
    r = RunCommand(ShellQuote(root + "/usr/bin/velm") + " --version");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.compare(0, 5, "velm "), 0) << r.out;
    // The packaged velm runs the demo, and the shipped game with its pictures, sounds and music.
    r = RunCommand(ShellQuote(root + "/usr/bin/velm") + " --headless --run-ms 200 --save-dir " + ShellQuote(dir / "save") +
                   " " + ShellQuote(root + "/usr/share/velm/demo/MAIN.GX"));
    EXPECT_EQ(r.status, 124) << r.err;
    r = RunCommand(ShellQuote(root + "/usr/bin/velm") + " --headless --run-ms 500 --save-dir " + ShellQuote(dir / "save") +
                   " " + ShellQuote(root + "/usr/share/velm/brickyard"));
    EXPECT_EQ(r.status, 124) << r.err;
    EXPECT_EQ(r.err.find("alert: "), std::string::npos) << r.err;
    // apt resolves the package's dependencies on this machine without installing anything.
    if (Have("apt-get")) {
        r = RunCommand("apt-get install -s -o Debug::NoLocking=1 " + ShellQuote(deb));
        EXPECT_EQ(r.status, 0) << r.out << r.err;
    }
}

}  // namespace
}  // namespace velm::test
