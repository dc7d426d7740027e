// SPDX-License-Identifier: MIT
// Copyright (c) 2026 the tiliq authors
// Prints what raster_demo writes to stdout before its first key line, for
// test rigs that run the demo and want its expected output from the one
// scene rather than a copy of their own.
#include <stdio.h>

#include <string>

#include "demo_output.h"

int main() {
    const std::string text = demo::stdout_before_keys();
    return fwrite(text.data(), 1, text.size(), stdout) == text.size() && fflush(stdout) == 0 ? 0 : 1;
}
