// SPDX-License-Identifier: MIT
// Copyright (c) 2026 the tiliq authors
#include "harness.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#elif defined(__ARM_NEON)
#include <arm_neon.h>
#endif

namespace bench {

// Times callables by the calling thread's processor time, provides memory-speed ceilings to hold
// them against, and formats the results. The timing path runs from calibrate, which fixes a batch
// size per contender, through interleave, which rotates the batches, to stats, which reduces the
// samples; ratio, mpix and print_table then turn numbers into text. The ceiling functions share
// one set of function pointers, picked on first use, so the loop, the fill and the reported path
// name always match. TableOutput has to duplicate standard output before it redirects it, which
// makes its construction order matter.
double now_ns() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    // A double holds whole nanoseconds exactly up to 2^53, about 104 days of thread time, so
    // differences between two readings lose nothing to rounding here.
    return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
}

namespace {

// Single pixels up to the first aligned vector, then two aligned vectors at
// a time: of the loops tried (unaligned, aligned, aligned and unrolled) the
// fastest, on buffers inside the cache and far beyond it.
inline void read_write_pixels(uint8_t *p, size_t from, size_t to) {
    // Setting the byte by OR makes a second pass over the same pixel harmless, and matches the
    // vector loops, whose 0xff000000 words touch the same fourth byte on a little-endian machine.
    for (size_t i = from; i < to; ++i)
        p[4 * i + 3] |= 0xff;
}

// Counts the pixels to handle singly before p reaches the alignment. With p 20 bytes past a
// 32-byte boundary, (32 - 20) / 4 gives 3 pixels. The result is capped at pixels, so a run that
// ends before the boundary is done entirely by the single-pixel loop.
inline size_t unaligned_head(const uint8_t *p, size_t pixels, size_t alignment) {
    if (reinterpret_cast<uintptr_t>(p) % 4)
        return pixels; // no pixel is ever aligned
    const size_t misplaced = reinterpret_cast<uintptr_t>(p) % alignment;
    const size_t head = misplaced ? (alignment - misplaced) / 4 : 0;
    return head < pixels ? head : pixels;
}

// Whether a store ceiling fetches the row below: only for fills of 16 MB
// or more, where that is the faster form (for smaller ones it is slower).
inline bool fetched_fill(uint32_t width, uint32_t rows) {
    return static_cast<uint64_t>(width) * rows * 4 >= (uint64_t{16} << 20);
}

// The pixel word from p to end, one store at a time: the rows too short
// for a vector.
inline void store_words(uint8_t *p, const uint8_t *end, uint32_t word) {
    for (; p < end; p += 4)
        memcpy(p, &word, 4);
}

// The word as the aligned stores of a row from p see it: turned when the row
// starts between two words (the ends, stored as they are, cover that).
inline uint32_t aligned_word(const uint8_t *p, uint32_t word) {
    const uint32_t offset = static_cast<uint32_t>(-reinterpret_cast<uintptr_t>(p)) & 3u;
    return offset ? word >> (8 * offset) | word << (32 - 8 * offset) : word;
}

#if defined(__x86_64__) || defined(__i386__)
// Compiled for AVX2 and AVX-512 by attribute, as Tovi's own kernels are by
// their target regions, and run only where Tovi would run those. Both fetch
// the pixels ahead bytes on (the row below, in a window) as they go, as
// Tovi's long rows do: without it the plain loop would be the slower one,
// and Tovi could pass its ceiling.
__attribute__((target("avx2"), noinline)) void read_write_avx2(uint8_t *p, size_t pixels, size_t ahead) {
    size_t i = unaligned_head(p, pixels, 32);
    read_write_pixels(p, 0, i);
    const __m256i k = _mm256_set1_epi32(static_cast<int>(0xff000000u));
    for (; i + 16 <= pixels; i += 16) {
        __m256i *q = reinterpret_cast<__m256i *>(p + 4 * i);
        if (ahead)
            _mm_prefetch(reinterpret_cast<const char *>(q) + ahead, _MM_HINT_T0);
        const __m256i a = _mm256_load_si256(q), b = _mm256_load_si256(q + 1);
        _mm256_store_si256(q, _mm256_or_si256(a, k));
        _mm256_store_si256(q + 1, _mm256_or_si256(b, k));
    }
    read_write_pixels(p, i, pixels);
}

__attribute__((target("avx2,avx512f,avx512bw"), noinline)) void read_write_avx512(uint8_t *p, size_t pixels,
                                                                                  size_t ahead) {
    size_t i = unaligned_head(p, pixels, 64);
    read_write_pixels(p, 0, i);
    const __m512i k = _mm512_set1_epi32(static_cast<int>(0xff000000u));
    for (; i + 32 <= pixels; i += 32) {
        __m512i *q = reinterpret_cast<__m512i *>(p + 4 * i);
        // A step is 128 bytes here, two cache lines, hence one prefetch for each vector.
        if (ahead) {
            _mm_prefetch(reinterpret_cast<const char *>(q) + ahead, _MM_HINT_T0);
            _mm_prefetch(reinterpret_cast<const char *>(q + 1) + ahead, _MM_HINT_T0);
        }
        const __m512i a = _mm512_load_si512(q), b = _mm512_load_si512(q + 1);
        _mm512_store_si512(q, _mm512_or_si512(a, k));
        _mm512_store_si512(q + 1, _mm512_or_si512(b, k));
    }
    read_write_pixels(p, i, pixels);
}

// The fastest of the bare AVX2 store loops tried over squares of 8 to 1536
// pixels at scattered positions (32-byte stores unaligned, or aligned one,
// two or four a turn, with and without the row below fetched; 16-byte
// stores four and eight a turn; rep stosd and rep stosb): a store at each
// end, aligned ones between them a cache line a turn, the row below fetched
// once a turn, which from 768 pixels up is a seventh faster and never
// slower from 96 up; but in fills of 16 MB or more one store a turn, each
// with a fetch (a 4K window: 20.5 against 17.1 Gpix/s). Aligned to a line
// of its own, so that where the program lays it out moves it less.
__attribute__((target("avx2"), noinline, aligned(64))) void
store_rows_avx2(uint8_t *p, size_t stride, uint32_t width, uint32_t rows, uint32_t word) {
    const __m256i v = _mm256_set1_epi32(static_cast<int>(word));
    const bool large = fetched_fill(width, rows);
    for (uint32_t j = 0; j < rows; ++j, p += stride) {
        const size_t ahead = j + 1 < rows ? stride : 0;
        uint8_t *end = p + 4 * static_cast<size_t>(width);
        if (width < 8) {
            store_words(p, end, word);
            continue;
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), v);
        const __m256i inner = _mm256_set1_epi32(static_cast<int>(aligned_word(p, word)));
        uint8_t *q = p + (32 - (reinterpret_cast<uintptr_t>(p) & 31));
        if (large) {
            for (; q + 32 <= end; q += 32) {
                if (ahead)
                    _mm_prefetch(reinterpret_cast<const char *>(q) + ahead, _MM_HINT_T0);
                _mm256_store_si256(reinterpret_cast<__m256i *>(q), inner);
            }
        }
        for (; q + 64 <= end; q += 64) {
            if (ahead)
                _mm_prefetch(reinterpret_cast<const char *>(q) + ahead, _MM_HINT_T0);
            _mm256_store_si256(reinterpret_cast<__m256i *>(q), inner);
            _mm256_store_si256(reinterpret_cast<__m256i *>(q + 32), inner);
        }
        if (q + 32 <= end)
            _mm256_store_si256(reinterpret_cast<__m256i *>(q), inner);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(end - 32), v);
    }
}

