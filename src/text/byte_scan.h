// The one way the tool looks for line ends and colons inside a block: the
// places of a byte value in 16 bytes at a time, as a bit mask. Where the
// processor has the vector instructions for it, one compare does the piece.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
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

// The index of the lowest set bit of a mask that is not 0.
inline int LowestBit(uint64_t mask) {
    return __builtin_ctzll(mask);
}

}  // namespace puftest
