// Every span path against the plain rule, over every input the rule can
// take, and whole drawing operations between the paths. A path this
// machine cannot run is skipped.
#include <stdlib.h>

#include <ostream>

#include <gtest/gtest.h>

#include "exactness.h"
#include "memory_window.h"

// Test names and failures show the path by name.
namespace Tovi {
namespace detail {
void PrintTo(Path path, std::ostream *out) {
    *out << path_name(path);
}
} // namespace detail
} // namespace Tovi

namespace {

using Tovi::detail::Path;

class Exact : public testing::TestWithParam<Path> {
protected:
    void SetUp() override {
        if (!Tovi::detail::path_available(GetParam()))
            GTEST_SKIP() << Tovi::detail::path_name(GetParam()) << " cannot run on this machine";
    }
};

TEST_P(Exact, SpanOverEveryInput) {
    EXPECT_EQ(exactness::check_span(GetParam()), "");
}

TEST_P(Exact, GradientOverEveryInput) {
    EXPECT_EQ(exactness::check_gradient(GetParam()), "");
}

TEST_P(Exact, RandomFiguresMatchTheScalarPath) {
    EXPECT_EQ(exactness::check_operations(GetParam(), 20261222, 3000), "");
}

INSTANTIATE_TEST_SUITE_P(Paths, Exact, testing::Values(Path::scalar, Path::sse2, Path::avx2, Path::neon),
                         [](const testing::TestParamInfo<Path> &info) {
                             return std::string(Tovi::detail::path_name(info.param));
                         });

// The shortcut for alpha 255 is exact for any channel products, also ones
// prepare() never makes; the one for alpha 0 is taken only with no colour
// at all, so a product of 1 goes through the arithmetic.
TEST(Exact, ShortcutsFollowTheRuleForAnyChannelProducts) {
    const Path paths[] = {Path::scalar, Path::sse2, Path::avx2, Path::neon};
    const Tovi::detail::Blender blenders[] = {
        {65025, 0, 254, 0}, {300, 509, 510, 0}, {0, 0, 0, 255}, {1, 0, 0, 255}, {0, 0, 1, 255}};
    for (Path path : paths) {
        if (!Tovi::detail::path_available(path))
            continue;
        for (const Tovi::detail::Blender &w : blenders) {
            SCOPED_TRACE(testing::Message() << Tovi::detail::path_name(path) << " r " << w.r << " g " << w.g
                                            << " b " << w.b << " keep " << w.keep);
            MemoryWindow fast(21, 1), plain(21, 1);
            for (int32_t x = 0; x < 21; ++x) {
                const Pixel old{uint8_t(x * 40), uint8_t(x * 3), uint8_t(255 - x), uint8_t(x * 11)};
                fast.set(x, 0, old);
                plain.set(x, 0, old);
            }
            {
                exactness::PathScope scope(path);
                Tovi::detail::blend_span(fast.draw().pixels + 4, 19, w);
            }
            for (int32_t x = 1; x < 20; ++x)
                Tovi::detail::blend_pixel(plain.draw().pixels + 4 * x, w);
            EXPECT_EQ(fast.bytes(), plain.bytes());
        }
    }
}

struct Request {
    const char *value; // TOVI_SIMD, null for unset
    Path path;
};

// What TOVI_SIMD chooses: a name this machine can run gives that path, one
// it cannot gives the widest it can, anything else the scalar path.
TEST(Dispatch, EnvironmentValues) {
    const Path widest = Tovi::detail::widest_path();
    const auto or_widest = [&](Path p) { return Tovi::detail::path_available(p) ? p : widest; };
    const Request requests[] = {
        {nullptr, widest},
        {"", widest},
        {"scalar", Path::scalar},
        {"sse2", or_widest(Path::sse2)},
        {"avx2", or_widest(Path::avx2)},
        {"neon", or_widest(Path::neon)},
        {"AVX2", Path::scalar},
        {"avx", Path::scalar},
        {"sse2 ", Path::scalar},
        {"fastest", Path::scalar},
    };
    for (const Request &r : requests) {
        SCOPED_TRACE(r.value ? r.value : "(unset)");
        EXPECT_EQ(Tovi::detail::path_for(r.value), r.path);
    }
#if defined(__x86_64__)
    EXPECT_TRUE(Tovi::detail::path_available(Path::sse2));
    EXPECT_FALSE(Tovi::detail::path_available(Path::neon));
    EXPECT_NE(widest, Path::scalar);
#endif
#if defined(__aarch64__)
    EXPECT_EQ(widest, Path::neon);
#endif
}

// A path this machine cannot run is refused and changes nothing.
TEST(Dispatch, SetPathRefusesWhatCannotRun) {
    exactness::PathScope scope(Path::scalar);
    const Path paths[] = {Path::scalar, Path::sse2, Path::avx2, Path::neon};
    for (Path path : paths) {
        SCOPED_TRACE(Tovi::detail::path_name(path));
        const bool available = Tovi::detail::path_available(path);
        EXPECT_EQ(Tovi::detail::set_path(path), available);
        EXPECT_EQ(Tovi::detail::active_path(), available ? path : Path::scalar);
        Tovi::detail::set_path(Path::scalar);
    }
}

} // namespace
