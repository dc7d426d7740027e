// SPDX-License-Identifier: MIT
// Copyright (c) 2026 the tiliq authors
// The row shapes of the x86 paths, written once for every vector width: the
// rule and the gradient on a register, a run of registers that follow on
// from its start, a run of aligned registers between two ends, and the
// opaque, streamed and clearing rows. How a row is cut, and why a blend
// loads each register before the one before it is stored, is Sse2.hpp's.
//
// This file has no include guard on purpose: Sse2.hpp, Avx2.hpp and
// Avx512.hpp each include it inside their own namespace, and the wider two
// inside their target region, so each path gets its own copy compiled for
// its own instructions, and the forced inlining holds within each copy.
// Before it, the path defines its vector record V:
//
//   using Vec; kPixels, kBytes          a register, and its pixels and bytes
//   load(p), store(p, v)                kBytes at p, on any boundary
//   store_aligned(p, v), stream(p, v)   at p on a kBytes boundary; stream
//                                       past the caches
//   widen_lo(v), widen_hi(v), pack(lo, hi)
//                                       a register's bytes as 16-bit lanes,
//                                       in two halves, and back, saturated
//   mullo, mulhi, add, sub; splat(x)    on 16-bit lanes; x in each lane
//   alpha(v)                            each pixel's lane 3 in its four lanes
//   words(w), x_byte(), or_(a, b)       the word w in each pixel; 0xff000000
//   weights(w); spread_lo(s), spread_hi(s)
//                                       kPixels gradient weights from w, and
//                                       each one's low byte in its pixel's
//                                       lanes, for widen_lo's and widen_hi's
//                                       pixels
//
// The shapes are plain functions, not templates, but for the ones that take
// a step to apply: a template instantiated at the end of the translation
// unit would lose the target region with GCC, and its forced inlining with
// it.

using Vec = V::Vec;

// The first multiple of alignment (a power of two) after p: p + alignment
// when p is on one.
TOVI_INLINE uint8_t *next_aligned(uint8_t *p, uintptr_t alignment) {
    return p + (alignment - (reinterpret_cast<uintptr_t>(p) & (alignment - 1)));
}

// The words of an opaque fill as an aligned store sees them: a row of a
// window whose stride is no multiple of four starts between two words, and
// then the word is turned by the bytes it is offset by.
TOVI_INLINE Vec aligned_words(const uint8_t *p, Vec words, uint32_t word) {
    const uint32_t offset = static_cast<uint32_t>(-reinterpret_cast<uintptr_t>(p)) & 3u;
    if (offset == 0)
        return words;
    return V::words(word >> (8 * offset) | word << (32 - 8 * offset));
}

// The rule on 16-bit lanes: (add + old * keep) * 257 >> 16.
TOVI_INLINE Vec blend_lanes(Vec old, Vec keep, Vec add) {
    return V::mulhi(V::add(V::mullo(old, keep), add), V::splat(257));
}

// The rule on the pixels of a register, with a path's Lanes' keep and add.
TOVI_INLINE Vec blend_vec(Vec old, Vec keep, Vec add) {
    // Two statements, the low half first: as the arguments of one call GCC
    // computes the high half first, which measured a fifth slower on AVX2.
    const Vec lo = blend_lanes(V::widen_lo(old), keep, add);
    const Vec hi = blend_lanes(V::widen_hi(old), keep, add);
    return V::pack(lo, hi);
}

// Gradient pixels in 16-bit lanes: each channel mixed from left towards
// right by its pixel's weight s, then blended over old with the mixed alpha
// (lane 3 of each pixel) as its opacity. left * (255 - s) + right * s is
// left * 255 + (right - left) * s, so with base = left * 255 + 1 and slope =
// right - left one multiply gives the mix plus one. The lanes compute modulo
// 2^16, which is exact because the result is 1..65026.
TOVI_INLINE Vec gradient_lanes(Vec old, Vec s, Vec base, Vec slope) {
    const Vec m257 = V::splat(257);
    const Vec value = V::mulhi(V::add(base, V::mullo(slope, s)), m257);
    const Vec alpha = V::alpha(value);
    const Vec blended = V::add(V::mullo(value, alpha), V::mullo(old, V::sub(V::splat(255), alpha)));
    return V::mulhi(V::add(blended, V::splat(1)), m257);
}