__attribute__((target("avx2,avx512f,avx512bw"), noinline)) void
store_rows_avx512(uint8_t *p, size_t stride, uint32_t width, uint32_t rows, uint32_t word) {
    const bool fetches = fetched_fill(width, rows);
    const __m512i v = _mm512_set1_epi32(static_cast<int>(word));
    const __mmask16 tail = static_cast<__mmask16>((1u << (width % 16)) - 1);
    for (uint32_t j = 0; j < rows; ++j, p += stride) {
        const size_t ahead = j + 1 < rows && fetches ? stride : 0;
        uint32_t i = 0;
        for (; i + 16 <= width; i += 16) {
            if (ahead)
                _mm_prefetch(reinterpret_cast<const char *>(p + 4 * i) + ahead, _MM_HINT_T0);
            _mm512_storeu_si512(p + 4 * i, v);
        }
        if (tail)
            _mm512_mask_storeu_epi32(p + 4 * i, tail, v);
    }
}

// The fastest bare stores a processor with SSE2 alone has: a store at each
// end and aligned 16-byte ones between them, a cache line a turn, as the
// AVX2 ceiling does; and rows of kStringRow pixels or more one string store
// each, which the processor writes in wider chunks than 16 bytes (from that
// width on 1.15 times as fast here as the line a turn, below it slower).
// Compiled for SSE2 by attribute, as Tovi's SSE2 kernels are in 32-bit
// builds, whose baseline lacks it.
constexpr uint32_t kStringRow = 1536;

