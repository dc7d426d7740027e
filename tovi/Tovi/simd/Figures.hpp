// SPDX-License-Identifier: MIT
// Copyright (c) 2026 the tiliq authors
// The figures, written once: how a rect, a trapezoid, a gradient and a line
// are walked row by row (or pixel by pixel), which of the rule's three cases
// a colour takes (opaque, clear, blended), and when rows stream past the
// caches or fetch the row below. Each instruction set supplies only its row
// kernels, as a struct of static functions (Scalar.hpp, Sse2.hpp, Avx2.hpp,
// Avx512.hpp, Neon.hpp; the x86 ones build their rows from the shapes of
// Shapes.hpp, and Dispatch.hpp's table has a row per path):
//
//   Fill(uint32_t word)                    an opaque colour's word, ready
//   static void fill_row(uint8_t *p, uint32_t n, const Fill &, size_t ahead);
//   static constexpr bool kStreams;        with stream_row and stream_end:
//   static void stream_row(uint8_t *p, uint32_t n, const Fill &);  // n >= kStreamWidth
//   static void stream_end();              orders the streamed stores
//   static void clear_row(uint8_t *p, uint32_t n);
//   Lanes(const Blender &)                 a translucent colour, ready
//   static void blend_row(uint8_t *p, uint32_t n, const Lanes &, size_t ahead);
//   Ramp(Color left, Color right)          a gradient row's edges, ready
//   static void gradient_row(uint8_t *p, uint32_t n, const int16_t *weights, const Ramp &);
//   Pixel(const Blender &)                 for line() only, with
//   static void blend_one(uint8_t *p, const Pixel &);
//   using Narrow; kNarrow                  optional: figures narrower than
//                                          kNarrow pixels are drawn with the
//                                          kernels Narrow, whose set-up is
//                                          cheaper, and the rest out of line
//   using One; kOne                        optional, with Narrow: figures of
//                                          exactly kOne pixels' width are
//                                          drawn with the kernels One, out of
//                                          line, without the row kernels'
//                                          choice of cut
//   static constexpr uint32_t kHeldRow;    optional: rows of up to this many
//                                          pixels can be held blended in
//                                          registers, as a Held:
//   static void blend_held(const uint8_t *p, uint32_t n, const Lanes &, Held &);
//   Lanes::kPaged                          optional: translucent rows at
//                                          least this wide (and with
//                                          Lanes::kPagedWide, at most that)
//                                          in windows whose stride is a
//                                          multiple of kPage are blended by
//   static void blend_paged(uint8_t *p, uint32_t n, const Lanes &, size_t ahead);
//   Fill::kPaged                           optional: opaque rows shorter than
//                                          this in windows whose stride is a
//                                          multiple of kPage are filled by
//   static void fill_paged(uint8_t *p, uint32_t n, const Fill &);
//   Fill::kLong                            optional: the cached rows of
//                                          opaque rects at least this wide
//                                          are filled by
//   static void fill_long(uint8_t *p, uint32_t n, const Fill &);
//   Fill::kFar                             optional: the rows at least this
//                                          wide of opaque fills of
//                                          kFetchedFillBytes or more are
//                                          filled by fill_far, and every
//                                          other row from kFetchedFill up
//                                          fetches the row below
//   static void fill_far(uint8_t *p, uint32_t n, const Fill &, size_t ahead);
//
// The last four are asked of the kernels' own Lanes and Fill, so that
// kernels that inherit another set's and define their own types do not
// inherit them.
//   static void store_held(uint8_t *p, uint32_t n, const Held &);
//
// The four types are made by their constructors, so that no vector value is
// passed to or returned from these templates, which are compiled for no
// target.
//
// A row kernel writes n >= 1 pixels from p by the rule (Tovi/Blend.hpp);
// ahead is the distance to the row below, which it may fetch into the cache
// as it goes, or 0 for none.
//
// Every template here is forced inline into the routine of the table that
// uses it (the entries in each kernels file), and so are the lambdas it hands
// its walkers. The kernels of a target region (AVX2, AVX-512) cannot be
// forced into these templates, which are compiled for no target: their
// table entries are flattened instead, which with GCC inlines everything
// below them once the templates are inside the entry. (Clang 14's flatten
// reaches only the calls written in the entry itself, so there the larger
// row kernels of those two paths stay calls, one per row.) The test
// raster.inline_check reads the symbols of the shipped programs to see that
// nothing was left out of line.
#ifndef TOVI_SIMD_FIGURES_HPP
#define TOVI_SIMD_FIGURES_HPP

