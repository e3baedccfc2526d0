// gxdis then gxasm gives back the same bytes: on every instruction form and size, on canonical
// instructions with random fields (which must print as instructions, not data), on random
// words of every kind, and on whole images.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "assembler.h"
#include "disassembler.h"
#include "isa_canonical.h"
#include "support/asm_helper.h"
#include "support/test_support.h"
#include "vm/isa.h"

namespace velm {
namespace {

using Words = std::vector<uint32_t>;

struct Trip {
    bool same = false;
    bool data = false;  // printed as .dword
    std::string text;
    std::string errors;
};

// Disassembles `w` at `addr` and assembles the line again at the same address.
Trip RoundTrip(const Words& w, uint32_t addr = 0x1000) {
    Trip t;
    gxasm::DisLine line = gxasm::DisassembleAt(w.data(), uint32_t(w.size()), addr);
    t.text = line.text;
    t.data = line.text.rfind(".dword", 0) == 0;
    gxasm::AsmOptions o;
    o.fragment = true;
    o.fragmentAddress = addr;
    gxasm::AsmResult r = gxasm::Assemble(line.text + "\n", "dis.s", o);
    t.errors = r.ErrorText();
    t.same = r.ok && r.image.size() == 4 * size_t(line.words) &&
             std::memcmp(r.image.data(), w.data(), r.image.size()) == 0;
    return t;
}

// Every two-operand EMOD form at every size with every legal opcode, fields and extension words
// chosen at random; every unary form at every size with every legal opcode; every
// test-and-branch form, size and condition; every other kind.
TEST(AsmRoundTrip, EveryFormAndSize) {
    std::mt19937 rng(1234);
    int checked = 0;
    auto check = [&](uint32_t word) {
        const isa::Decoded d = isa::Decode(word);
        ASSERT_NE(d.kind, isa::Kind::Illegal) << std::hex << word;
        Words w{word};
        for (unsigned k = 1; k < d.words; ++k) w.push_back(uint32_t(rng()));
        if (d.kind == isa::Kind::PushW) w[1] &= 0xFFFF;
        Trip t = RoundTrip(w);
        EXPECT_TRUE(t.same && !t.data) << std::hex << word << ": " << t.text << "\n" << t.errors;
        ++checked;
    };
    for (unsigned emod = 0; emod < 32; ++emod) {
        if (!isa::kTwoOpForms[emod].valid) continue;
        for (unsigned size = 0; size < 4; ++size)
            for (unsigned op = 0; op < 32; ++op) {
                if (isa::kTwoOpInfo[op].illegal) continue;
                isa::TwoOpFields f{.ra = uint32_t(rng()) & 15,
                                   .rb = uint32_t(rng()) & 15,
                                   .q4 = int32_t(uint32_t(rng()) % 16) - 8,
                                   .d16 = int32_t(uint32_t(rng()) % 65536) - 32768};
                check(isa::EncodeTwoOp(op, size, emod, f));
            }
    }
    for (isa::UnaryForm form : {isa::kUnAbsIdx, isa::kUnFpD16, isa::kUnReg, isa::kUnAbs})
        for (unsigned size = 0; size < 4; ++size)
            for (unsigned op = 0; op < 32; ++op)
                if (!isa::kUnaryInfo[op].illegal)
                    check(isa::EncodeUnary(
                        op, size, form,
                        int32_t(uint32_t(rng()) & 0xFFFF) - (form == isa::kUnFpD16 ? 32768 : 0)));
    for (unsigned form = 0; form < 4; ++form)
        for (unsigned size = 0; size < 4; ++size)
            for (unsigned cond = 0; cond < 8; ++cond)
                check(isa::EncodeTB(cond, size, isa::TbForm(form), (uint32_t(rng()) & 0x3FFFFF) << 2));
    for (unsigned cond = 0; cond < 8; ++cond)
        check(isa::EncodeBranch(cond, (uint32_t(rng()) & 0x3FFFFF) << 2));
    check(isa::EncodeJmp(0xFFFFFC));
    check(isa::EncodeJmpt(15, 0x1234));
    check(isa::EncodeJsr(65535));
    check(isa::EncodeJsrr(9, 16));
    check(isa::EncodeEnter(15, (1u << 18) - 1));
    check(isa::EncodeRet(15));
    check(isa::EncodePushWS(0xFFFF));
    check(isa::EncodePushDS(-(1 << 21)));
    check(isa::EncodePushQS((1 << 21) - 1));
    for (isa::Kind k :
         {isa::Kind::Dlog, isa::Kind::WaitPaint, isa::Kind::Sys, isa::Kind::Halt, isa::Kind::Yield,
          isa::Kind::Resume, isa::Kind::Nop, isa::Kind::PushW, isa::Kind::PushD, isa::Kind::PushQ})
        check(isa::EncodeSimple(k));
    EXPECT_GT(checked, 2000);
}

// Immediates the assembler would shorten come back with the forced form; floating-point
// immediates come back as numbers where that reads back exactly.
TEST(AsmRoundTrip, ImmediatesKeepTheirForm) {
    const std::pair<Words, const char*> cases[] = {
        {{isa::EncodeTwoOp(isa::kOpADD, 2, 22, {.ra = 1}), 5}, "add.d/22 R1, 5"},
        {{isa::EncodeTwoOp(isa::kOpADD, 3, 13, {}), 0x10, 0xFFFFFFFF, 0}, "add.q/13 [0x10], 0xFFFFFFFF"},
        {{isa::EncodeTwoOp(isa::kOpFADD, 3, 22, {.ra = 2}), 0, 0x3FF80000}, "fadd.q R2, 1.5"},
        {{isa::EncodeTwoOp(isa::kOpFADD, 2, 22, {.ra = 2}), 0x7FC00001}, "fadd.d R2, 0x7FC00001"},
        {{isa::EncodeTwoOp(isa::kOpADD, 3, 30, {.ra = 2, .q4 = -1})}, "add.q R2, 0xFFFFFFFF"},
        {{isa::EncodeTwoOp(isa::kOpADD, 2, 22, {.ra = 1}) | 0xABC00000, 5}, "add.d/22 R1, 5 !0xABC00000"},
        {{0x0000012C}, "nop !0x133"},
    };
    for (auto& [w, text] : cases) {
        Trip t = RoundTrip(w);
        EXPECT_EQ(t.text, text);
        EXPECT_TRUE(t.same) << t.errors;
    }
}

// Random words of every kind, with random extension words: the listing line always reassembles
// to the same bytes, and it is an instruction (with its ignored bits as "!bits") unless the
// word is illegal.
TEST(AsmRoundTrip, RandomWords) {
    std::mt19937 rng(20240601);
    int asData = 0, illegal = 0;
    const int n = 20000;
    for (int k = 0; k < n; ++k) {
        Words w{uint32_t(rng()), uint32_t(rng()), uint32_t(rng()), uint32_t(rng())};
        // Bias half of the words towards the EMOD 12 and 20 classes, which share few low codes.
        if (k & 1) w[0] = (w[0] & ~31u) | (k & 2 ? 12u : 20u);
        Trip t = RoundTrip(w);
        ASSERT_TRUE(t.same) << std::hex << w[0] << ": " << t.text << "\n" << t.errors;
        const isa::Decoded d = isa::Decode(w[0]);
        // Only illegal words and a PUSHW with the unused half of its word set print as data.
        const bool mustBeData = d.kind == isa::Kind::Illegal || (d.kind == isa::Kind::PushW && (w[1] >> 16));
        EXPECT_EQ(t.data, mustBeData) << std::hex << w[0] << ": " << t.text;
        asData += t.data;
        illegal += d.kind == isa::Kind::Illegal;
    }
    EXPECT_LT(asData, n / 4);
    EXPECT_GT(illegal, 0);
}

// The same instructions with the ignored bits cleared print as instructions, never as data.
TEST(AsmRoundTrip, RandomCanonicalWordsPrintAsInstructions) {
    std::mt19937 rng(77);
    for (int k = 0; k < 20000; ++k) {
        uint32_t raw = uint32_t(rng());
        if (k & 1) raw = (raw & ~31u) | (k & 2 ? 12u : 20u);
        if (!isa::IsLegal(raw)) continue;
        Words w{gxasm::Canonical(raw), uint32_t(rng()), uint32_t(rng()), uint32_t(rng())};
        if (isa::Decode(w[0]).kind == isa::Kind::PushW) w[1] &= 0xFFFF;
        Trip t = RoundTrip(w);
        ASSERT_TRUE(t.same && !t.data) << std::hex << raw << " -> " << w[0] << ": " << t.text << "\n"
                                       << t.errors;
    }
}

TEST(AsmRoundTrip, IllegalWordsAreMarked) {
    for (uint32_t w :
         {0x00000004u, 0xFFFFFFE4u, isa::EncodeTwoOp(24, 2, 28, {}), isa::EncodeTwoOp(29, 0, 1, {}),
          isa::EncodeUnary(7, 2, isa::kUnReg, 1), isa::EncodeUnary(31, 3, isa::kUnAbs)}) {
        gxasm::DisLine line = gxasm::DisassembleAt(&w, 1, 0x200);
        EXPECT_TRUE(line.illegal) << std::hex << w;
        EXPECT_EQ(line.note, "  illegal");
        EXPECT_EQ(line.words, 1u);
    }
}

// An instruction whose extension words lie past the end of the image is listed as data.
TEST(AsmRoundTrip, InstructionCutShortIsData) {
    const uint32_t jsr = isa::EncodeJsr(4);
    gxasm::DisLine line = gxasm::DisassembleAt(&jsr, 1, 0x200);
    EXPECT_EQ(line.words, 1u);
    EXPECT_EQ(line.text, ".dword 0x00040054");
    EXPECT_NE(line.note.find("cut short"), std::string::npos) << line.note;
}

// A whole image: header fields and initial header bytes, code, data and the sys pool.
TEST(AsmRoundTrip, WholeImages) {
    std::mt19937 rng(5);
    std::string code;
    for (int k = 0; k < 3000; ++k) {
        uint32_t w = uint32_t(rng());
        code.append(reinterpret_cast<const char*>(&w), 4);
    }
    std::string random = test::MakeImage(code, 100, 4096, 8192);
    random[8] = 1;    // R0's initial value
    random[300] = 7;  // a header byte the host does not read
    std::string assembled = test::AssembleOrDie(
        ".stacksize 1000\n.header 40\n.dword 0x12345678\n.text\n"
        "main: enter 1, 8\n  sys SYS_RECT, 0, R1, [FP + 12], [x + R2], [x], \"s\", 7\n  ret 1\nx: .dword 1\n"
        ".bss\n  .space 10\n");
    std::string odd = test::MakeImage(code.substr(0, 40) + "\x01\x02\x03", 0, 4096, 4096);  // ImageSize 555
    for (const std::string& img : {random, assembled, odd}) {
        std::string listing, error;
        ASSERT_TRUE(gxasm::DisassembleImage(img, listing, error)) << error;
        gxasm::AsmResult r = gxasm::Assemble(listing, "listing.s");
        ASSERT_TRUE(r.ok) << r.ErrorText();
        EXPECT_TRUE(r.image == img) << listing.substr(0, 2000);
    }
}

}  // namespace
}  // namespace velm
