// SPDX-License-Identifier: MIT
// Copyright (c) 2026 the tiliq authors
// tiliq_capture: the first buffer a program commits, as a binary PPM, and the
// program's own exit status.
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

namespace {

struct Outcome {
    int status;
    std::string output; // stdout and stderr together
};

Outcome run(const std::string &command) {
    std::string output;
    FILE *pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe)
        abort();
    char chunk[512];
    size_t n;
    while ((n = fread(chunk, 1, sizeof(chunk), pipe)) > 0)
        output.append(chunk, n);
    int status = pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

std::string slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string temp_path(const char *name) {
    const char *dir = getenv("TMPDIR");
    return std::string(dir ? dir : "/tmp") + "/" + name + "-" + std::to_string(getpid()) + ".ppm";
}

} // namespace

TEST(Capture, WritesTheFirstCommittedBufferAndReturnsTheProgramsStatus) {
    const std::string out = temp_path("tiliq-capture");
    Outcome r = run(std::string(TILIQ_CAPTURE) + " " + out + " " + TILIQ_SESSION_CLIENT);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output, "");
    const std::string ppm = slurp(out);
    unlink(out.c_str());

    // The client paints blue = x, green = y, red = 0x80 on a 64 x 48 window.
    std::string expected = "P6\n64 48\n255\n";
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) {
            expected += static_cast<char>(0x80);
            expected += static_cast<char>(y);
            expected += static_cast<char>(x);
        }
    EXPECT_EQ(ppm, expected);
}

TEST(Capture, ProgramThatPresentsNothingPassesItsFailureOn) {
    const std::string out = temp_path("tiliq-capture-fail");
    Outcome r = run(std::string(TILIQ_CAPTURE) + " " + out + " " + TILIQ_SESSION_CLIENT + " 0 48");
    EXPECT_EQ(r.status, 1);
    // The program's own lines come through, then the tool's reason.
    EXPECT_EQ(r.output.find("create_shm_buffer failed\n"), r.output.find("\n") + 1) << r.output;
    EXPECT_NE(r.output.find("tiliq_capture: "), std::string::npos) << r.output;
    EXPECT_NE(access(out.c_str(), F_OK), 0);
}

TEST(Capture, UsageErrorWithoutAProgram) {
    Outcome r = run(std::string(TILIQ_CAPTURE) + " only-an-output.ppm");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.output.find("usage: "), std::string::npos);
}
