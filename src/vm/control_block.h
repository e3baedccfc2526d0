// The fixed layout of the ControlBlock (the first 512 bytes of MachineMemory) and of the
// MAIN.GX header that it reuses. Every offset the host uses is named here once.
#pragma once
#include <cstdint>

namespace velm {

using VmAddr = uint32_t;

namespace cb {
constexpr VmAddr kSize = 512;            // the ControlBlock; execution starts right after it
constexpr VmAddr kRegisters = 8;         // R0..R15 at 8 + 8*k
constexpr VmAddr Reg(unsigned k) { return kRegisters + 8 * k; }
constexpr VmAddr kR14 = 120;             // result register of system calls
constexpr VmAddr kR15 = 128;             // ParamBlock address for SYS, string for DLOG
constexpr VmAddr kPC = 136;
constexpr VmAddr kStackTop = 144;
constexpr VmAddr kStackLimit = 152;
constexpr VmAddr kSP = 160;
constexpr VmAddr kFP = 168;
constexpr VmAddr kYieldChain = 176;
constexpr VmAddr kBlockCount = 184;
constexpr VmAddr kFlags = 192;
constexpr VmAddr kResult = 193;
constexpr VmAddr kHostVersion = 195;     // 5 bytes: 0, HostMajor, HostMinor, HostPlatform, 0
constexpr VmAddr kHostMajor = 196;
constexpr VmAddr kHostMinor = 197;
constexpr VmAddr kHostPlatform = 198;
constexpr VmAddr kImmScratch = 256;

// Header fields, read only by the loader.
constexpr VmAddr kMagic = 208;           // "VELM"
constexpr VmAddr kFormatDigit = 212;     // 16-bit 0x0036
constexpr VmAddr kVersionMajor = 218;
constexpr VmAddr kVersionMinor = 219;
constexpr VmAddr kImageSize = 224;
constexpr VmAddr kDataSize = 232;
constexpr VmAddr kStackSize = 240;
constexpr VmAddr kHeapSize = 248;

static_assert(Reg(14) == kR14 && Reg(15) == kR15, "R14/R15 slots");
static_assert(Reg(16) == kPC, "PC follows the registers");
}  // namespace cb

// Flag bits of the Flags byte.
constexpr uint8_t kFlagOdd = 1;       // lowest bit of the last result
constexpr uint8_t kFlagZero = 2;      // the last result was zero
constexpr uint8_t kFlagNegative = 4;  // top bit of the last result for its size

}  // namespace velm
