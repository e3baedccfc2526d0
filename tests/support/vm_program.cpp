// Machine programs for the interpreter tests (see vm_program.h).
#include "support/vm_program.h"

#include <cstring>
#include <stdexcept>

#include "vm/interp.h"
#include "vm/loader.h"

namespace velm::test {

// The address is taken before the extension words go in, so it names the instruction word itself,
// which is what SetTarget and similar patches need.
uint32_t VmProgram::Two(unsigned op, unsigned size, unsigned emod, isa::TwoOpFields f,
                        std::initializer_list<uint32_t> ext) {
    uint32_t at = Word(isa::EncodeTwoOp(op, size, emod, f));
    for (uint32_t e : ext) words.push_back(e);
    return at;
}

uint32_t VmProgram::RegImm(unsigned op, unsigned size, unsigned ra, uint64_t imm) {
    // A QWORD immediate takes two extension words, low half first: 0x1122334455667788 is stored as
    // 0x55667788, then 0x11223344. Other sizes take one word and drop the upper half.
    if (size == isa::kQword) return Two(op, size, 22, {.ra = ra}, {uint32_t(imm), uint32_t(imm >> 32)});
    return Two(op, size, 22, {.ra = ra}, {uint32_t(imm)});
}
uint32_t VmProgram::RegReg(unsigned op, unsigned size, unsigned ra, unsigned rb) {
    return Two(op, size, 28, {.ra = ra, .rb = rb});
}
uint32_t VmProgram::RegQ4(unsigned op, unsigned size, unsigned ra, int q4) {
    return Two(op, size, 30, {.ra = ra, .q4 = q4});
}
uint32_t VmProgram::Unary(unsigned op, unsigned size, isa::UnaryForm form, int32_t regOrD16,
                          std::initializer_list<uint32_t> ext) {
    uint32_t at = Word(isa::EncodeUnary(op, size, form, regOrD16));
    for (uint32_t e : ext) words.push_back(e);
    return at;
}
// Turns the address back into an index, so 520 means words[2]; at() throws when that index is past
// the end. The low 10 bits of the word stay and the upper 22 are cleared before the new target is
// merged, so patching twice leaves only the last target.
void VmProgram::SetTarget(uint32_t at, uint32_t target) {
    uint32_t& w = words.at((at - 512) / 4);
    w = (w & 1023) | isa::TargetBits(target);
}
std::string VmProgram::Bytes() const {
    std::string s(words.size() * 4, '\0');
    if (!words.empty()) std::memcpy(s.data(), words.data(), s.size());
    return s;
}

// The image has to be on disk before the load, and StartMessage comes last because it builds on
// the SP found in the loaded machine.
VmMachine::VmMachine(const VmProgram& p, uint32_t dataSize, uint32_t stackSize, uint32_t heapSize) {
    WriteFile(game / "MAIN.GX", MakeImage(p.Bytes(), dataSize, stackSize, heapSize));
    t = std::make_unique<TestHost>(game.path(), save.path());
    if (!LoadProgramImage(*t->host)) throw std::runtime_error("program did not load");
    StartMessage();
}

// The frame takes 8 bytes: with SP at 10000 the return address goes to 9992, the byte count to
// 9996, and SP becomes 9992. SP is not reset first, so a second call while a frame is still on the
// stack puts the new one below it.
void VmMachine::StartMessage() {
    uint32_t sp = CbU32(m(), cb::kSP) - 8;
    SetU32(sp, 0);      // return address 0: RET from the handler's frame ends the run
    SetU32(sp + 4, 0);  // argument byte count
    SetCbU32(m(), cb::kSP, sp);
    SetCbU32(m(), cb::kPC, 512);
}

void VmMachine::Run() { RunMachine(host()); }

// These four take addresses as offsets from the machine's base and check no bounds; the caller
// keeps the whole 4 or 8 bytes inside memory.
uint32_t VmMachine::U32(uint32_t addr) { return LoadU32(m().base + addr); }
uint64_t VmMachine::U64(uint32_t addr) { return LoadU64(m().base + addr); }
void VmMachine::SetU32(uint32_t addr, uint32_t v) { StoreU32(m().base + addr, v); }
void VmMachine::SetU64(uint32_t addr, uint64_t v) { StoreU64(m().base + addr, v); }

}  // namespace velm::test