// The gradient on the pixels of a register, their weights s loaded by
// V::weights, with a path's Ramp's base and slope.
TOVI_INLINE Vec gradient_vec(Vec old, Vec s, Vec base, Vec slope) {
    const Vec lo = gradient_lanes(V::widen_lo(old), V::spread_lo(s), base, slope);
    const Vec hi = gradient_lanes(V::widen_hi(old), V::spread_hi(s), base, slope);
    return V::or_(V::pack(lo, hi), V::x_byte());
}

// n >= kPixels pixels from p: registers that follow on from p, and a last
// one over the run's end, each given by at(q, i), the register at q, pixel
// i of the run, from its old values, before the one before it is stored.
template <typename At>
TOVI_INLINE void follow_on(uint8_t *p, uint32_t n, At at) {
    uint8_t *end = p + 4u * n;
    uint8_t *pending_at = p;
    Vec pending = at(p, 0);
    uint32_t i = V::kPixels;
    for (uint8_t *q = p + V::kBytes; q + V::kBytes <= end; q += V::kBytes, i += V::kPixels) {
        const Vec next = at(q, i);
        V::store(pending_at, pending);
        pending = next;
        pending_at = q;
    }
    if (pending_at + V::kBytes == end) {
        V::store(pending_at, pending);
        return;
    }
    const Vec tail = at(end - V::kBytes, n - V::kPixels);
    V::store(pending_at, pending);
    V::store(end - V::kBytes, tail);
}

// kPixels to 2 * kPixels pixels: a register at p and one over the run's
// end, both given by at(q), the register at q from its old values, before
// either is stored.
template <typename At>
TOVI_INLINE void two_over(uint8_t *p, uint32_t n, At at) {
    uint8_t *last = p + 4u * n - V::kBytes;
    const Vec head = at(p);
    const Vec tail = at(last);
    V::store(p, head);
    V::store(last, tail);
}

// A blended row of at least two registers: the register at p, the ones from
// q (past p, at most one register on) and the one over the end. Only
// neighbours can overlap: the one at p with the one at q, and the last one
// at or after q with the one over the end. Each of those is loaded before
// its neighbour is stored, so where two overlap both take the rule applied
// to the old pixels; the registers between them are blended in place. Rows
// are read in order, as the prefetchers expect; with ahead, the pixels ahead
// bytes further on (the row below) are fetched into the cache as the row
// goes.
TOVI_INLINE void blend_from(uint8_t *p, uint8_t *end, uint8_t *q, Vec keep, Vec add, size_t ahead) {
    const Vec head = blend_vec(V::load(p), keep, add);
    if (q + 2 * V::kBytes > end) {
        // At most one register between the ends.
        const Vec tail = blend_vec(V::load(end - V::kBytes), keep, add);
        if (q + V::kBytes <= end) {
            const Vec middle = blend_vec(V::load(q), keep, add);
            V::store(p, head);
            V::store(q, middle);
        } else {
            V::store(p, head);
        }
        V::store(end - V::kBytes, tail);
        return;
    }
    const Vec second = blend_vec(V::load(q), keep, add);
    V::store(p, head);
    V::store(q, second);
    // Registers that end kBytes or more before the end overlap nothing.
    q += V::kBytes;
    if (ahead != 0) {
        for (; q + 2 * V::kBytes <= end; q += V::kBytes) {
            _mm_prefetch(reinterpret_cast<const char *>(q + ahead), _MM_HINT_T0);
            V::store(q, blend_vec(V::load(q), keep, add));
        }
    } else {
        for (; q + 2 * V::kBytes <= end; q += V::kBytes)
            V::store(q, blend_vec(V::load(q), keep, add));
    }
    const Vec last = blend_vec(V::load(q), keep, add);
    if (q + V::kBytes == end) {
        V::store(q, last);
        return;
    }
    const Vec tail = blend_vec(V::load(end - V::kBytes), keep, add);
    V::store(q, last);
    V::store(end - V::kBytes, tail);
}