#include <stddef.h>
#include <stdint.h>

#include <type_traits>

#include "Tovi/Blend.hpp"
#include "Tovi/Types.hpp"

#define TOVI_INLINE inline __attribute__((always_inline))

namespace Tovi {
namespace simd {

// An opaque fill of this many bytes or more, in rows of at least
// kStreamWidth pixels, is written with non-temporal stores: the figure is
// larger than the last-level cache (32 MB here), so filling it would only
// evict what the program uses next, and the stores skip reading each line
// first. Below it the fill is cached, and from kFetchedFillBytes up it
// fetches the row below as it goes. Measured with the AVX-512 kernels on a
// 3840-pixel-wide window of 8 to 40 MB (medians of 31 fills): filled again
// and again, the cached stores with the fetch win throughout (the 4K window,
// 31.6 MB: 593 µs, 678 without the fetch, 769 streamed); with 64 MB of
// other data touched between fills the streamed ones win from about 20 MB
// (31.6 MB: 879 µs against 1093). The fetch is a tenth slower at 8 MB and
// 12-20% faster from 16 MB up.
constexpr uint64_t kStreamBytes = uint64_t{32} << 20;
constexpr uint32_t kStreamWidth = 64;
constexpr uint64_t kFetchedFillBytes = uint64_t{16} << 20;

inline uint64_t bytes_of(uint32_t width, uint32_t rows) {
    return static_cast<uint64_t>(width) * rows * 4u;
}

inline bool streams(uint32_t width, uint32_t rows) {
    return width >= kStreamWidth && bytes_of(width, rows) >= kStreamBytes;
}

// Translucent rows of kFetchedBlend pixels or more fetch the row below into
// the cache while they are blended: measured over translucent squares of
// sides 8 to 2048, a tenth to a quarter faster from 32 up, and a third off
// the blend of a 4K window.
constexpr uint32_t kFetchedBlend = 32;

// Opaque rows from kFetchedFill up to below kUnfetchedFill pixels fetch the
// row below as they go (sides 192 to 384 a fifth to a third faster), and so
// do the wider rows of fills of kFetchedFillBytes or more (above); the rows
// of smaller wide fills, such as an 800-pixel window, gain nothing from it.
constexpr uint32_t kFetchedFill = 96;
constexpr uint32_t kUnfetchedFill = 512;

inline size_t blend_ahead(uint32_t width, size_t stride) {
    return width >= kFetchedBlend ? stride : 0;
}

inline size_t fill_ahead(uint32_t width, uint32_t rows, size_t stride) {
    return width >= kFetchedFill && (width < kUnfetchedFill || bytes_of(width, rows) >= kFetchedFillBytes) ? stride
                                                                                                           : 0;
}

// A window whose stride is a multiple of this puts every row at the same
// offset in its page.
constexpr size_t kPage = 4096;

// One Bresenham walk along a line's major axis: span pixels from the one at
// p, each given to blend_one, the address stepped by major_step bytes per
// pixel and by minor_step more when the decision term is strictly positive.
// The decision term gets 64 bits so that no window size can overflow it.
template <typename BlendOne>
TOVI_INLINE void walk_line(uint8_t *p, int64_t span, int64_t minor_span, ptrdiff_t major_step,
                           ptrdiff_t minor_step, BlendOne blend_one) {
    int64_t D = 2 * minor_span - span;
    for (int64_t n = 0; n < span; ++n) {
        blend_one(p);
        if (n + 1 == span)
            break;
        p += major_step;
        if (D > 0) {
            p += minor_step;
            D += 2 * (minor_span - span);
        } else {
            D += 2 * minor_span;
        }
    }
}

// A trapezoid's runs, one a row, from left[i] to right[i] inclusive (a row
// whose left lies right of its right is empty), each given to fill as its
// first pixel and its count.
template <typename Fill>
TOVI_INLINE void each_run(uint8_t *row, size_t stride, const int16_t *left, const int16_t *right, uint32_t rows,
                          Fill fill) {
    for (uint32_t i = 0; i < rows; ++i, row += stride) {
        if (left[i] <= right[i])
            fill(row + 4u * static_cast<uint32_t>(left[i]), static_cast<uint32_t>(right[i] - left[i] + 1));
    }
}

// A gradient's rows: row j's edge colours are row_edges() by the low byte of
// row_weights[j], given to fill_row with the row's first pixel.
template <typename FillRow>
TOVI_INLINE void each_gradient_row(uint8_t *first, size_t stride, uint32_t rows, const Corners &corners,
                                   const int16_t *row_weights, FillRow fill_row) {
    for (uint32_t j = 0; j < rows; ++j, first += stride) {
        Color left, right;
        row_edges(corners, static_cast<uint8_t>(row_weights[j]), left, right);
        fill_row(first, left, right);
    }
}

// Whether K hands its narrow figures to other kernels.
template <typename K, typename = void>
struct HasNarrow : std::false_type {};

template <typename K>
struct HasNarrow<K, std::void_t<typename K::Narrow>> : std::true_type {};

// K::kOne, or 0 for kernels that draw no width apart, or whose Narrow
// kernels already take it (kernels that inherit another set's One).
template <typename K, typename = void>
struct OneWidth {
    static constexpr uint32_t pixels = 0;
};

template <typename K>
struct OneWidth<K, std::void_t<typename K::One>> {
    static constexpr uint32_t pixels = K::kOne >= K::kNarrow ? K::kOne : 0;
};

// Name<K>::pixels: K's optional width member, or 0 for kernels without it.
#define TOVI_OPTIONAL_PIXELS(Name, member)                                                                        \
    template <typename K, typename = void>                                                                        \
    struct Name {                                                                                                 \
        static constexpr uint32_t pixels = 0;                                                                     \
    };                                                                                                            \
    template <typename K>                                                                                         \
    struct Name<K, std::void_t<decltype(K::member)>> {                                                            \
        static constexpr uint32_t pixels = K::member;                                                             \
    };

// Rows held blended up to this width (0: none held).
TOVI_OPTIONAL_PIXELS(HeldRow, kHeldRow)
// Translucent rows from this width blended apart in paged windows (0: none),
// up to this one (0: of any width).
TOVI_OPTIONAL_PIXELS(PagedBlend, Lanes::kPaged)
TOVI_OPTIONAL_PIXELS(PagedBlendWide, Lanes::kPagedWide)
// Opaque rows below this width filled apart in paged windows (0: none), and
// those of rects at least this wide (0: none).
TOVI_OPTIONAL_PIXELS(PagedFill, Fill::kPaged)
TOVI_OPTIONAL_PIXELS(LongFill, Fill::kLong)
// Opaque rows at least this wide in fills of kFetchedFillBytes or more,
// filled by K's fill_far (0: none); with it, every other row from
// kFetchedFill up fetches the row below, in fills of any size.
TOVI_OPTIONAL_PIXELS(FarFill, Fill::kFar)

#undef TOVI_OPTIONAL_PIXELS

using RectRoutine = void (*)(uint8_t *, size_t, uint32_t, uint32_t, const Blender &);

// A rect: with K's Narrow kernels when it is narrow, by one (K's One, out of
// line) when it is kOne wide, else by wide (K's rect, out of line); with K's
// own kernels inline when K has no Narrow.
template <typename K>
TOVI_INLINE void narrow_or_wide(uint8_t *first, size_t stride, uint32_t width, uint32_t rows, const Blender &w,
                                RectRoutine one, RectRoutine wide);

// The rect of K's One kernels (none for kernels without them).
template <typename K>
TOVI_INLINE void one_rect(uint8_t *first, size_t stride, uint32_t width, uint32_t rows, const Blender &w);

// The routines of a table (Routines.hpp) over the kernels K.
template <typename K>
struct Figures {
    static TOVI_INLINE void rect(uint8_t *first, size_t stride, uint32_t width, uint32_t rows, const Blender &w) {
        if (is_opaque(w)) {
            const typename K::Fill fill(opaque_word(w));
            if (K::kStreams && streams(width, rows)) {
                for (uint32_t j = 0; j < rows; ++j, first += stride)
                    K::stream_row(first, width, fill);
                // The program reads its pixels after this: the streamed
                // stores are ordered before anything that follows.
                K::stream_end();
                return;
            }
            if constexpr (LongFill<K>::pixels > 0) {
                if (width >= LongFill<K>::pixels) {
                    for (uint32_t j = 0; j < rows; ++j, first += stride)
                        K::fill_long(first, width, fill);
                    return;
                }
            }
            if constexpr (PagedFill<K>::pixels > 0) {
                if (width < PagedFill<K>::pixels && stride % kPage == 0) {
                    for (uint32_t j = 0; j < rows; ++j, first += stride)
                        K::fill_paged(first, width, fill);
                    return;
                }
            }
            // The last row has no row below to fetch.
            size_t ahead = fill_ahead(width, rows, stride);
            if constexpr (FarFill<K>::pixels > 0) {
                if (width >= FarFill<K>::pixels && bytes_of(width, rows) >= kFetchedFillBytes) {
                    for (uint32_t j = 0; j < rows; ++j, first += stride)
                        K::fill_far(first, width, fill, j + 1 < rows ? stride : 0);
                    return;
                }
                ahead = width >= kFetchedFill ? stride : 0;
            }
            for (uint32_t j = 0; j < rows; ++j, first += stride)
                K::fill_row(first, width, fill, j + 1 < rows ? ahead : 0);
            return;
        }
        if (is_clear(w)) {
            for (uint32_t j = 0; j < rows; ++j, first += stride)
                K::clear_row(first, width);
            return;
        }
        const typename K::Lanes c(w);
        const size_t ahead = blend_ahead(width, stride);
        if constexpr (PagedBlend<K>::pixels > 0) {
            constexpr uint32_t wide = PagedBlendWide<K>::pixels;
            if (width >= PagedBlend<K>::pixels && (wide == 0 || width <= wide) && stride % kPage == 0) {
                for (uint32_t j = 0; j < rows; ++j, first += stride)
                    K::blend_paged(first, width, c, j + 1 < rows ? ahead : 0);
                return;
            }
        }
        if constexpr (HeldRow<K>::pixels > 0) {
            if (width <= HeldRow<K>::pixels && stride % kPage == 0) {
                held_rows(first, stride, width, rows, c);
                return;
            }
        }
        for (uint32_t j = 0; j < rows; ++j, first += stride)
            K::blend_row(first, width, c, j + 1 < rows ? ahead : 0);
    }

