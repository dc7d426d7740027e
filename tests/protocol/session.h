// Shared helpers of the window library's protocol tests.
#ifndef TILIQ_TESTS_SESSION_H
#define TILIQ_TESTS_SESSION_H

#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "scripted_compositor.h"
#include "stream_capture.h"
#include "tiliq.h"

namespace protocol_test {

// Runs fn with descriptor 2 sent to a temporary file; returns what was written.
template <class F> std::string capture_stderr(F fn) {
    StreamCapture capture(stderr);
    fn();
    return capture.finish();
}

// Every key callback call, with the user data it was given.
struct KeyLog {
    std::vector<std::tuple<void *, uint32_t, uint32_t>> calls;
    static void record(void *user_data, uint32_t key, uint32_t state) {
        static_cast<KeyLog *>(user_data)->calls.emplace_back(user_data, key, state);
    }
};

// A scripted compositor whose client end this process's next connection uses.
struct Session {
    fixture::ScriptedCompositor compositor;
    tiliq_window *window = nullptr;
    KeyLog keys;
    int socket_fd = -1; // the client end, until the connection closes it

    explicit Session(fixture::ScriptedCompositor::Options options = {},
                     int target_fd = -1)
        : compositor(std::move(options)) {
        socket_fd = compositor.use_as_wayland_socket(target_fd);
    }
    ~Session() { tiliq_destroy(window); }

    // `before` without the connection's two ends, once the compositor has
    // seen the client go (and so closed its own end). It waits, so call it
    // before the snapshot it is compared with, never in the same expression.
    std::vector<int> without_connection(std::vector<int> before) {
        compositor.wait_client_gone();
        std::vector<int> ends = compositor.server_fds();
        ends.push_back(socket_fd);
        for (int fd : ends)
            before.erase(std::remove(before.begin(), before.end(), fd), before.end());
        return before;
    }

    // Seat events by the seat's rank among the wl_seat globals (0 first).
    void seat_caps(size_t seat, uint32_t caps) {
        compositor.seat_capabilities(compositor.nth_seat(seat), caps);
    }
    uint32_t seat_object(size_t seat) { return compositor.bound_object(compositor.nth_seat(seat)); }

    tiliq_window *create(uint32_t width = 32, uint32_t height = 16) {
        window = tiliq_create(width, height, KeyLog::record, &keys);
        return window;
    }
};

inline fixture::ScriptedCompositor::Options with_seats(size_t seats, uint32_t version = 5) {
    fixture::ScriptedCompositor::Options options;
    for (size_t i = 0; i < seats; ++i)
        options.globals.push_back({"wl_seat", version});
    return options;
}

// Requests named `what`, in order.
inline std::vector<fixture::Request> only(const std::vector<fixture::Request> &all,
                                          const std::string &what) {
    std::vector<fixture::Request> out;
    for (const fixture::Request &r : all)
        if (r.what() == what)
            out.push_back(r);
    return out;
}

// Creates the session's window with every descriptor taken but `spare`
// (under a lowered limit, restored afterwards); returns what it printed.
inline std::string create_with_spare_descriptors(Session &s, int spare) {
    const std::vector<int> open = fixture::open_fds();
    struct rlimit saved;
    if (getrlimit(RLIMIT_NOFILE, &saved) != 0)
        return "getrlimit failed";
    struct rlimit low = saved;
    low.rlim_cur = static_cast<rlim_t>(open.back() + 16);
    if (setrlimit(RLIMIT_NOFILE, &low) != 0)
        return "setrlimit failed";
    std::string err = capture_stderr([&] {
        std::vector<int> fillers;
        for (int fd; (fd = dup(0)) >= 0;)
            fillers.push_back(fd);
        for (int i = 0; i < spare && !fillers.empty(); ++i) {
            close(fillers.back());
            fillers.pop_back();
        }
        s.create();
        for (int fd : fillers)
            close(fd);
    });
    setrlimit(RLIMIT_NOFILE, &saved);
    return err;
}

// True when err is what a create_pool that could not be sent leaves: what
// libwayland printed about create_pool, then the library's one line.
inline bool is_pool_failure(const std::string &err) {
    const std::string ours = "create_shm_buffer failed\n";
    if (err.size() < ours.size() || err.compare(err.size() - ours.size(), ours.size(), ours) != 0)
        return false;
    const std::string theirs = err.substr(0, err.size() - ours.size());
    return theirs.find("create_pool") != std::string::npos && theirs.find("failed\n") == std::string::npos;
}

} // namespace protocol_test

#endif