__attribute__((target("sse2"), noinline, aligned(64))) void
store_rows_sse2(uint8_t *p, size_t stride, uint32_t width, uint32_t rows, uint32_t word) {
    const __m128i v = _mm_set1_epi32(static_cast<int>(word));
    for (uint32_t j = 0; j < rows; ++j, p += stride) {
        uint8_t *end = p + 4 * static_cast<size_t>(width);
        if (width >= kStringRow) {
            uint8_t *to = p;
            size_t count = width;
            __asm__ volatile("rep stosl" : "+D"(to), "+c"(count) : "a"(word) : "memory");
            continue;
        }
        if (width < 4) {
            store_words(p, end, word);
            continue;
        }
        _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v);
        const __m128i inner = _mm_set1_epi32(static_cast<int>(aligned_word(p, word)));
        uint8_t *q = p + (16 - (reinterpret_cast<uintptr_t>(p) & 15));
        for (; q + 64 <= end; q += 64) {
            _mm_store_si128(reinterpret_cast<__m128i *>(q), inner);
            _mm_store_si128(reinterpret_cast<__m128i *>(q + 16), inner);
            _mm_store_si128(reinterpret_cast<__m128i *>(q + 32), inner);
            _mm_store_si128(reinterpret_cast<__m128i *>(q + 48), inner);
        }
        for (; q + 16 <= end; q += 16)
            _mm_store_si128(reinterpret_cast<__m128i *>(q), inner);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(end - 16), v);
    }
}

__attribute__((target("sse2"), noinline)) void read_write_sse2(uint8_t *p, size_t pixels, size_t) {
    size_t i = unaligned_head(p, pixels, 16);
    read_write_pixels(p, 0, i);
    const __m128i k = _mm_set1_epi32(static_cast<int>(0xff000000u));
    for (; i + 8 <= pixels; i += 8) {
        __m128i *q = reinterpret_cast<__m128i *>(p + 4 * i);
        const __m128i a = _mm_load_si128(q), b = _mm_load_si128(q + 1);
        _mm_store_si128(q, _mm_or_si128(a, k));
        _mm_store_si128(q + 1, _mm_or_si128(b, k));
    }
    read_write_pixels(p, i, pixels);
}
#endif

