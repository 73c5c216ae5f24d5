// The one way the tool looks for line ends and colons inside a block: the
// places of a byte value in 16 bytes at a time, as a bit mask. Where the
// processor has the vector instructions for it, one compare does the piece.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
// GCC for 64-bit Windows does not align the stack for 32-byte spills, so an
// AVX2 function there may fault on a spill that a later change brings in.
#if defined(__x86_64__) && defined(__GNUC__) && !(defined(_WIN32) && !defined(__clang__))
// The walk's one-pass read also has a form for processors with AVX2, chosen
// at run time; the build itself asks for no more than the baseline.
#define PUFTEST_AVX2_MASKS 1
#include <immintrin.h>
#endif

namespace puftest {

inline constexpr std::size_t kScanPiece = 16;

// Bit i is set when data[i] == value, for i from 0 to 15; all 16 bytes must
// be readable.
inline uint32_t ByteMask16(const uint8_t* data, uint8_t value) {
#if defined(__SSE2__)
    const __m128i piece = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data));
    const __m128i wanted = _mm_set1_epi8(static_cast<char>(value));
    return static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(piece, wanted)));
#else
    uint32_t mask = 0;
    for (std::size_t i = 0; i < kScanPiece; ++i) {
        mask |= static_cast<uint32_t>(data[i] == value) << i;
    }
    return mask;
#endif
}

inline constexpr std::size_t kMaskChunk = 64;

// The same for 64 bytes, bit i for data[i]; all 64 bytes must be readable.
inline uint64_t ByteMask64(const uint8_t* data, uint8_t value) {
    return uint64_t{ByteMask16(data, value)} | uint64_t{ByteMask16(data + 16, value)} << 16 |
           uint64_t{ByteMask16(data + 32, value)} << 32 |
           uint64_t{ByteMask16(data + 48, value)} << 48;
}

// The places of a byte value in the same 64 bytes, of it and a second value
// together, and of a letter in either case, each piece loaded once: bit i of
// *firstMask for data[i] == first, of *eitherMask for data[i] == first or
// second, of *letterMask for data[i] == letter in upper or lower case (letter
// a lower-case ASCII letter). The pair's mask comes whole out of the vector
// unit, which has room to spare, rather than as a second mask to combine.
[[gnu::always_inline]] inline void ByteMasks64(const uint8_t* data, uint8_t first, uint8_t second,
                                               uint8_t letter, uint64_t* firstMask,
                                               uint64_t* eitherMask, uint64_t* letterMask) {
#if defined(__SSE2__)
    const __m128i a = _mm_set1_epi8(static_cast<char>(first));
    const __m128i b = _mm_set1_epi8(static_cast<char>(second));
    const __m128i c = _mm_set1_epi8(static_cast<char>(letter));
    const __m128i lower = _mm_set1_epi8(0x20);
    // Written out: a loop over the four pieces is not unrolled at -O2.
    const auto piece = [data](std::size_t at) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
    };
    const auto bits = [](__m128i p, __m128i value) {
        return uint64_t{static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(p, value)))};
    };
    const __m128i p0 = piece(0);
    const __m128i p1 = piece(16);
    const __m128i p2 = piece(32);
    const __m128i p3 = piece(48);
    const auto either = [a, b](__m128i p) {
        return uint64_t{static_cast<uint32_t>(
            _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(p, a), _mm_cmpeq_epi8(p, b))))};
    };
    *firstMask = bits(p0, a) | bits(p1, a) << 16 | bits(p2, a) << 32 | bits(p3, a) << 48;
    *eitherMask = either(p0) | either(p1) << 16 | either(p2) << 32 | either(p3) << 48;
    *letterMask = bits(_mm_or_si128(p0, lower), c) | bits(_mm_or_si128(p1, lower), c) << 16 |
                  bits(_mm_or_si128(p2, lower), c) << 32 | bits(_mm_or_si128(p3, lower), c) << 48;
