// Machine programs for the interpreter tests: words built with the encoders of vm/isa.h, loaded
// into a fresh headless Host through LoadProgramImage, then run with RunMachine.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "vm/isa.h"

namespace velm::test {

// Words from address 512 on. Each emitter returns the address of the instruction it wrote.
struct VmProgram {
    std::vector<uint32_t> words;

    uint32_t Here() const { return 512 + 4 * uint32_t(words.size()); }
    uint32_t Word(uint32_t w) { words.push_back(w); return Here() - 4; }
    uint32_t Words(std::initializer_list<uint32_t> ws) {
        uint32_t at = Here();
        for (uint32_t w : ws) words.push_back(w);
        return at;
    }
    // Two-operand: op, size, EMOD form with its fields, then the extension words in order.
    uint32_t Two(unsigned op, unsigned size, unsigned emod, isa::TwoOpFields f, std::initializer_list<uint32_t> ext = {});
    // Common shapes.
    uint32_t RegImm(unsigned op, unsigned size, unsigned ra, uint64_t imm);   // EMOD 22
    uint32_t RegReg(unsigned op, unsigned size, unsigned ra, unsigned rb);    // EMOD 28
    uint32_t RegQ4(unsigned op, unsigned size, unsigned ra, int q4);          // EMOD 30
    uint32_t Unary(unsigned op, unsigned size, isa::UnaryForm form, int32_t regOrD16 = 0,
                   std::initializer_list<uint32_t> ext = {});
    uint32_t UnReg(unsigned op, unsigned size, unsigned reg) { return Unary(op, size, isa::kUnReg, int32_t(reg)); }
    uint32_t Enter(unsigned n, uint32_t locals) { return Word(isa::EncodeEnter(n, locals)); }
    uint32_t Ret(unsigned n = 0) { return Word(isa::EncodeRet(n)); }
    uint32_t Halt() { return Word(isa::kWordHalt); }
    uint32_t Jmp(uint32_t target) { return Word(isa::EncodeJmp(target)); }
    uint32_t Branch(unsigned cond, uint32_t target) { return Word(isa::EncodeBranch(cond, target)); }
    // Patches the target bits of the branch at `at` (for forward branches).
    void SetTarget(uint32_t at, uint32_t target);
    std::string Bytes() const;
};

// A fresh host with the program loaded; PC = 512 and a message frame (return address 0,
// argument byte count 0) at the top of the stack, so that RET from the handler's frame ends
// the run.
struct VmMachine {
    explicit VmMachine(const VmProgram& p, uint32_t dataSize = 4096, uint32_t stackSize = 4096,
                       uint32_t heapSize = 4096);
    TempDir game, save;
    std::unique_ptr<TestHost> t;
    Host& host() { return *t->host; }
    Machine& m() { return t->host->vm; }
    const std::vector<std::string>& alerts() { return t->platform.alerts; }

    // Sets PC = 512 and pushes a fresh message frame below the current SP.
    void StartMessage();
    void Run();  // RunMachine once
    uint64_t R(unsigned k) { return Reg(m(), k); }
    void SetR(unsigned k, uint64_t v) { SetReg(m(), k, v); }
    uint32_t U32(uint32_t addr);
    uint64_t U64(uint32_t addr);
    void SetU32(uint32_t addr, uint32_t v);
    void SetU64(uint32_t addr, uint64_t v);
    uint32_t pc() { return CbU32(m(), cb::kPC); }
    uint32_t sp() { return CbU32(m(), cb::kSP); }
    uint32_t fp() { return CbU32(m(), cb::kFP); }
    uint8_t flags() { return m().base[cb::kFlags]; }
    uint32_t dataBase() { return m().imageSize; }  // the zero-filled data area starts here
};

}  // namespace velm::test