#if !defined(__x86_64__)
// A processor with no SSE2: NEON on ARM, words elsewhere (a 32-bit x86 one
// without it, ppc64el, s390x).
__attribute__((noinline)) void store_rows_base(uint8_t *p, size_t stride, uint32_t width, uint32_t rows,
                                               uint32_t word) {
    for (uint32_t j = 0; j < rows; ++j, p += stride) {
        uint32_t i = 0;
#if defined(__ARM_NEON)
        const uint32x4_t v = vdupq_n_u32(word);
        for (; i + 4 <= width; i += 4)
            vst1q_u32(reinterpret_cast<uint32_t *>(p + 4 * i), v);
#endif
        // Four words a turn: one a turn leaves the loop's own count the
        // bound, and Tovi's word rows pass it.
        for (; i + 4 <= width; i += 4) {
            memcpy(p + 4 * i, &word, 4);
            memcpy(p + 4 * i + 4, &word, 4);
            memcpy(p + 4 * i + 8, &word, 4);
            memcpy(p + 4 * i + 12, &word, 4);
        }
        for (; i < width; ++i)
            memcpy(p + 4 * i, &word, 4);
    }
}

__attribute__((noinline)) void read_write_base(uint8_t *p, size_t pixels, size_t) {
    size_t i = 0;
#if defined(__ARM_NEON)
    i = unaligned_head(p, pixels, 16);
    read_write_pixels(p, 0, i);
    const uint32x4_t k = vdupq_n_u32(0xff000000u);
    for (; i + 8 <= pixels; i += 8) {
        uint32_t *q = reinterpret_cast<uint32_t *>(p + 4 * i);
        const uint32x4_t a = vld1q_u32(q), b = vld1q_u32(q + 4);
        vst1q_u32(q, vorrq_u32(a, k));
        vst1q_u32(q + 4, vorrq_u32(b, k));
    }
#endif
    read_write_pixels(p, i, pixels);
}
#endif

using ReadWrite = void (*)(uint8_t *, size_t, size_t);

using StoreRows = void (*)(uint8_t *, size_t, uint32_t, uint32_t, uint32_t);

// Keeps the two loops and their label together, so a caller cannot report one path while running
// another.
struct Ceiling {
    ReadWrite loop;
    StoreRows stores;
    const char *path;
};

// The ceiling of path: the widest one at or below it (the base one when
// none is, as for the scalar path).
Ceiling ceiling_of(Tovi::simd::Path path) {
    using Tovi::simd::Path;
    using Tovi::simd::name;
    [[maybe_unused]] const auto at_or_below = [&](Path p) { return path >= p && Tovi::simd::available(p); };
#if defined(__x86_64__) || defined(__i386__)
    // (An i386 build carries no AVX-512, so it never takes that one.)
    if (at_or_below(Path::avx512))
        return {&read_write_avx512, &store_rows_avx512, name(Path::avx512)};
    if (at_or_below(Path::avx2))
        return {&read_write_avx2, &store_rows_avx2, name(Path::avx2)};
#endif
#if defined(__x86_64__)
    // Every x86-64 processor has SSE2: the scalar path's ceiling is its.
    return {&read_write_sse2, &store_rows_sse2, name(Path::sse2)};
#else
#if defined(__i386__)
    if (at_or_below(Path::sse2))
        return {&read_write_sse2, &store_rows_sse2, name(Path::sse2)};
#endif
#if defined(__ARM_NEON)
    return {&read_write_base, &store_rows_base, name(Path::neon)};
#else
    return {&read_write_base, &store_rows_base, name(Path::scalar)};
#endif
#endif
}

// Tovi's path, not the processor's widest: with TOVI_SIMD naming a narrower
// path the figures stand for a processor that has only that one, whose
// widest stores are that path's.
const Ceiling &ceiling() {
    static const Ceiling chosen = ceiling_of(Tovi::simd::active());
    return chosen;
}

} // namespace

void read_write(uint8_t *p, size_t pixels, size_t ahead) {
    ceiling().loop(p, pixels, ahead);
}

void store_rows(uint8_t *first, size_t stride, uint32_t width, uint32_t rows, uint32_t word) {
    ceiling().stores(first, stride, width, rows, word);
}

const char *ceiling_path() {
    return ceiling().path;
}

