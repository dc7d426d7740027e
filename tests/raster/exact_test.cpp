// SPDX-License-Identifier: MIT
// Copyright (c) 2026 the tiliq authors
// Every span path against the plain rule, over every input the rule can
// take, and whole drawing operations between the paths. A path this
// machine cannot run is skipped.
#include <stdlib.h>
#include <string.h>

#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exactness.h"
#include "pixel_buffer.h"

// Test names and failures show the path by name.
namespace Tovi {
namespace simd {
void PrintTo(Path path, std::ostream *out) {
    *out << name(path);
}
} // namespace simd
} // namespace Tovi

namespace {

using Tovi::simd::Path;

// Why a path is skipped: this build does not carry it (and which builds
// do), or this processor cannot run it; and where it is checked instead, as
// the path's own row says. The reason names that path alone.
std::string where_checked(Path path) {
    const Tovi::simd::PathRow &row = Tovi::simd::kPathRows[static_cast<size_t>(path)];
    std::string reason = row.name;
    if (row.build.table) {
        reason += " cannot run on this processor";
    } else {
        std::string processors = row.processor;
        for (size_t space = processors.find(' '); space != std::string::npos;
             space = processors.find(' ', space + 4))
            processors.replace(space, 1, " or ");
        reason += " is not in this build (builds for " + processors + " carry it)";
    }
    if (*row.checked != '\0')
        reason += std::string(": nothing to install, it is ") + row.checked;
    return reason;
}

class Exact : public testing::TestWithParam<Path> {
protected:
    void SetUp() override {
        if (!Tovi::simd::available(GetParam()))
            GTEST_SKIP() << where_checked(GetParam());
    }
};

// A skipped path's reason must not send its reader to another path's check.
TEST(Exact, SkipReasonNamesItsOwnPath) {
    for (Path path : Tovi::simd::kAllPaths) {
        const std::string reason = where_checked(path);
        EXPECT_EQ(reason.rfind(Tovi::simd::name(path), 0), 0u) << reason;
        for (Path other : Tovi::simd::kAllPaths) {
            if (other != path) {
                EXPECT_EQ(reason.find(Tovi::simd::name(other)), std::string::npos) << reason;
            }
        }
    }
}

TEST_P(Exact, SpanOverEveryInput) {
    EXPECT_EQ(exactness::check_span(GetParam()), "");
}

TEST_P(Exact, LinePixelOverEveryInput) {
    EXPECT_EQ(exactness::check_line(GetParam()), "");
}

TEST_P(Exact, GradientOverEveryInput) {
    EXPECT_EQ(exactness::check_gradient(GetParam()), "");
}

TEST_P(Exact, FiguresOfEveryWidthAtEveryStart) {
    EXPECT_EQ(exactness::check_edges(GetParam()), "");
}

// Opaque fills far larger than the caches, which the x86 paths write with
// non-temporal stores, and ones too small for those but large enough that
// each row fetches the one below, in a window whose stride is no multiple
// of four: every pixel of them, and nothing around them, as the literal
// form draws them.
TEST_P(Exact, HugeOpaqueFill) {
    const uint32_t width = 2051, padding = 7;
    struct Fill {
        int32_t bottom; // the rect's rows are 1 to bottom - 1, 2045 pixels wide
        const char *what;
    };
#if defined(__x86_64__) || defined(__i386__)
    static_assert(uint64_t{2045} * 4200 * 4 >= Tovi::simd::kStreamBytes, "the first fill must stream");
    static_assert(uint64_t{2045} * 2200 * 4 >= Tovi::simd::kFetchedFillBytes &&
                      uint64_t{2045} * 2200 * 4 < Tovi::simd::kStreamBytes,
                  "the second fill must be fetched, not streamed");
#endif
    for (const Fill fill : {Fill{4201, "streamed"}, Fill{2201, "fetched"}}) {
        SCOPED_TRACE(fill.what);
        const uint32_t height = static_cast<uint32_t>(fill.bottom) + 2;
        PixelBuffer fast(width, height, padding), plain(width, height, padding);
        const Tovi::Color colour{176, 11, 105, 255};
        fast.fill(Pixel{1, 2, 3, 4});
        plain.fill(Pixel{1, 2, 3, 4});
        {
            exactness::PathScope scope(GetParam());
            fast.surface().rect({3, 1}, {2048, fill.bottom}, colour);
        }
        plain.literal().rect({3, 1}, {2048, fill.bottom}, colour);
        EXPECT_TRUE(fast.bytes() == plain.bytes());
        EXPECT_TRUE(fast.padding_untouched());
        EXPECT_EQ(fast.pixel(2, 1), (Pixel{1, 2, 3, 4}));
        EXPECT_EQ(fast.pixel(2047, fill.bottom - 1), (Pixel{105, 11, 176, 255}));
        EXPECT_EQ(fast.pixel(2048, fill.bottom - 1), (Pixel{1, 2, 3, 4}));
    }
}

// Opaque rows long enough for the string store of the x86 paths, rows just
// shorter, and rows on both sides of each change of form (one register a
// turn or a cache line a turn; the row below fetched or not; 16-byte rows in
// a window whose rows all start at the same offset in their pages), sixteen
// widths in a row where the rows go a line a turn (every remainder of a
// turn), at every start within a line, in windows whose rows start on a
// word, between two words, and at the same offset in every page: every
// pixel of them, and nothing around them, as the literal form draws them.
TEST_P(Exact, WideOpaqueRowsAtEveryStart) {
    struct Window {
        uint32_t width, padding;
    };
    for (const Window w : {Window{1616, 0}, Window{1613, 3}, Window{1615, 2}, Window{2048, 0}}) {
        for (const uint32_t width :
             {15u,  16u,  17u,  63u,  64u,  65u,  95u,  96u,   97u,   98u,   99u,   100u, 101u,
              102u, 103u, 104u, 105u, 106u, 107u, 108u, 109u,  110u,  111u,  127u,  128u, 129u,
              383u, 384u, 385u, 511u, 512u, 513u, 800u, 1016u, 1535u, 1536u, 1537u, 1601u}) {
            for (int32_t x = 0; x < 16; ++x) {
                SCOPED_TRACE(testing::Message() << "window " << w.width << " + " << w.padding << ", row of "
                                                << width << " from " << x);
                PixelBuffer fast(w.width, 3, w.padding), plain(w.width, 3, w.padding);
                const Tovi::Coord2 a{x, 1}, b{x + static_cast<int32_t>(width), 3};
                const Tovi::Color colour{176, 11, 105, 255};
                fast.fill(Pixel{1, 2, 3, 4});
                plain.fill(Pixel{1, 2, 3, 4});
                {
                    exactness::PathScope scope(GetParam());
                    fast.surface().rect(a, b, colour);
                }
                plain.literal().rect(a, b, colour);
                EXPECT_TRUE(fast.bytes() == plain.bytes());
                EXPECT_TRUE(fast.padding_untouched());
            }
        }
    }
}

// Translucent rows around the turns of their cut (one vector, two, three,
// the long rows' aligned cut, the widest rows cut apart in paged windows),
// at every byte of a cache line, so also between two words, in a window
// whose rows all start at the same offset in their page (2048 pixels wide)
// and in one whose rows do not (2064): every pixel of them by the rule, and
// nothing around them.
TEST_P(Exact, TranslucentRowsInPagedWindowsAtEveryStart) {
    constexpr uint32_t kRows = 5;
    constexpr size_t kMargin = 64;
    const Tovi::simd::Routines &table = Tovi::simd::routines(GetParam());
    const Tovi::simd::Blender w = Tovi::simd::prepare(Tovi::Color{176, 11, 105, 64});
    uint32_t seed = 20270103;
    for (const size_t stride : {size_t{2048 * 4}, size_t{2064 * 4}}) {
        // got from a 64-byte boundary.
        std::vector<uint8_t> storage(64 + 2 * kMargin + kRows * stride), want(2 * kMargin + kRows * stride);
        uint8_t *const got = storage.data() + (64 - (reinterpret_cast<uintptr_t>(storage.data()) & 63));
        for (const uint32_t width : {15u, 16u, 17u, 20u, 23u, 24u, 25u, 31u, 32u, 33u, 40u, 41u}) {
            for (uint32_t start = 0; start < 64; ++start) {
                SCOPED_TRACE(testing::Message()
                             << "stride " << stride << ", rows of " << width << " from byte " << start);
                for (uint8_t &b : want) {
                    seed = seed * 1664525u + 1013904223u;
                    b = static_cast<uint8_t>(seed >> 24);
                }
                memcpy(got, want.data(), want.size());
                table.rect(got + kMargin + start, stride, width, kRows, w);
                for (uint32_t j = 0; j < kRows; ++j)
                    for (uint32_t i = 0; i < width; ++i)
                        Tovi::simd::blend_pixel(want.data() + kMargin + start + j * stride + 4 * i, w);
                ASSERT_EQ(memcmp(got, want.data(), want.size()), 0);
            }
        }
    }
}

TEST_P(Exact, RandomFiguresMatchTheLiteralForm) {
    EXPECT_EQ(exactness::check_operations(GetParam(), 20261222, 3000), "");
}

INSTANTIATE_TEST_SUITE_P(Paths, Exact, testing::ValuesIn(Tovi::simd::kAllPaths),
                         [](const testing::TestParamInfo<Path> &info) {
                             return std::string(Tovi::simd::name(info.param));
                         });

// The shortcut for alpha 255 is exact for any channel products, also ones
// prepare() never makes; the one for alpha 0 is taken only with no colour
// at all, so a product of 1 goes through the arithmetic.
TEST(Exact, ShortcutsFollowTheRuleForAnyChannelProducts) {
    const Tovi::simd::Blender blenders[] = {
        {65025, 0, 254, 0}, {300, 509, 510, 0}, {0, 0, 0, 255}, {1, 0, 0, 255}, {0, 0, 1, 255}};
    for (Path path : Tovi::simd::kAllPaths) {
        if (!Tovi::simd::available(path))
            continue;
        for (const Tovi::simd::Blender &w : blenders) {
            SCOPED_TRACE(testing::Message() << Tovi::simd::name(path) << " r " << w.r << " g " << w.g << " b "
                                            << w.b << " keep " << w.keep);
            PixelBuffer fast(21, 1), plain(21, 1);
            for (int32_t x = 0; x < 21; ++x) {
                const Pixel old{uint8_t(x * 40), uint8_t(x * 3), uint8_t(255 - x), uint8_t(x * 11)};
                fast.set(x, 0, old);
                plain.set(x, 0, old);
            }
            Tovi::simd::routines(path).rect(fast.surface().pixels + 4, 0, 19, 1, w);
            for (int32_t x = 1; x < 20; ++x)
                Tovi::simd::blend_pixel(plain.surface().pixels + 4 * x, w);
            EXPECT_EQ(fast.bytes(), plain.bytes());
        }
    }
}

// The plain form of a line: the walk over coordinates, each pixel through
// Surface::blend, which addresses it from scratch.
void plain_line(const Tovi::Surface &draw, Tovi::Coord2 p0, Tovi::Coord2 p1, Tovi::Color color) {
    const int32_t dx = p1.x - p0.x, dy = p1.y - p0.y;
    const bool shallow = abs(dy) < abs(dx);
    const Tovi::Coord2 s = shallow ? (dx > 0 ? p0 : p1) : (dy > 0 ? p0 : p1);
    const Tovi::Coord2 e = shallow ? (dx > 0 ? p1 : p0) : (dy > 0 ? p1 : p0);
    const int64_t major = shallow ? e.x - s.x : e.y - s.y;
    const int64_t minor = shallow ? abs(e.y - s.y) : abs(e.x - s.x);
    const int32_t step = shallow ? (e.y < s.y ? -1 : 1) : (e.x < s.x ? -1 : 1);
    int64_t D = 2 * minor - major;
    Tovi::Coord2 p = s;
    for (int64_t n = 0; n < major; ++n) {
        draw.blend(p.x, p.y, color);
        (shallow ? p.x : p.y) += 1;
        if (D > 0) {
            (shallow ? p.y : p.x) += step;
            D += 2 * (minor - major);
        } else {
            D += 2 * minor;
        }
    }
}

// Lines step their address instead of computing it per pixel; over random
// lines in windows with row padding they hit the same pixels as the plain
// walk, in every direction.
TEST(Exact, LinesMatchThePlainWalk) {
    uint64_t state = 7;
    const auto next = [&](uint32_t n) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<int32_t>((state >> 33) % n);
    };
    for (int n = 0; n < 2000; ++n) {
        const uint32_t width = 1 + static_cast<uint32_t>(next(90)), height = 1 + static_cast<uint32_t>(next(70));
        const uint32_t padding = static_cast<uint32_t>(next(9));
        PixelBuffer stepped(width, height, padding), plain(width, height, padding);
        const Tovi::Coord2 p0{next(width), next(height)}, p1{next(width), next(height)};
        const Tovi::Color color{uint8_t(next(256)), uint8_t(next(256)), uint8_t(next(256)), uint8_t(next(256))};
        stepped.surface().line(p0, p1, color);
        plain_line(plain.surface(), p0, p1, color);
        ASSERT_EQ(stepped.bytes(), plain.bytes())
            << p0.x << "," << p0.y << " to " << p1.x << "," << p1.y << " in " << width << "x" << height;
    }
}