    // Short rows, each loaded and blended before the row above it is
    // stored. In a window whose stride is a multiple of 4 KiB every row of
    // a narrow figure falls in the same one or two sets of the level-1
    // cache, and its stores wait for lines the rows before evicted; loaded
    // first, each row's lines are there when it is stored. Measured with
    // AVX-512 over squares at scattered positions in windows 2048 pixels
    // wide: sides 24 and 32 a sixth to a third faster. In other windows
    // the same order is a tenth slower, so they keep the plain walk.
    static TOVI_INLINE void held_rows(uint8_t *first, size_t stride, uint32_t width, uint32_t rows,
                                      const typename K::Lanes &c) {
        typename K::Held one, other;
        typename K::Held *held = &one, *next = &other;
        K::blend_held(first, width, c, *held);
        for (uint32_t j = 1; j < rows; ++j, first += stride) {
            K::blend_held(first + stride, width, c, *next);
            K::store_held(first, width, *held);
            typename K::Held *const done = held;
            held = next;
            next = done;
        }
        K::store_held(first, width, *held);
    }

    static TOVI_INLINE void trapezoid(uint8_t *row, size_t stride, const int16_t *left, const int16_t *right,
                                      uint32_t rows, const Blender &w) {
        if (is_opaque(w)) {
            const typename K::Fill fill(opaque_word(w));
            each_run(
                row, stride, left, right,
                rows, [&](uint8_t * p, uint32_t n) __attribute__((always_inline)) { K::fill_row(p, n, fill, 0); });
        } else if (is_clear(w)) {
            each_run(
                row, stride, left, right, rows,
                [](uint8_t * p, uint32_t n) __attribute__((always_inline)) { K::clear_row(p, n); });
        } else {
            const typename K::Lanes c(w);
            each_run(
                row, stride, left, right,
                rows, [&](uint8_t * p, uint32_t n) __attribute__((always_inline)) { K::blend_row(p, n, c, 0); });
        }
    }

