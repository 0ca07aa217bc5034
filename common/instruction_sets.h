// The instruction sets that the faster code is written for, and the choice
// of the fastest one this processor and system run.
//
// Every kernel has a plain variant, and on x86-64 an SSE2 one (the
// baseline there) and an AVX2 one.  Compiled to WebAssembly with its
// 128-bit SIMD, the kernel that takes most of the time, the resolution of
// lines into bytes, has a variant of that too (no run-time check there:
// a browser without it refuses the whole module).  The AVX2 variants are compiled for the
// extensions of one list, AVX2_EXTENSIONS below, and the run-time check
// asks the processor for the same list: what the code may use and what is
// checked cannot drift apart.
//
// Each variant is chosen by an instruction_set passed to the kernel, never
// by a global: tests run every variant against the same expected results.
#pragma once

#include <atomic>

#if defined(__x86_64__) && defined(__GNUC__)
#define HAVE_X86_VARIANTS 1
#include <cpuid.h>
#elif defined(__wasm_simd128__)
#define HAVE_WASM_SIMD128_VARIANTS 1
#endif

enum class instruction_set { plain, sse2, avx2, simd128 };

#if defined(HAVE_X86_VARIANTS)
// The extensions the AVX2 variants are compiled for, each with the CPUID
// leaf, register and bit that tell whether the processor has it:
//   X(name, leaf, register, bit)
// (POPCNT and BMI2 count a palette mask's bits and shift by a count in any
// register; MOVBE swaps a word's bytes as it loads or stores it.)
#define AVX2_EXTENSIONS(FIRST, NEXT)                                                               \
    FIRST(avx2, 7, ebx, 5) NEXT(bmi2, 7, ebx, 8) NEXT(popcnt, 1, ecx, 23) NEXT(movbe, 1, ecx, 22)

#define EXTENSION_NAME_FIRST(name, leaf, reg, bit) #name
#define EXTENSION_NAME_NEXT(name, leaf, reg, bit) "," #name
// The target of every AVX2 variant: [[gnu::target(AVX2_TARGET)]].
#define AVX2_TARGET AVX2_EXTENSIONS(EXTENSION_NAME_FIRST, EXTENSION_NAME_NEXT)

namespace instruction_sets_detail {

inline bool cpuid_bit(unsigned leaf, int reg, int bit) {
    unsigned registers[4] = {}; // eax, ebx, ecx, edx
    if (leaf > unsigned(__get_cpuid_max(leaf & 0x80000000u, nullptr))) return false;
    __cpuid_count(leaf, 0, registers[0], registers[1], registers[2], registers[3]);
    return (registers[reg] >> bit & 1) != 0;
}

constexpr int eax = 0, ebx = 1, ecx = 2, edx = 3;

inline bool runs_avx2_variants() {
    // The 256-bit registers also need the system to save them: AVX and
    // OSXSAVE set, and the XMM and YMM state enabled in XCR0.
    if (!cpuid_bit(1, ecx, 28) || !cpuid_bit(1, ecx, 27)) return false;
    unsigned xcr0_low = 0, xcr0_high = 0;
    __asm__("xgetbv" : "=a"(xcr0_low), "=d"(xcr0_high) : "c"(0));
    if ((xcr0_low & 6u) != 6u) return false;
#define EXTENSION_CHECK_FIRST(name, leaf, reg, bit) cpuid_bit(leaf, reg, bit)
#define EXTENSION_CHECK_NEXT(name, leaf, reg, bit) &&cpuid_bit(leaf, reg, bit)
    return AVX2_EXTENSIONS(EXTENSION_CHECK_FIRST, EXTENSION_CHECK_NEXT);
#undef EXTENSION_CHECK_FIRST
#undef EXTENSION_CHECK_NEXT
}

} // namespace instruction_sets_detail
#endif

// Whether this processor and system run the variants for that set.
inline bool runs(instruction_set set) {
#if defined(HAVE_X86_VARIANTS)
    // Asked once, safely from any thread: threads that ask at once all
    // store the same answer.  (No lock, so nothing of the C++ runtime.)
    enum : int { unknown, without, with };
    static std::atomic<int> avx2{unknown};
    int known = avx2.load(std::memory_order_relaxed);
    if (known == unknown) {
        known = instruction_sets_detail::runs_avx2_variants() ? with : without;
        avx2.store(known, std::memory_order_relaxed);
    }
    return set == instruction_set::plain || set == instruction_set::sse2 ||
           (set == instruction_set::avx2 && known == with);
#elif defined(HAVE_WASM_SIMD128_VARIANTS)
    return set == instruction_set::plain || set == instruction_set::simd128;
#else
    return set == instruction_set::plain;
#endif
}

// The fastest set whose variants this processor runs.
inline instruction_set fastest_instruction_set() {
    if (runs(instruction_set::simd128)) return instruction_set::simd128;
    if (runs(instruction_set::avx2)) return instruction_set::avx2;
    if (runs(instruction_set::sse2)) return instruction_set::sse2;
    return instruction_set::plain;
}
