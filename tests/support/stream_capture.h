/* SPDX-License-Identifier: MIT */
/* Copyright (c) 2026 the tiliq authors */
// Redirects a standard stream's descriptor to a temporary file while a test
// looks at what a call writes there, or to /dev/null while a benchmark times
// calls that write (their traces): the one way the tests and benchmarks take
// a stream's output away.
#ifndef TESTS_SUPPORT_STREAM_CAPTURE_H
#define TESTS_SUPPORT_STREAM_CAPTURE_H

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

class StreamCapture {
public:
    enum Keep { text, nothing };

    // Flushes stream, then sends its descriptor to an anonymous file, or
    // with nothing to /dev/null, where written() finds nothing.
    explicit StreamCapture(FILE *stream, Keep keep = text) : stream_(stream), fd_(fileno(stream)) {
        fflush(stream_);
        int target = -1;
        if (keep == text) {
            char path[] = "/tmp/stream-capture-XXXXXX";
            file_ = mkstemp(path);
            if (file_ >= 0)
                unlink(path);
            target = file_;
        } else {
            target = open("/dev/null", O_WRONLY | O_CLOEXEC);
        }
        saved_ = dup(fd_);
        if (target < 0 || saved_ < 0 || dup2(target, fd_) < 0) {
            perror("StreamCapture: redirecting a stream");
            abort();
        }
        if (keep == nothing)
            close(target);
    }
    ~StreamCapture() { finish(); }
    StreamCapture(const StreamCapture &) = delete;
    StreamCapture &operator=(const StreamCapture &) = delete;

    // Bytes that have reached the descriptor so far; the stream's own buffer
    // is not flushed, so unflushed output does not show here.
    std::string written() const {
        std::string text;
        if (file_ < 0)
            return text;
        char chunk[4096];
        off_t offset = 0;
        for (ssize_t n; (n = pread(file_, chunk, sizeof chunk, offset)) > 0; offset += n)
            text.append(chunk, static_cast<size_t>(n));
        return text;
    }

    // Flushes the stream, restores its descriptor and returns everything written.
    std::string finish() {
        if (saved_ < 0)
            return std::string();
        fflush(stream_);
        dup2(saved_, fd_);
        close(saved_);
        saved_ = -1;
        std::string text = written();
        if (file_ >= 0)
            close(file_);
        file_ = -1;
        return text;
    }

private:
    FILE *stream_;
    int fd_;
    int saved_ = -1;
    int file_ = -1;
};

#endif
