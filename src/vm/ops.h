// The arithmetic of the machine's operations, written once per operation and stamped out for each
// operand size by the interpreter. Pure functions on host values; no guest memory here.
#pragma once
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

namespace velm::ops {

template <class T> inline T Ld(const uint8_t* p) { T v; std::memcpy(&v, p, sizeof v); return v; }
template <class T> inline void St(uint8_t* p, T v) { std::memcpy(p, &v, sizeof v); }

// Flags from a result at its size: 1 = low bit, 2 = zero, 4 = top bit.
template <class U> inline uint32_t FlagsOf(U r) {
    static_assert(std::is_unsigned_v<U>);
    return uint32_t(r & 1) | (r == 0 ? 2u : 0u) | (uint32_t(r >> (sizeof(U) * 8 - 1)) << 2);
}
// Flags from a result sign-extended to 64 bits.
inline uint32_t FlagsOfValue(int64_t v) { return uint32_t(v & 1) | (v == 0 ? 2u : 0u) | (v < 0 ? 4u : 0u); }
// Flags from a floating-point difference: zero (also -0), negative, or none for a NaN.
template <class F> inline uint32_t FloatFlags(F d) { return d == 0 ? 2u : d < 0 ? 4u : 0u; }

// Signed division truncates toward zero; by zero gives 0 (remainder: the dividend); the most
// negative value divided by -1 wraps to itself with remainder 0.
template <class S> inline S DivS(S x, S y) {
    using U = std::make_unsigned_t<S>;
    if (y == 0) return 0;
    if (y == -1) return S(U(0) - U(x));
    return S(x / y);
}
template <class S> inline S ModS(S x, S y) {
    if (y == 0) return x;
    if (y == -1) return 0;
    return S(x % y);
}
template <class U> inline U DivU(U x, U y) { return y == 0 ? U(0) : U(x / y); }
template <class U> inline U ModU(U x, U y) { return y == 0 ? x : U(x % y); }
template <class U> inline U Add(U x, U y) { return U(uint64_t(x) + uint64_t(y)); }
template <class U> inline U Sub(U x, U y) { return U(uint64_t(x) - uint64_t(y)); }
template <class U> inline U Mul(U x, U y) { return U(uint64_t(x) * uint64_t(y)); }

// Shifts: sizes below QWORD shift the operand widened to 32 bits by the count modulo 32;
// QWORD shifts by the count modulo 64.
template <class U> inline U Lsl(U x, unsigned c) {
    if constexpr (sizeof(U) == 8) return U(x << (c & 63));
    else return U(uint32_t(x) << (c & 31));
}
template <class U> inline U Lsr(U x, unsigned c) {
    if constexpr (sizeof(U) == 8) return U(x >> (c & 63));
    else return U(uint32_t(x) >> (c & 31));
}
template <class U> inline U Asr(U x, unsigned c) {
    using S = std::make_signed_t<U>;
    if constexpr (sizeof(U) == 8) return U(S(x) >> (c & 63));
    else return U(int32_t(S(x)) >> (c & 31));
}

// FTOI and DTOI: truncation toward zero; a NaN gives 0 and values outside the range of a 64-bit
// signed integer give its nearest end (saturation), so the result is always defined.
inline int64_t DoubleToI64(double d) {
    if (d != d) return 0;
    if (d >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
    if (d < -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
    return int64_t(d);
}

// The sign bit of a FLOAT or DOUBLE held in U.
template <class U> constexpr U kSignBit = U(U(1) << (sizeof(U) * 8 - 1));

}  // namespace velm::ops
