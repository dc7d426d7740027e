/* SPDX-License-Identifier: MIT */
/* Copyright (c) 2026 the tiliq authors */
// The lines a window left on stderr when its create_pool could not be sent
// (no descriptor left to pass the pool's file): what the protocol tests and
// the program tests expect of a creation that fails that way.
#ifndef TESTS_SUPPORT_POOL_FAILURE_H
#define TESTS_SUPPORT_POOL_FAILURE_H

#include <string>

// True when err is what libwayland printed about create_pool, then the
// library's one line.
inline bool is_pool_failure(const std::string &err) {
    const std::string ours = "create_shm_buffer failed\n";
    if (err.size() < ours.size() || err.compare(err.size() - ours.size(), ours.size(), ours) != 0)
        return false;
    const std::string theirs = err.substr(0, err.size() - ours.size());
    return theirs.find("create_pool") != std::string::npos && theirs.find("failed\n") == std::string::npos;
}

#endif