    static TOVI_INLINE void gradient(uint8_t *first, size_t stride, uint32_t width, uint32_t rows,
                                     const Corners &corners, const int16_t *column_weights,
                                     const int16_t *row_weights) {
        each_gradient_row(
            first, stride, rows, corners,
            row_weights, [&](uint8_t * row, Color left, Color right) __attribute__((always_inline)) {
                const typename K::Ramp ramp(left, right);
                K::gradient_row(row, width, column_weights, ramp);
            });
    }

    static TOVI_INLINE void line(uint8_t *p, int64_t span, int64_t minor_span, ptrdiff_t major_step,
                                 ptrdiff_t minor_step, const Blender &w) {
        const typename K::Pixel c(w);
        walk_line(
            p, span, minor_span, major_step,
            minor_step, [&](uint8_t * pixel) __attribute__((always_inline)) { K::blend_one(pixel, c); });
    }
};

template <typename K>
TOVI_INLINE void one_rect(uint8_t *first, size_t stride, uint32_t width, uint32_t rows, const Blender &w) {
    if constexpr (OneWidth<K>::pixels > 0)
        Figures<typename K::One>::rect(first, stride, width, rows, w);
}

template <typename K>
TOVI_INLINE void narrow_or_wide(uint8_t *first, size_t stride, uint32_t width, uint32_t rows, const Blender &w,
                                RectRoutine one, RectRoutine wide) {
    if constexpr (HasNarrow<K>::value) {
        if (width < K::kNarrow)
            Figures<typename K::Narrow>::rect(first, stride, width, rows, w);
        else if (OneWidth<K>::pixels > 0 && width == OneWidth<K>::pixels)
            one(first, stride, width, rows, w);
        else
            wide(first, stride, width, rows, w);
    } else {
        Figures<K>::rect(first, stride, width, rows, w);
    }
}

} // namespace simd
} // namespace Tovi