#else
    *firstMask = ByteMask64(data, first);
    *eitherMask = *firstMask | ByteMask64(data, second);
    uint64_t mask = 0;
    for (std::size_t i = 0; i < kMaskChunk; ++i) {
        mask |= uint64_t{(data[i] | 0x20) == letter} << i;
    }
    *letterMask = mask;
#endif
}

// The index of the lowest set bit of a mask that is not 0.
inline int LowestBit(uint64_t mask) {
    return __builtin_ctzll(mask);
}
// The index of the highest set bit of a mask that is not 0.
inline int HighestBit(uint64_t mask) {
    return 63 ^ __builtin_clzll(mask);
}

// The 64-byte masks as a template argument, for a scan written once and built
// for both kinds of processor. This one uses what every processor of the
// build's target has.
struct BaselineMasks {
    // Counting a mask's bits takes a call or a long sum here.
    static constexpr bool kCountsBits = false;
    [[gnu::always_inline]] static uint64_t Of(const uint8_t* data, uint8_t value) {
        return ByteMask64(data, value);
    }
    [[gnu::always_inline]] static void OfFirstEitherAndLetter(const uint8_t* data, uint8_t first,
                                                              uint8_t second, uint8_t letter,
                                                              uint64_t* firstMask,
                                                              uint64_t* eitherMask,
                                                              uint64_t* letterMask) {
        ByteMasks64(data, first, second, letter, firstMask, eitherMask, letterMask);
    }
};

#if defined(PUFTEST_AVX2_MASKS)
// The instructions a scan built with Avx2Masks may use: its functions carry
// this target and run only where ProcessorHasAvx2Masks() says so.
#define PUFTEST_AVX2_TARGET "avx2,bmi,popcnt"

inline bool ProcessorHasAvx2Masks() {
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
           __builtin_cpu_supports("popcnt");
}

// 32 bytes to a compare: two compares and two mask moves for 64 bytes.
struct Avx2Masks {
    // popcnt is among the target's instructions.
    static constexpr bool kCountsBits = true;
    // No lambdas here: they would not have the target.
    [[gnu::target(PUFTEST_AVX2_TARGET)]] static uint64_t Pair(__m256i low, __m256i high,
                                                              __m256i wanted) {
        const auto lowBits =
            static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(low, wanted)));
        const auto highBits =
            static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(high, wanted)));
        return uint64_t{lowBits} | uint64_t{highBits} << 32;
    }
    [[gnu::target(PUFTEST_AVX2_TARGET)]] static uint64_t Of(const uint8_t* data, uint8_t value) {
        return Pair(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(data)),
                    _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + 32)),
                    _mm256_set1_epi8(static_cast<char>(value)));
    }
    [[gnu::target(PUFTEST_AVX2_TARGET)]] static uint64_t Either(__m256i piece, __m256i first,
                                                                __m256i second) {
        return static_cast<uint32_t>(_mm256_movemask_epi8(
            _mm256_or_si256(_mm256_cmpeq_epi8(piece, first), _mm256_cmpeq_epi8(piece, second))));
    }
    [[gnu::target(PUFTEST_AVX2_TARGET)]] static void OfFirstEitherAndLetter(
        const uint8_t* data, uint8_t first, uint8_t second, uint8_t letter, uint64_t* firstMask,
        uint64_t* eitherMask, uint64_t* letterMask) {
        const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data));
        const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + 32));
        const __m256i lower = _mm256_set1_epi8(0x20);
        const __m256i a = _mm256_set1_epi8(static_cast<char>(first));
        const __m256i b = _mm256_set1_epi8(static_cast<char>(second));
        *firstMask = Pair(low, high, a);
        *eitherMask = Either(low, a, b) | Either(high, a, b) << 32;
        *letterMask = Pair(_mm256_or_si256(low, lower), _mm256_or_si256(high, lower),
                           _mm256_set1_epi8(static_cast<char>(letter)));
    }
};
#endif

}  // namespace puftest
