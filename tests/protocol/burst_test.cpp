// A compositor slow to read, and a connection that has failed. Linked with
// -Wl,--wrap=wl_display_connect, which hands the test the library's display
// so it can send requests of its own and ask for the connection's error.
#include <errno.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>
#include <wayland-client.h>

#include "session.h"

using fixture::Request;
using protocol_test::Session;

namespace {
struct wl_display *g_display = nullptr;
} // namespace

extern "C" struct wl_display *__real_wl_display_connect(const char *name);
extern "C" struct wl_display *__wrap_wl_display_connect(const char *name) {
    g_display = __real_wl_display_connect(name);
    return g_display;
}

namespace {

constexpr int kPresents = 10000;
constexpr uint32_t kWidth = 4, kHeight = 2;

// Resumes the compositor once the client has stopped getting bytes into the
// socket (it waits for room, or it has failed), and notes how full it got.
class Resumer {
public:
    explicit Resumer(fixture::ScriptedCompositor &c)
        : thread_([this, &c] {
              size_t last = 0;
              int steady = 0;
              while (steady < 10 && !done_) {
                  std::this_thread::sleep_for(std::chrono::milliseconds(10));
                  const size_t now = c.unread();
                  steady = now > 0 && now == last ? steady + 1 : 0;
                  last = now;
              }
              peak_ = last;
              c.resume_reading();
          }) {}
    ~Resumer() { finish(); }
    size_t finish() {
        done_ = true;
        if (thread_.joinable())
            thread_.join();
        return peak_;
    }

private:
    std::atomic<bool> done_{false};
    size_t peak_ = 0;
    std::thread thread_;
};

void paint(tiliq_window *w, uint32_t value) {
    uint8_t *p = tiliq_get_pixels(w);
    for (uint32_t i = 0; i < kWidth * kHeight; ++i)
        memcpy(p + 4 * i, &value, 4);
}

} // namespace

TEST(Burst, EveryPresentArrivesInOrderWhileTheCompositorIsSlowToRead) {
    Session s;
    ASSERT_NE(s.create(kWidth, kHeight), nullptr);
    ASSERT_EQ(tiliq_poll(s.window), 0); // the buffer's creation leaves
    s.compositor.settle();
    const size_t before = s.compositor.requests().size();

    s.compositor.stop_reading();
    Resumer resumer(s.compositor);
    std::string err = protocol_test::capture_stderr([&] {
        for (int i = 1; i <= kPresents; ++i) {
            paint(s.window, static_cast<uint32_t>(i));
            tiliq_present(s.window);
        }
    });
    const size_t peak = resumer.finish();
    EXPECT_EQ(err, "");
    EXPECT_EQ(wl_display_get_error(g_display), 0);
    // The socket held far less than the burst: the presents had to wait.
    EXPECT_LT(peak, static_cast<size_t>(kPresents) * 52 / 2);

    // Everything had left when the last present returned.
    s.compositor.settle();
    const std::vector<Request> all = s.compositor.requests();
    ASSERT_EQ(all.size(), before + 3 * kPresents);
    const uint32_t surface = s.compositor.object("wl_surface");
    const uint32_t buffer = s.compositor.object("wl_buffer");
    for (int i = 0; i < kPresents; ++i) {
        const Request *r = &all[before + 3 * i];
        ASSERT_EQ(r[0].text(), "wl_surface@" + std::to_string(surface) + ".attach(wl_buffer@" +
                                   std::to_string(buffer) + ", 0, 0)")
            << "present " << i;
        ASSERT_EQ(r[1].text(false), "wl_surface.damage_buffer(0, 0, 4, 2)") << "present " << i;
        ASSERT_EQ(r[2].text(false), "wl_surface.commit()") << "present " << i;
    }
    const std::vector<fixture::Frame> frames = s.compositor.frames();
    ASSERT_EQ(frames.size(), static_cast<size_t>(kPresents));
    std::vector<uint8_t> last(kWidth * kHeight * 4);
    for (uint32_t i = 0; i < kWidth * kHeight; ++i)
        memcpy(&last[4 * i], &kPresents, 4);
    EXPECT_EQ(frames.back().bytes, last);

    // The window goes on working.
    s.compositor.ping(5);
    EXPECT_GT(tiliq_dispatch(s.window), 0);
    EXPECT_EQ(tiliq_poll(s.window), 0);
    EXPECT_TRUE(s.compositor.wait_request("xdg_wm_base.pong"));
}

// Fills the client's socket and libwayland's output buffer with requests the
// library never sends, until libwayland gives the connection up. The
// compositor stays stopped: alive and silent, so the client's socket never
// becomes readable and never reports the peer gone.
void fail_with_a_full_socket(Session &s) {
    s.compositor.stop_reading();
    std::vector<struct wl_callback *> callbacks;
    std::string err = protocol_test::capture_stderr([&] {
        while (wl_display_get_error(g_display) == 0 && callbacks.size() < 1000000)
            callbacks.push_back(wl_display_sync(g_display));
    });
    for (struct wl_callback *cb : callbacks)
        if (cb)
            wl_callback_destroy(cb);
    ASSERT_EQ(wl_display_get_error(g_display), EAGAIN) << err;
}

TEST(FailedConnection, BothPumpsReturnMinusOneAtOnceEveryTime) {
    Session s;
    ASSERT_NE(s.create(kWidth, kHeight), nullptr);
    tiliq_present(s.window);
    ASSERT_TRUE(s.compositor.wait_frames(1));
    fail_with_a_full_socket(s);

    // A pump that does not return would hang the test; the calls run in a
    // child that is killed when it is late. Its exit status names the call
    // that went wrong.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        alarm(20); // never outlive the test, whatever happens
        for (int i = 0; i < 3; ++i) {
            if (tiliq_poll(s.window) != -1)
                _exit(10 + i);
            if (tiliq_dispatch(s.window) != -1)
                _exit(20 + i);
        }
        paint(s.window, 7);
        tiliq_present(s.window);
        if (tiliq_poll(s.window) != -1)
            _exit(30);
        if (tiliq_dispatch(s.window) != -1)
            _exit(31);
        _exit(0);
    }
    int status = 0;
    pid_t reaped = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while ((reaped = waitpid(child, &status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (reaped == 0) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        FAIL() << "a call on the failed connection did not return";
    }
    ASSERT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10+i: poll, 20+i: dispatch, 30/31: after a present";

    // Here too, and the record is intact for the teardown.
    EXPECT_EQ(tiliq_poll(s.window), -1);
    EXPECT_EQ(tiliq_get_width(s.window), kWidth);
    tiliq_destroy(s.window);
    s.window = nullptr;
    s.compositor.resume_reading();
}