// The entries of a table over the kernels K, defined where it is used, in the
// namespace and target region of its kernels: rect, trapezoid and gradient,
// and (for a path with a line kernel of its own) blend_line. Each is
// flattened: everything it calls is inlined into it where the targets allow.
// With kernels that have a Narrow form, narrow rects are drawn in rect
// itself and the others in rect_wide, out of line, so that narrow ones do
// not pay for the wider set-up (wide lanes, a stack aligned for them); with
// a One form too, rects of its width in rect_one, without rect_wide's
// choices of cut. rect then holds no wide register: with one and a call it
// realigns its stack on every call, which made the narrowest rects a fifth
// slower.
#define TOVI_FIGURE_ENTRIES(K)                                                                                    \
    __attribute__((flatten, noinline)) inline void rect_one(uint8_t *first, size_t stride, uint32_t width,        \
                                                            uint32_t rows, const ::Tovi::simd::Blender &w) {      \
        ::Tovi::simd::one_rect<K>(first, stride, width, rows, w);                                                 \
    }                                                                                                             \
    __attribute__((flatten, noinline)) inline void rect_wide(uint8_t *first, size_t stride, uint32_t width,       \
                                                             uint32_t rows, const ::Tovi::simd::Blender &w) {     \
        ::Tovi::simd::Figures<K>::rect(first, stride, width, rows, w);                                            \
    }                                                                                                             \
    __attribute__((flatten)) inline void rect(uint8_t *first, size_t stride, uint32_t width, uint32_t rows,       \
                                              const ::Tovi::simd::Blender &w) {                                   \
        ::Tovi::simd::narrow_or_wide<K>(first, stride, width, rows, w, &rect_one, &rect_wide);                    \
    }                                                                                                             \
    __attribute__((flatten)) inline void trapezoid(uint8_t *row, size_t stride, const int16_t *left,              \
                                                   const int16_t *right, uint32_t rows,                           \
                                                   const ::Tovi::simd::Blender &w) {                              \
        ::Tovi::simd::Figures<K>::trapezoid(row, stride, left, right, rows, w);                                   \
    }                                                                                                             \
    __attribute__((flatten)) inline void gradient(uint8_t *first, size_t stride, uint32_t width, uint32_t rows,   \
                                                  const ::Tovi::simd::Corners &corners,                           \
                                                  const int16_t *column_weights, const int16_t *row_weights) {    \
        ::Tovi::simd::Figures<K>::gradient(first, stride, width, rows, corners, column_weights, row_weights);     \
    }

#define TOVI_LINE_ENTRY(K)                                                                                        \
    __attribute__((flatten)) inline void blend_line(uint8_t *p, int64_t span, int64_t minor_span,                 \
                                                    ptrdiff_t major_step, ptrdiff_t minor_step,                   \
                                                    const ::Tovi::simd::Blender &w) {                             \
        ::Tovi::simd::Figures<K>::line(p, span, minor_span, major_step, minor_step, w);                           \
    }

#endif
