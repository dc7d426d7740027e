// SPDX-License-Identifier: MIT
// Copyright (c) 2026 the tiliq authors
// Both programs against the scripted compositor with no descriptor to spare:
// the connection on descriptor 3 and a limit of 5 leave one descriptor free,
// which the shared-memory file takes, so libwayland cannot duplicate it to
// send create_pool and the connection fails while the buffer is being built.
// That window could never be shown: the program must fail like any other
// failed creation.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "demo_scene.h"
#include "pool_failure.h"
#include "scripted_compositor.h"

namespace {

struct ProgramCase {
    const char *name;
    const char *path;
    const char *out; // what the program prints before it creates its window
};

inline void PrintTo(const ProgramCase &c, std::ostream *os) {
    *os << c.name;
}

class NoDescriptorToSpare : public ::testing::TestWithParam<ProgramCase> {};

fixture::ScriptedCompositor::SpawnOptions tight() {
    fixture::ScriptedCompositor::SpawnOptions how;
    how.socket_fd = 3;
    how.max_fds = 5;
    return how;
}

} // namespace

TEST_P(NoDescriptorToSpare, CreationFailsAndTheProgramExitsWithOne) {
    const ProgramCase &c = GetParam();
    fixture::ScriptedCompositor compositor;
    std::unique_ptr<fixture::Child> child = compositor.spawn({c.path}, tight());
    EXPECT_EQ(child->wait_exit(), 1) << child->err();
    EXPECT_EQ(child->out(), c.out);
    EXPECT_TRUE(is_pool_failure(child->err())) << child->err();
    EXPECT_TRUE(compositor.wait_client_gone());
    EXPECT_EQ(compositor.count("wl_shm.create_pool"), 0u);
    EXPECT_TRUE(compositor.frames().empty());
}

INSTANTIATE_TEST_SUITE_P(Programs, NoDescriptorToSpare,
                         ::testing::Values(ProgramCase{"Standalone", TILIQ_STANDALONE, ""},
                                           ProgramCase{"RasterDemo", RASTER_DEMO, demo::colour_line().c_str()}),
                         [](const ::testing::TestParamInfo<ProgramCase> &info) { return info.param.name; });

// With one more descriptor the same programs run: the limit alone is not
// what fails them.
TEST(DescriptorLimit, OneMoreDescriptorIsEnough) {
    fixture::ScriptedCompositor compositor;
    fixture::ScriptedCompositor::SpawnOptions how = tight();
    how.max_fds = 6;
    std::unique_ptr<fixture::Child> child = compositor.spawn({TILIQ_STANDALONE}, how);
    ASSERT_TRUE(compositor.wait_frames(1)) << child->err();
    compositor.toplevel_close();
    EXPECT_EQ(child->wait_exit(), 0) << child->err();
    EXPECT_EQ(child->err(), "");
}
