// gxasm's program model: the statements a source parses into, the symbol table, and the
// Assembler that lays them out in two passes. Pass 1 fixes every statement's length and
// encoding choice; pass 2 evaluates every value with all labels known and emits the bytes.
// Its members are defined by part: asm_statements.cpp (parsing, directives, layout, image),
// asm_values.cpp (names and value checks), asm_encode.cpp (instructions), asm_sys_pool.cpp
// (sys and dlog with their pool), asm_symbols.cpp (the symbol output).
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "asm_expr.h"
#include "assembler.h"
#include "vm/control_block.h"
#include "vm/isa.h"

namespace velm::gxasm::detail {

using isa::Place;

enum class OK { Reg, Abs, Idx, Fp, Imm, Str };
struct Opnd {
    OK k = OK::Imm;
    uint64_t reg = 0;  // Reg, Idx
    ExprP e;           // Abs, Idx (may be null: [Rn]), Fp (may be null: [FP]), Imm
    std::string str;   // Str
};

enum class Section { Text, Bss, Header };

enum class SK { Label, Const, Directive, Instr };
struct Stmt {
    int file = 0, line = 0;
    SK kind = SK::Instr;
    std::string name;  // label or constant name, directive (lower case), mnemonic (upper case)
    int size = -1;     // size suffix, -1 when none
    int force = -1;    // "/N": a forced EMOD form
    std::vector<Opnd> ops;
    ExprP value;          // Const
    std::string spelled;  // Instr: the mnemonic as written
    ExprP extra;          // Instr: "! bits" set in the word where the machine ignores them
    // Layout (pass 1)
    Section section = Section::Text;
    uint32_t offset = 0;  // within its section
    uint32_t length = 0;  // bytes
    int choice = -1;      // the encoding picked in pass 1 (EMOD, or a push kind)
    bool failed = false;
    uint32_t poolOffset = 0;            // sys/dlog: the ParamBlock or string in the pool
    std::vector<uint32_t> poolStrings;  // sys: pool offsets of string arguments
    uint32_t hereAtDef = 0;             // Const: the address where it was defined
    bool rawSys = false;                // "sys/raw": a command word the table does not list
};

struct Symbol {
    enum Kind { Label, Const } kind = Label;
    Section section = Section::Text;
    uint32_t offset = 0;
    ExprP e;
    int file = 0, line = 0;
    bool seen = false;  // pass 1 has passed its definition
    bool evaluating = false;
    uint32_t hereAtDef = 0;
};

// Reads a whole file from disk; false with `why` set to the system's reason.
bool ReadWholeFile(const std::string& path, std::string& bytes, std::string& why);

inline bool FitsU32(int64_t v) {
    return v >= -2147483648LL && v <= 4294967295LL;
}

class Assembler : public ExprEnv {
  public:
    explicit Assembler(const AsmOptions& o) : opt_(o) {}
    AsmResult Run(const std::string& source, const std::string& fileName);

  private:
    const AsmOptions& opt_;
    std::vector<std::string> files_;
    std::vector<Stmt> stmts_;
    std::map<std::string, Symbol> syms_;
    std::vector<AsmError> errors_;
    int pass_ = 0;
    std::string scope_;  // the last plain label seen while parsing

    // Header settings
    int versionMajor_ = kDefaultVersionMajor, versionMinor_ = kDefaultVersionMinor;
    int64_t dataSizeSet_ = -1;
    uint32_t stackSize_ = kDefaultStackSize, heapSize_ = kDefaultHeapSize;
    bool stackSet_ = false, heapSet_ = false, versionSet_ = false;
    std::string header_ = std::string(cb::kSize, '\0');
    // Where the sizes were set, for errors about them (the last line of the source otherwise).
    int datasizeFile_ = 0, datasizeLine_ = 0, sizeFile_ = 0, sizeLine_ = 0;

    // Layout
    uint32_t textBase_ = cb::kSize;
    uint32_t textSize_ = 0;  // before the pool
    uint32_t poolBase_ = 0;  // address of the pool
    uint32_t poolSize_ = 0;
    uint32_t bssSize_ = 0;
    uint32_t bssAlign_ = 4;
    bool layoutDone_ = false;
    std::string text_;  // code, data and pool bytes
    std::string pool_;
    Section section_ = Section::Text;
    uint32_t textOff_ = 0, bssOff_ = 0, headerOff_ = 0;