const char *ceiling_reason() {
    return Tovi::simd::active() == Tovi::simd::widest() ? "the widest this processor has" : "as TOVI_SIMD asks";
}

std::string processor_model() {
    FILE *info = fopen("/proc/cpuinfo", "r");
    if (!info)
        return "unknown processor";
    // The first processor's fields: every one of them is the same model.
    std::string model, family, number;
    char line[512];
    while (fgets(line, sizeof line, info) && line[0] != '\n') {
        const char *colon = strchr(line, ':');
        if (!colon)
            continue;
        std::string key(line, static_cast<size_t>(colon - line)), value(colon + 1);
        key.erase(key.find_last_not_of(" \t") + 1);
        value.erase(0, value.find_first_not_of(" \t"));
        value.erase(value.find_last_not_of(" \t\n") + 1);
        if (key == "model name")
            model = value;
        else if (key == "cpu family")
            family = value;
        else if (key == "model")
            number = value;
    }
    (void)fclose(info); // read only: a failed close loses nothing
    if (model.empty())
        return "unknown processor";
    if (!family.empty() && !number.empty())
        model += " (family " + family + ", model " + number + ")";
    return model;
}

void print_machine(FILE *out) {
    const char *forced = getenv("TOVI_SIMD");
    fprintf(out, "processor: %s\ntovi path: %s (TOVI_SIMD=%s), the widest this processor has: %s\n",
            processor_model().c_str(), Tovi::simd::name(Tovi::simd::active()), forced ? forced : "unset",
            Tovi::simd::name(Tovi::simd::widest()));
}

// Takes its samples by value, so sorting leaves the caller's order alone; there must be at least
// one. With 9 sorted samples the median is v[4] and the spread (v[6] - v[2]) / v[4]; an even count
// averages the middle two.
Stats stats(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    Stats s;
    s.median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    s.spread = (v[(3 * n) / 4] - v[n / 4]) / s.median;
    return s;
}

uint64_t calibrate(const std::function<void()> &run, double target_ns) {
    // This first run is not timed, so one-off set-up costs do not shrink the batch.
    run();
    uint64_t calls = 1;
    for (;;) {
        const double t0 = now_ns();
        for (uint64_t i = 0; i < calls; ++i)
            run();
        const double t = now_ns() - t0;
        if (t >= target_ns)
            return calls;
        // If the clock did not advance there is nothing to scale by, so the count grows 16-fold.
        // Otherwise it is extrapolated with a 20% margin: 1 call in 50,000 ns against a target of
        // 5,000,000 gives 120. The calls + 1 floor guarantees progress where truncation would give
        // the same count again.
        calls = t <= 0
                    ? calls * 16
                    : std::max(calls + 1, static_cast<uint64_t>(static_cast<double>(calls) * 1.2 * target_ns / t));
    }
}

std::vector<Stats> interleave(const std::vector<Contender> &contenders, int repetitions, double batch_ns) {
    std::vector<uint64_t> calls;
    calls.reserve(contenders.size());
    for (const Contender &c : contenders)
        calls.push_back(calibrate(c.run, batch_ns));
    std::vector<std::vector<double>> samples(contenders.size());
    for (int rep = 0; rep < repetitions; ++rep) {
        for (size_t k = 0; k < contenders.size(); ++k) {
            // With three contenders the order is 0 1 2, then 1 2 0, then 2 0 1, so no contender
            // keeps the same place after the same neighbour's warm-up.
            const size_t c = (k + static_cast<size_t>(rep)) % contenders.size();
            const double t0 = now_ns();
            for (uint64_t i = 0; i < calls[c]; ++i)
                contenders[c].run();
            samples[c].push_back((now_ns() - t0) / static_cast<double>(calls[c]));
        }
    }
    // Flushing outside the timed batches sends text still buffered by the contenders to where
    // stdout points now.
    fflush(stdout);
    std::vector<Stats> st;
    st.reserve(samples.size());
    for (const auto &v : samples)
        st.push_back(stats(v));
    return st;
}

