// docs/commands.md, the game makers' reference, against the command table it documents: every
// command has its row with its command word and its number of argument words, and the page
// names no command the table lacks, so the two cannot drift apart.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <sstream>

#include "support/test_support.h"
#include "sys/command_table.h"

namespace velm {
namespace {

TEST(DocsCommands, EveryCommandIsListedWithItsWordAndArgumentCount) {
    std::string page = test::ReadFile(std::string(VELM_SOURCE_DIR) + "/docs/commands.md");
    ASSERT_FALSE(page.empty()) << "docs/commands.md is missing";
    std::set<std::string> rows;  // "| 0x000 | `SYS_FOPEN` | 2 |" of every command row
    std::istringstream lines(page);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("| 0x", 0) == 0) rows.insert(line.substr(0, line.find(" |", line.find("` |") + 3) + 2));
    for (const SysCommandInfo& c : kSysCommands) {
        char row[96];
        std::string count = c.minArgs == c.maxArgs ? std::to_string(c.maxArgs)
                                                   : std::to_string(c.minArgs) + "-" + std::to_string(c.maxArgs);
        std::snprintf(row, sizeof row, "| 0x%03X | `%.*s` | %s |", c.word(), int(c.name.size()), c.name.data(),
                      count.c_str());
        EXPECT_EQ(rows.erase(row), 1u) << "no row " << row;
    }
    for (const std::string& extra : rows) ADD_FAILURE() << "a row for no command of the table: " << extra;
}

}  // namespace
}  // namespace velm
