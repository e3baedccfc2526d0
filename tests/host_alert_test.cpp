// ShowAlert's length rule and the headless one-line format; binary Info.plist files.
#include <gtest/gtest.h>

#include <plist/plist.h>

#include <cstdio>
#include <cstdlib>

#include "host/folders.h"
#include "support/test_support.h"

namespace velm {
namespace {

// Checks the texts that reach a platform's alert list and output stream, and the game name
// InitFolders reads from a bundle's property list. The lengths sit on both sides of the limit:
// 1023 passes whole, 1024 loses one character.
TEST(Alerts, TextsOf1024BytesOrMoreAreCutTo1023) {
    test::TestHost t;
    const size_t lengths[] = {1023, 1024, 5000};
    for (size_t n : lengths) ShowAlert(*t.host, std::string(n, 'x'));
    ASSERT_EQ(t.platform.alerts.size(), 3u);
    EXPECT_EQ(t.platform.alerts[0].size(), 1023u);
    EXPECT_EQ(t.platform.alerts[1].size(), 1023u);
    EXPECT_EQ(t.platform.alerts[2].size(), 1023u);
}

TEST(Alerts, HeadlessLinesWriteNewlinesAsBackslashN) {
    FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    HeadlessPlatform p(HeadlessOptions{}, out);
    p.ShowAlert("two\nlines");
    p.SystemLog("inGX GXmsg");
    // Switching a stream from writing to reading needs a reposition in between, which also flushes
    // what was written.
    std::rewind(out);
    char buf[128] = {};
    size_t n = std::fread(buf, 1, sizeof buf - 1, out);
    std::fclose(out);
    EXPECT_EQ(std::string(buf, n), "alert: two\\nlines\nlog: inGX GXmsg\n");
}

TEST(Folders, BinaryInfoPlistOfABundle) {
    test::TempDir root;
    std::string app = root / "Rook.app";
    test::WriteFile(app + "/Contents/Resources/MAIN.GX", "x");
    plist_t dict = plist_new_dict();
    // The dictionary takes ownership of the string node, so freeing the dictionary frees both.
    plist_dict_set_item(dict, "TAMGameName", plist_new_string("Rook"));
    char* bin = nullptr;
    uint32_t len = 0;
    plist_to_bin(dict, &bin, &len);
    plist_free(dict);
    ASSERT_NE(bin, nullptr);
    // A binary list can contain zero bytes, so the length is passed explicitly.
    test::WriteFile(app + "/Contents/Info.plist", std::string(bin, len));
    std::free(bin);
    EXPECT_EQ(InitFolders(app, root.path()).gameName, "Rook");
}

}  // namespace
}  // namespace velm