std::string mpix(double pixels, double ns) {
    char buf[32];
    // Pixels per nanosecond times 1000 is megapixels per second: 250,000 pixels in 500,000 ns give
    // 500.
    const double v = pixels / ns * 1e3;
    snprintf(buf, sizeof buf, v < 100 ? "%.1f" : "%.0f", v);
    return buf;
}

std::string ratio(double a_ns, double b_ns) {
    char buf[32];
    // Above 1 means a is the faster: 200 ns against b's 500 ns prints 2.50×.
    snprintf(buf, sizeof buf, "%.2f×", b_ns / a_ns);
    return buf;
}

namespace {

// Characters on screen: UTF-8 continuation bytes take no room.
size_t display_width(const std::string &text) {
    // The sign × is two bytes, 0xc3 0x97; the second is skipped, so "2.50×" counts as 5 columns,
    // not 6.
    return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xc0) != 0x80; }));
}

} // namespace

void print_table(FILE *out, const Table &table, size_t text_columns) {
    std::vector<size_t> width;
    for (const auto &line : table)
        for (size_t k = 0; k < line.size(); ++k) {
            if (width.size() <= k)
                width.push_back(0);
            width[k] = std::max(width[k], display_width(line[k]));
        }
    const auto cell = [&](const std::string &text, size_t k) {
        // Padding is built by hand because printf field widths count bytes. The subtraction cannot
        // wrap, as width[k] is the maximum over this column.
        const std::string pad(width[k] - display_width(text), ' ');
        fprintf(out, " %s |", (k < text_columns ? text + pad : pad + text).c_str());
    };
    for (size_t n = 0; n < table.size(); ++n) {
        fprintf(out, "|");
        for (size_t k = 0; k < table[n].size(); ++k)
            cell(table[n][k], k);
        fprintf(out, "\n");
        if (n == 0) {
            fprintf(out, "|");
            // In Markdown a trailing colon right-aligns a column. It takes the place of one dash,
            // so a figures column 5 wide gets "----:" and stays in line.
            for (size_t k = 0; k < width.size(); ++k)
                fprintf(out, k < text_columns ? " %s |" : " %s: |",
                        std::string(k < text_columns ? width[k] : width[k] - 1, '-').c_str());
            fprintf(out, "\n");
        }
    }
}

// The shared flags are matched before extra is asked, so extra never sees them. Parsing stops at
// the first --help or unknown argument, with options already read left set.
int parse_options(int argc, char **argv, void (*usage)(FILE *), Options &options,
                  const std::function<bool(const char *)> &extra) {
    for (int i = 1; i < argc; ++i) {
        if (!strcmp(argv[i], "--quick")) {
            options.quick = true;
        } else if (!strncmp(argv[i], "--filter=", 9)) {
            options.filter = argv[i] + 9;
        } else if (!strcmp(argv[i], "--help")) {
            usage(stdout);
            return 0;
        } else if (!extra || !extra(argv[i])) {
            usage(stderr);
            return 2;
        }
    }
    return kGoOn;
}

static FILE *keep_stdout(const char *program) {
    // Text already buffered must leave before the second stream exists, or it could appear after
    // the tables. Should dup fail, fdopen receives -1 and returns null, which is reported below.
    fflush(stdout);
    FILE *out = fdopen(dup(1), "w");
    if (!out)
        perror((std::string(program) + ": keeping stdout").c_str());
    return out;
}

TableOutput::TableOutput(const char *program) : program_(program), out_(keep_stdout(program)) {}

bool TableOutput::close() {
    if (!out_)
        return false;
    const bool written = fclose(out_) == 0;
    // fclose ends the stream even when it fails, so the pointer is cleared either way and a second
    // close() just returns false.
    out_ = nullptr;
    if (!written)
        perror((std::string(program_) + ": writing the table").c_str());
    return written;
}

} // namespace bench