    // Current statement while evaluating
    const Stmt* cur_ = nullptr;
    uint32_t here_ = 0;
    bool hereKnown_ = true;

    const ExprP zero_ = std::make_shared<Expr>();  // the value of a missing offset ([Rn], [FP])

    // ---- asm_statements.cpp: parsing, directives, layout and the image
    size_t FileIndex(const std::string& name) const;
    void Error(int file, int line, const std::string& text);
    void Error(const Stmt& s, const std::string& text);
    void ParseText(const std::string& source, int file, int depth);
    bool ParseOperand(Parser& p, Opnd& o);
    bool ParseOperands(Parser& p, std::vector<Opnd>& ops, ExprP* extra = nullptr);
    bool DefineName(const std::string& name, Symbol s, int file, int line);
    void ParseLine(const std::vector<Tok>& toks, int file, int line, int depth);
    void Include(const std::string& name, int file, int line, int depth);
    uint32_t BssBase() const { return textBase_ + textSize_ + poolSize_; }
    uint32_t& Loc() {
        return section_ == Section::Text ? textOff_ : section_ == Section::Bss ? bssOff_ : headerOff_;
    }
    uint32_t Addr(Section sec, uint32_t off) const {
        return sec == Section::Text ? textBase_ + off : sec == Section::Header ? off : BssBase() + off;
    }
    bool Layout();
    void Emit();
    uint32_t DataSize() const { return dataSizeSet_ >= 0 ? uint32_t(dataSizeSet_) : bssSize_; }
    std::string BuildImage();
    void Put(const Stmt& s, uint32_t at, const void* bytes, size_t n);
    void Directive(Stmt& s, Stmt* out);

    // ---- asm_values.cpp: names, evaluation and the checks a value passes before it is emitted
    static bool Builtin(const std::string& name, int64_t& v);
    Val Unknown();
    Val Bad(const std::string& text) override;
    Val SymbolValue(const std::string& name) override;
    Val Here() override;
    Val Eval(const ExprP& e) { return EvalExpr(e, *this); }
    bool KnownInt(const Stmt& s, const ExprP& e, int64_t& out, const char* what);
    bool IntIn(const Val& v, int64_t lo, int64_t hi, const std::string& what, int64_t& out);
    bool Word32(const ExprP& e, const std::string& what, uint32_t& out);
    bool ImmBits(const Val& v, unsigned size, uint64_t& bits);
    static bool BitsFitQ4(uint64_t bits, unsigned size, int32_t& q);
    static bool SilentBits(const Val& v, unsigned size, uint64_t& bits);
    bool ImmFitsQ4Now(const ExprP& e, unsigned size);

    // ---- asm_encode.cpp: instructions
    void EmitWords(Stmt& s, std::vector<uint32_t> w);
    static Place PlaceOfA(const Opnd& o);
    static Place PlaceOfB(const Opnd& o, Place a, bool q4);
    static std::string Describe(Place p) { return std::string(isa::PlaceName(p)); }
    bool Reg4(const Opnd& o, unsigned& r);
    ExprP ZeroIfNull(const ExprP& e) { return e ? e : zero_; }
    void TwoOperand(Stmt& s, bool emit, unsigned op);
    void Unary(Stmt& s, bool emit, unsigned op);
    enum PushKind { kPushW, kPushWS, kPushD, kPushDS, kPushQ, kPushQS };
    void PushImmediate(Stmt& s, bool emit, unsigned size);
    static uint32_t PushLength(int kind);
    void EmitPush(Stmt& s, int kind, const ExprP& e);
    bool Target(const ExprP& e, const char* what, uint32_t& t);
    bool SmallInt(const Stmt& s, size_t k, int64_t lo, int64_t hi, const char* what, int64_t& out);
    void Instruction(Stmt& s, Stmt* out);

    // ---- asm_symbols.cpp: the labels and source lines of the laid-out program
    SymbolTable BuildSymbols() const;

    // ---- asm_sys_pool.cpp: sys and dlog, whose ParamBlocks and strings live in the pool
    static uint32_t StoreLength(const Opnd& o);
    uint32_t PoolAdd(uint32_t bytes);
    uint32_t PoolString(const std::string& str);
    void SysCall(Stmt& s, bool emit);
    void DlogText(Stmt& s, bool emit);
};

}  // namespace velm::gxasm::detail