struct Request {
    const char *value; // TOVI_SIMD, null for unset
    Path path;
};

// What TOVI_SIMD chooses: a name this machine can run gives that path, one
// it cannot gives the widest it can, anything else the scalar path.
TEST(Dispatch, EnvironmentValues) {
    const Path widest = Tovi::simd::widest();
    const auto or_widest = [&](Path p) { return Tovi::simd::available(p) ? p : widest; };
    const Request requests[] = {
        {nullptr, widest},
        {"", widest},
        {"scalar", Path::scalar},
        {"sse2", or_widest(Path::sse2)},
        {"avx2", or_widest(Path::avx2)},
        {"avx512", or_widest(Path::avx512)},
        {"neon", or_widest(Path::neon)},
        {"AVX2", Path::scalar},
        {"avx", Path::scalar},
        {"AVX512", Path::scalar},
        {"avx-512", Path::scalar},
        {"sse2 ", Path::scalar},
        {"fastest", Path::scalar},
    };
    for (const Request &r : requests) {
        SCOPED_TRACE(r.value ? r.value : "(unset)");
        EXPECT_EQ(Tovi::simd::path_for(r.value), r.path);
    }
#if defined(__x86_64__)
    EXPECT_TRUE(Tovi::simd::available(Path::sse2));
    EXPECT_FALSE(Tovi::simd::available(Path::neon));
    EXPECT_NE(widest, Path::scalar);
#endif
#if defined(__i386__)
    EXPECT_FALSE(Tovi::simd::available(Path::neon));
    EXPECT_FALSE(Tovi::simd::available(Path::avx512));
#endif
#if defined(__aarch64__)
    EXPECT_EQ(widest, Path::neon);
#endif
#if defined(__arm__)
    EXPECT_FALSE(Tovi::simd::available(Path::sse2));
#endif
}

// use() of a path this machine cannot run gives the widest it can, as
// TOVI_SIMD does; never a table with instructions the machine lacks.
TEST(Dispatch, UseGivesTheWidestForWhatCannotRun) {
    exactness::PathScope scope(Path::scalar);
    for (Path path : Tovi::simd::kAllPaths) {
        SCOPED_TRACE(Tovi::simd::name(path));
        const Path expected = Tovi::simd::available(path) ? path : Tovi::simd::widest();
        Tovi::simd::use(path);
        EXPECT_EQ(Tovi::simd::active(), expected);
        EXPECT_EQ(&Tovi::simd::current(), &Tovi::simd::routines(path));
        EXPECT_EQ(Tovi::simd::routines(path).path, expected);
        Tovi::simd::use(Path::scalar);
        EXPECT_EQ(Tovi::simd::active(), Path::scalar);
    }
}

} // namespace