// A blended row of n >= kPixels pixels, blended in place: the register over
// the row's end (last) and the one at p are loaded and blended first; then
// the registers from q (p, or the first aligned one after p) up to the
// last are each loaded, blended and stored, two at a time; then the two
// ends are stored. The registers from q overlap none of one another, and
// each end overlaps only registers that were loaded before it is stored, so
// a pixel stored twice gets the rule applied to its old value both times.
// With ahead, the pixels ahead bytes further on (the row below) are fetched
// into the cache, once per two registers.
TOVI_INLINE void blend_in_place(uint8_t *p, uint32_t n, uint8_t *q, Vec keep, Vec add, size_t ahead) {
    uint8_t *last = p + 4u * n - V::kBytes;
    const Vec tail = blend_vec(V::load(last), keep, add);
    const bool apart = q != p;
    Vec head = tail;
    if (apart)
        head = blend_vec(V::load(p), keep, add);
    if (ahead != 0) {
        for (; q + V::kBytes < last; q += 2 * V::kBytes) {
            _mm_prefetch(reinterpret_cast<const char *>(q + ahead), _MM_HINT_T0);
            const Vec a = blend_vec(V::load(q), keep, add);
            const Vec b = blend_vec(V::load(q + V::kBytes), keep, add);
            V::store(q, a);
            V::store(q + V::kBytes, b);
        }
    } else {
        for (; q + V::kBytes < last; q += 2 * V::kBytes) {
            const Vec a = blend_vec(V::load(q), keep, add);
            const Vec b = blend_vec(V::load(q + V::kBytes), keep, add);
            V::store(q, a);
            V::store(q + V::kBytes, b);
        }
    }
    if (q < last)
        V::store(q, blend_vec(V::load(q), keep, add));
    if (apart)
        V::store(p, head);
    V::store(last, tail);
}

// Opaque, n >= kPixels: a store at each end, aligned stores between them,
// fetching the row below ahead bytes on (none for 0).
TOVI_INLINE void fill_from(uint8_t *p, uint32_t n, Vec words, uint32_t word, size_t ahead) {
    uint8_t *end = p + 4u * n;
    V::store(p, words);
    const Vec inner = aligned_words(p, words, word);
    uint8_t *q = next_aligned(p, V::kBytes);
    if (ahead != 0) {
        for (; q + V::kBytes <= end; q += V::kBytes) {
            _mm_prefetch(reinterpret_cast<const char *>(q + ahead), _MM_HINT_T0);
            V::store_aligned(q, inner);
        }
    } else {
        for (; q + V::kBytes <= end; q += V::kBytes)
            V::store_aligned(q, inner);
    }
    if (q != end)
        V::store(end - V::kBytes, words);
}

// Opaque, n >= kPixels: as fill_from, but the aligned stores between the
// ends go a cache line (kLine bytes) a turn, and the row below is fetched
// once a turn. One store a turn leaves the loop's own steps in the way of
// the stores: over squares at scattered positions the line a turn was
// faster from 64 pixels up on both the SSE2 and AVX2 paths (see their
// kernels for the figures).
constexpr uint32_t kLine = 64;

TOVI_INLINE void fill_lines(uint8_t *p, uint32_t n, Vec words, uint32_t word, size_t ahead) {
    constexpr uint32_t kTurn = kLine / V::kBytes;
    uint8_t *end = p + 4u * n;
    V::store(p, words);
    const Vec inner = aligned_words(p, words, word);
    uint8_t *q = next_aligned(p, V::kBytes);
    if (ahead != 0) {
        for (; q + kLine <= end; q += kLine) {
            _mm_prefetch(reinterpret_cast<const char *>(q + ahead), _MM_HINT_T0);
            for (uint32_t k = 0; k < kTurn; ++k)
                V::store_aligned(q + k * V::kBytes, inner);
        }
    } else {
        for (; q + kLine <= end; q += kLine)
            for (uint32_t k = 0; k < kTurn; ++k)
                V::store_aligned(q + k * V::kBytes, inner);
    }
    for (; q + V::kBytes <= end; q += V::kBytes)
        V::store_aligned(q, inner);
    if (q != end)
        V::store(end - V::kBytes, words);
}

// As fill_from, with non-temporal stores between the ends.
TOVI_INLINE void stream_from(uint8_t *p, uint32_t n, Vec words, uint32_t word) {
    uint8_t *end = p + 4u * n;
    V::store(p, words);
    const Vec inner = aligned_words(p, words, word);
    for (uint8_t *q = next_aligned(p, V::kBytes); q + V::kBytes <= end; q += V::kBytes)
        V::stream(q, inner);
    V::store(end - V::kBytes, words);
}

// Alpha 0 with no colour, n >= kPixels: only the fourth byte is set, which
// may be done twice, so the registers may overlap in any order.
TOVI_INLINE void clear_from(uint8_t *p, uint32_t n) {
    const Vec x = V::x_byte();
    const uint32_t whole = n & ~(V::kPixels - 1);
    for (uint32_t i = 0; i < whole; i += V::kPixels)
        V::store(p + 4u * i, V::or_(V::load(p + 4u * i), x));
    uint8_t *last = p + 4u * (n - V::kPixels);
    V::store(last, V::or_(V::load(last), x));
}
