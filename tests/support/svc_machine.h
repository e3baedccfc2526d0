// A loaded machine for the service-command tests: a fresh host over temporary game and save
// folders, a program image with room for test data, and helpers that place strings and
// ParamBlocks in MachineMemory and call a group handler as SYS would.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <vector>
#include <memory>
#include <string>

#include "support/test_support.h"
#include "sys/dispatch.h"
#include "vm/loader.h"
#include "vm/machine.h"

namespace velm::test {

using GroupHandler = void (*)(Host&, uint32_t, VmAddr);

struct SvcMachine {
    static constexpr VmAddr kBlock = 1024;  // the ParamBlock
    static constexpr VmAddr kData = 2048;   // strings and buffers placed by Put/Str

    TempDir game, save;
    std::unique_ptr<TestHost> t;
    VmAddr next = kData;

    // saveSub: the save folder is that folder inside `save`, so a test can place files just
    // outside it.
    explicit SvcMachine(uint32_t dataBytes = 1 << 20, const std::string& saveSub = "") {
        WriteFile(game / "MAIN.GX", MakeImage(std::string(4, '\0'), dataBytes));
        t = std::make_unique<TestHost>(game.path(), saveSub.empty() ? save.path() : save / saveSub);
        if (!LoadProgramImage(*t->host)) ADD_FAILURE() << "the test image does not load";
    }
    Host& host() { return *t->host; }
    Machine& m() { return t->host->vm; }
    std::vector<std::string>& alerts() { return t->platform.alerts; }

    // Bytes at a fixed address / at the next free address (returned).
    void Put(VmAddr at, const std::string& bytes) { std::memcpy(m().base + at, bytes.data(), bytes.size()); }
    VmAddr Str(const std::string& s, uint32_t room = 0) {
        VmAddr at = next;
        Put(at, s);
        m().base[at + s.size()] = 0;
        next += uint32_t(std::max<size_t>(s.size() + 1, room)) + 16;
        return at;
    }
    VmAddr Buf(uint32_t size, uint8_t fill = 0xAA) {
        VmAddr at = next;
        std::memset(m().base + at, fill, size);
        next += size + 16;
        return at;
    }
    std::string CStr(VmAddr at) { return std::string(reinterpret_cast<const char*>(m().base + at)); }
    std::string Bytes(VmAddr at, size_t n) { return std::string(reinterpret_cast<const char*>(m().base + at), n); }
    uint32_t Word(VmAddr at) { return LoadU32(m().base + at); }

    // Writes the ParamBlock (command word, then the argument words) and runs the handler.
    void Call(GroupHandler handler, uint32_t group, uint32_t cmd, const std::vector<uint32_t>& words) {
        StoreU32(m().base + kBlock, group << 8 | cmd);
        VmAddr at = kBlock + 4;
        for (uint32_t w : words) StoreU32(m().base + at, w), at += 4;
        SetReg(m(), 15, kBlock);
        handler(host(), cmd, kBlock + 4);
    }
    void SetR14(uint64_t v) { SetCbU64(m(), cb::kR14, v); }
    uint32_t R14() { return CbU32(m(), cb::kR14); }
    uint64_t R14Wide() { return CbU64(m(), cb::kR14); }

    // The reports a command gives, with the PC of its SYS instruction.
    std::string BadAddress(const char* command) {
        char text[96];
        std::snprintf(text, sizeof text, "Bad address in %s at 0x%8.8X. Ack!", command, CbU32(m(), cb::kPC));
        return text;
    }
    std::string UnknownCommand() {
        char text[64];
        std::snprintf(text, sizeof text, "Unknown SYS command at 0x%8.8X. Ack!", CbU32(m(), cb::kPC));
        return text;
    }
};

}  // namespace velm::test
