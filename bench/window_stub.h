// The window record behind the accessors of window_stub.cpp.
#ifndef BENCH_WINDOW_STUB_H
#define BENCH_WINDOW_STUB_H

#include <stdint.h>

#include "tiliq.h"

struct tiliq_window {
    uint32_t width, height, stride;
    uint8_t *pixels;
};

#endif
