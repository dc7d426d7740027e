/* SPDX-License-Identifier: MIT */
/* Copyright (c) 2026 the tiliq authors */
// What the benchmarks share: timing by the thread's processor time,
// contenders timed in turn, medians, the memory ceiling and the tables.
#ifndef BENCH_HARNESS_H
#define BENCH_HARNESS_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <functional>
#include <string>
#include <vector>

#include "Tovi/Surface.hpp"
#include "Tovi/simd/Dispatch.hpp"

namespace bench {

// Hands a value over as if it came from elsewhere: the colours of a program
// are rarely compile-time constants, and a literal loop that knew a = 255
// would fold its blend into a store.
template <typename T>
T hide(T value) {
    asm volatile("" : "+m"(value));
    return value;
}

// Seeded numbers in [0, bound), the same on every machine.
struct Lcg {
    uint64_t state;
    uint32_t next(uint32_t bound) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<uint32_t>((state >> 33) % bound);
    }
};

// The thread's own processor time: on a shared machine the time others
// hold the processor is not counted against whoever was running.
double now_ns();

// The memory ceiling: every pixel loaded, its fourth byte set, stored back,
// with the ceiling's instruction set (ceiling_path()), the pixels ahead
// bytes on fetched into the cache as it goes (0: none; a window's stride:
// the row below, as Tovi fetches it). Out of line, as the operations it is
// compared with are.
void read_write(uint8_t *p, size_t pixels, size_t ahead);

// The store ceiling of an opaque fill: rows rows of width pixels from first,
// stride bytes apart, each filled with the ceiling's widest stores (and a
// masked, overlapping or single-word tail), nothing loaded. The AVX2 and
// SSE2 stores are aligned between the ends, the AVX2 ones fetching the row
// below as they go (harness.cpp has the form of each size); the AVX-512
// ones are unaligned, and fetch it in fills of 16 MB or more, which only
// there is the faster form.
void store_rows(uint8_t *first, size_t stride, uint32_t width, uint32_t rows, uint32_t word);
// The ceiling's instruction set: the widest this machine runs, or the
// widest at or below the path Tovi runs when TOVI_SIMD names a narrower one
// (a processor with only that path has no wider stores); ceiling_reason()
// says which of the two.
const char *ceiling_path();
const char *ceiling_reason();

// The processor as /proc/cpuinfo names it (model name, and family and model
// where it gives them), "unknown processor" where it names none.
std::string processor_model();

// The lines a benchmark's output starts with, so that a figure never comes
// without where it was taken: the processor, the path Tovi ran (and the
// TOVI_SIMD that chose it) and the widest path this processor has.
void print_machine(FILE *out);

struct Contender {
    std::string name;
    std::function<void()> run;
    uint64_t pixels = 0; // a part's own count, when not the row's
};

struct Stats {
    double median = 0, spread = 0; // ns per call; interquartile range over median
};

Stats stats(std::vector<double> v);

// Calls per batch so that one batch takes at least target_ns; this also
// warms the buffer, the caches and pixman's lazily built paths.
uint64_t calibrate(const std::function<void()> &run, double target_ns);

// Each contender calibrated to batches of batch_ns, then one batch of each
// per repetition, the contender that starts moving by one every repetition;
// the statistics of each contender's ns per call, in their order.
std::vector<Stats> interleave(const std::vector<Contender> &contenders, int repetitions, double batch_ns);

// Mpix/s of pixels in ns, and b's time over a's as "1.23×".
std::string mpix(double pixels, double ns);
std::string ratio(double a_ns, double b_ns);

using Table = std::vector<std::vector<std::string>>;

// A Markdown table, padded so that it also reads as plain text; the first
// text_columns columns left-aligned, the figures right-aligned.
void print_table(FILE *out, const Table &table, size_t text_columns = 1);

// The flags every benchmark program takes: --quick, --filter=TEXT, --help.
struct Options {
    bool quick = false;
    std::string filter;
};

// Reads argv into options; another argument goes to extra, which says
// whether it knew it. kGoOn, else the status for main to return (0 after the
// usage on standard output for --help, 2 after it on standard error).
constexpr int kGoOn = -1;
int parse_options(int argc, char **argv, void (*usage)(FILE *), Options &options,
                  const std::function<bool(const char *)> &extra = nullptr);

// Where a program's tables go: the original standard output, through a
// stream of its own.
class TableOutput {
public:
    // out() is null, after a line on standard error, when standard output
    // could not be kept.
    explicit TableOutput(const char *program);
    TableOutput(const TableOutput &) = delete;
    TableOutput &operator=(const TableOutput &) = delete;
    FILE *out() const { return out_; }
    // Closes the stream: false, after a line on standard error, when the
    // tables could not be written (a write that failed shows only here).
    bool close();

private:
    const char *program_;
    FILE *out_;
};

} // namespace bench

#endif
