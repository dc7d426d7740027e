// SPDX-License-Identifier: MIT
// Copyright (c) 2026 the tiliq authors
// The window's life against the scripted compositor: creation, the configure
// handshake, pings, presenting, the close flag and failed creations. Every
// test runs inside the descriptor check (fd_check_main.cpp): a failed or
// finished window that leaves its connection or its memfd open fails it, and
// so does one that closes a descriptor it does not own.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>

#include <gtest/gtest.h>
#include <wayland-client.h>

#include "session.h"

using fixture::index_of;
using fixture::Request;
using fixture::ScriptedCompositor;
using fixture::texts_after;
using protocol_test::capture_stderr;
using protocol_test::create_with_spare_descriptors;
using protocol_test::only;
using protocol_test::Session;

namespace {

// Starts from the default options and replaces just the advertised globals, so the other settings
// keep their defaults. The list comes by value and is moved in.
ScriptedCompositor::Options globals(std::vector<fixture::Global> list) {
    ScriptedCompositor::Options options;
    options.globals = std::move(list);
    return options;
}

} // namespace

// Takes the request log twice: once when creation has returned and once after the first present.
// The split shows which requests creation flushed and which it left in the client's queue. Both
// comparisons are exact, so an added, missing or reordered request fails the test.
TEST(Lifecycle, CreationSendsRequestsInOrderAndTheBufferLeavesWithTheFirstPresent) {
    Session s;
    ASSERT_NE(s.create(32, 16), nullptr);
    // Requests are recorded on the compositor's side of the socket, so the exact comparison has to
    // wait until what was sent has been taken in.
    s.compositor.settle();
    const std::vector<std::string> creation = {
        "wl_display.get_registry(new wl_registry)",
        "wl_display.sync(new wl_callback)",
        "wl_registry.bind(1, \"wl_compositor\", 4, new wl_compositor)",
        "wl_registry.bind(2, \"wl_shm\", 1, new wl_shm)",
        "wl_registry.bind(3, \"xdg_wm_base\", 1, new xdg_wm_base)",
        "wl_compositor.create_surface(new wl_surface)",
        "xdg_wm_base.get_xdg_surface(new xdg_surface, wl_surface)",
        "xdg_surface.get_toplevel(new xdg_toplevel)",
        "xdg_toplevel.set_title(\"tiliq\")",
        "xdg_toplevel.set_app_id(\"tiliq\")",
        "wl_surface.commit()",
    };
    // Nothing is flushed after the configure: the acknowledgement and the
    // buffer's requests are still queued when tiliq_create returns.
    EXPECT_EQ(s.compositor.request_texts(false), creation);

    // The texts above show new objects by type and not by id, so they cannot tell which surface
    // was meant. The ids are compared here: argument 0 of both requests is the new object, and
    // argument 1 of get_xdg_surface is the surface it is made for.
    std::vector<Request> all = s.compositor.requests();
    const Request surface = all[index_of(all, "wl_compositor.create_surface")];
    const Request xdg_surface = all[index_of(all, "xdg_wm_base.get_xdg_surface")];
    EXPECT_EQ(xdg_surface.num(1), surface.num(0));
    EXPECT_EQ(all.back().id, surface.num(0)); // the empty commit is on that surface

    tiliq_present(s.window);
    // Commit number 1 is the empty one from creation; number 2 ends the present and so marks that
    // the whole batch has arrived.
    ASSERT_TRUE(s.compositor.wait_request("wl_surface.commit", 2));
    s.compositor.settle();
    all = s.compositor.requests();
    // The compositor chose this serial during creation, so the expected text is built from what it
    // sent and not from a constant.
    const std::string serial = std::to_string(s.compositor.last_configure_serial());
    // For 32x16 at four bytes a pixel the stride is 32 * 4 = 128 and the pool 128 * 16 = 2048
    // bytes; the last 1 of create_buffer is XRGB8888. The pool can be destroyed before the attach
    // because in wl_shm a buffer keeps its pool's memory alive.
    const std::vector<std::string> first_present = {
        "xdg_surface.ack_configure(" + serial + ")",
        "wl_shm.create_pool(new wl_shm_pool, fd, 2048)",
        "wl_shm_pool.create_buffer(new wl_buffer, 0, 32, 16, 128, 1)",
        "wl_shm_pool.destroy()",
        "wl_surface.attach(wl_buffer, 0, 0)",
        "wl_surface.damage_buffer(0, 0, 32, 16)",
        "wl_surface.commit()",
    };
    // Skips the 11 requests already checked, so the acknowledgement must be the very next one,
    // ahead of the attach: xdg-shell forbids attaching a buffer before the first configure is
    // acknowledged.
    EXPECT_EQ(texts_after(all, creation.size()), first_present);
}

// Creation binds what it needs once the registry has announced all, in this
// order; the seats follow, in the order announced.
struct BindCase {
    const char *name;
    // Announced in this order, which need not be the order of the binds.
    std::vector<fixture::Global> advertised;
    std::vector<std::string> binds; // "interface version", in order
};

// Parameters show by their names in test listings.
inline void PrintTo(const BindCase &c, std::ostream *os) { *os << c.name; }

class BindVersions : public ::testing::TestWithParam<BindCase> {};

// Reduces each bind to its interface and version, arguments 1 and 2 of the request. Argument 0,
// the registry name, is left out because it depends on where the global stands in the announced
// list.
TEST_P(BindVersions, BindsAtTheLibrarysVersions) {
    Session s(globals(GetParam().advertised));
    ASSERT_NE(s.create(), nullptr);
    std::vector<std::string> binds;
    for (const Request &r : only(s.compositor.requests(), "wl_registry.bind"))
        binds.push_back(r.str(1) + " " + std::to_string(r.num(2)));
    EXPECT_EQ(binds, GetParam().binds);
}

// The newest wl_seat the linked libwayland describes. It is read at run time, so the seat cases
// below follow the installed library and need no edit when it learns a newer version.
const uint32_t kSeatMax = static_cast<uint32_t>(wl_seat_interface.version);

// The expected version is the lower of what is announced and what the client supports:
// wl_compositor 6 is bound at 4, xdg_wm_base 5 at 1, and a seat at kSeatMax + 3 at kSeatMax. A
// seat announced first is still bound last, and a repeated announcement adds no bind, so six
// globals give three binds.
INSTANTIATE_TEST_SUITE_P(
    Globals, BindVersions,
    ::testing::Values(
        BindCase{"Exact",
                 {{"wl_compositor", 4}, {"wl_shm", 1}, {"xdg_wm_base", 1}},
                 {"wl_compositor 4", "wl_shm 1", "xdg_wm_base 1"}},
        BindCase{"Newer",
                 {{"wl_compositor", 6}, {"wl_shm", 2}, {"xdg_wm_base", 5}},
                 {"wl_compositor 4", "wl_shm 1", "xdg_wm_base 1"}},
        BindCase{"OtherOrderAndUnknownIgnored",
                 {{"wl_output", 3},
                  {"xdg_wm_base", 2},
                  {"wl_shm", 1},
                  {"wl_subcompositor", 1},
                  {"wl_compositor", 5}},
                 {"wl_compositor 4", "wl_shm 1", "xdg_wm_base 1"}},
        BindCase{"SeatsAtTheirVersion",
                 {{"wl_compositor", 4},
                  {"wl_shm", 1},
                  {"xdg_wm_base", 1},
                  {"wl_seat", 1},
                  {"wl_seat", 5}},
                 {"wl_compositor 4", "wl_shm 1", "xdg_wm_base 1", "wl_seat 1", "wl_seat 5"}},
        BindCase{"SeatAtLibwaylandsVersion",
                 {{"wl_seat", kSeatMax}, {"wl_compositor", 4}, {"wl_shm", 1}, {"xdg_wm_base", 1}},
                 {"wl_compositor 4", "wl_shm 1", "xdg_wm_base 1",
                  "wl_seat " + std::to_string(kSeatMax)}},
        BindCase{
            "SeatAboveLibwaylandsVersion",
            {{"wl_compositor", 4}, {"wl_shm", 1}, {"xdg_wm_base", 1}, {"wl_seat", kSeatMax + 3}},
            {"wl_compositor 4", "wl_shm 1", "xdg_wm_base 1",
             "wl_seat " + std::to_string(kSeatMax)}},
        BindCase{"SecondAnnouncementsIgnored",
                 {{"wl_compositor", 4},
                  {"wl_shm", 1},
                  {"xdg_wm_base", 1},
                  {"wl_compositor", 4},
                  {"wl_shm", 1},
                  {"xdg_wm_base", 1}},
                 {"wl_compositor 4", "wl_shm 1", "xdg_wm_base 1"}}),
    [](const ::testing::TestParamInfo<BindCase> &info) { return info.param.name; });

// Covers the registry listener after creation has returned: a seat plugged in later must be bound
// from an ordinary dispatch.
TEST(Lifecycle, SeatAnnouncedAfterCreationIsBound) {
    Session s;
    ASSERT_NE(s.create(), nullptr);
    s.compositor.add_global("wl_seat", 3);
    // The global event arrives with the next dispatch.
    ASSERT_GE(tiliq_dispatch(s.window), 0);
    // The dispatch read the announcement and only queued the bind; this present flushes it.
    tiliq_present(s.window);
    // Creation made three binds, for the compositor, shm and xdg_wm_base, so the seat's is the
    // fourth.
    ASSERT_TRUE(s.compositor.wait_request("wl_registry.bind", 4));
    std::vector<Request> binds = only(s.compositor.requests(), "wl_registry.bind");
    EXPECT_EQ(binds.back().str(1), "wl_seat");
    EXPECT_EQ(binds.back().num(2), 3);
}

// Three configures arrive together after the one from creation. Each needs its own acknowledgement
// in order of arrival, so answering just the newest, or the highest serial, fails the test.
TEST(Lifecycle, EveryConfigureIsAcknowledgedWithItsOwnSerial) {
    Session s;
    ASSERT_NE(s.create(), nullptr);
    const uint32_t first = s.compositor.last_configure_serial();
    // The serials fall from 501 to 9 and then jump past the signed 32-bit range, so neither their
    // order nor their sign may matter to the client.
    s.compositor.configure(501);
    s.compositor.configure(9);
    s.compositor.configure(0xfffffff0u);
    // Four acknowledgements are due: the one creation left queued and one for each of the three
    // configures above.
    while (s.compositor.count("xdg_surface.ack_configure") < 4) {
        // Each dispatch flushes what the previous one queued before it waits;
        // the pings keep it from waiting for nothing.
        s.compositor.ping(1);
        ASSERT_GE(tiliq_dispatch(s.window), 0);
        s.compositor.settle();
    }
    // Held in 64 bits so that 0xfffffff0 compares as 4294967280; as a signed 32-bit number it
    // would show as -16.
    std::vector<int64_t> serials;
    for (const Request &r : only(s.compositor.requests(), "xdg_surface.ack_configure"))
        serials.push_back(r.num(0));
    EXPECT_EQ(serials, (std::vector<int64_t>{first, 501, 9, 0xfffffff0u}));
    // No configure leads to a buffer, an attach or a commit of its own.
    EXPECT_EQ(s.compositor.count("wl_surface.commit"), 1u);
    EXPECT_EQ(s.compositor.count("wl_surface.attach"), 0u);
    EXPECT_EQ(s.compositor.count("wl_shm_pool.create_buffer"), 1u);
}

// The size in a toplevel configure is a suggestion, and this window keeps the one it was created
// with. A larger and a smaller suggestion are both sent, each followed by the xdg_surface
// configure that completes it.
TEST(Lifecycle, ToplevelConfigureWithAnotherSizeChangesNothing) {
    Session s;
    ASSERT_NE(s.create(40, 30), nullptr);
    // The program may hold this pointer for as long as the window lives, so a configure must not
    // remap the pixels; the pointer is compared again below.
    uint8_t *pixels = tiliq_get_pixels(s.window);
    s.compositor.toplevel_configure(640, 480, {4}); // activated
    s.compositor.configure(77);
    s.compositor.toplevel_configure(1, 1);
    s.compositor.configure(78);
    // Three are due: creation's own and those for 77 and 78. Poll does not wait for events, so the
    // loop alternates it with settle until the last acknowledgement, queued by one call and sent
    // by a later one, has arrived.
    while (s.compositor.count("xdg_surface.ack_configure") < 3) {
        ASSERT_GE(tiliq_poll(s.window), 0);
        s.compositor.settle();
    }
    EXPECT_EQ(tiliq_get_width(s.window), 40u);
    EXPECT_EQ(tiliq_get_height(s.window), 30u);
    EXPECT_EQ(tiliq_get_stride(s.window), 160u);
    EXPECT_EQ(tiliq_get_pixels(s.window), pixels);
    tiliq_present(s.window);
    ASSERT_TRUE(s.compositor.wait_frames(1));
    const fixture::Frame frame = s.compositor.frames().back();
    EXPECT_EQ(frame.width, 40);
    EXPECT_EQ(frame.height, 30);
    EXPECT_EQ(frame.stride, 160);
    // Creation's pool and buffer are still the only ones, so the frame came from the original
    // memory.
    EXPECT_EQ(s.compositor.count("wl_shm.create_pool"), 1u);
    EXPECT_EQ(s.compositor.count("wl_shm_pool.create_buffer"), 1u);
}

// How a queued pong is made to leave.
enum class Flush { Present, Dispatch, Poll };

class PongFlush : public ::testing::TestWithParam<Flush> {};

// Dispatch flushes first and reads afterwards, so the pong it queues stays behind when it returns.
// The test pins that state down and then lets one of the three calls send the pong.
TEST_P(PongFlush, PongCarriesThePingSerialAndLeavesWithTheNextFlush) {
    Session s;
    ASSERT_NE(s.create(), nullptr);
    tiliq_present(s.window); // nothing else left queued
    s.compositor.ping(4242);
    ASSERT_GT(tiliq_dispatch(s.window), 0); // reads the ping, queues the pong
    s.compositor.settle();
    // Without this check a dispatch that flushed again after reading would pass unnoticed, and the
    // three cases below would prove nothing.
    EXPECT_EQ(s.compositor.count("xdg_wm_base.pong"), 0u);

    switch (GetParam()) {
    case Flush::Present:
        tiliq_present(s.window);
        break;
    case Flush::Dispatch:
        // Dispatch blocks until an event comes; with an empty socket it would send the pong and
        // then hang. Poll needs no such event.
        s.compositor.toplevel_configure(0, 0); // something for it to read
        ASSERT_GT(tiliq_dispatch(s.window), 0);
        break;
    case Flush::Poll:
        ASSERT_GE(tiliq_poll(s.window), 0);
        break;
    }
    ASSERT_TRUE(s.compositor.wait_request("xdg_wm_base.pong"));
    std::vector<Request> pongs = only(s.compositor.requests(), "xdg_wm_base.pong");
    // One ping must give one pong, even though two or more calls have flushed since.
    ASSERT_EQ(pongs.size(), 1u);
    EXPECT_EQ(pongs[0].num(0), 4242);
    EXPECT_EQ(pongs[0].id, s.compositor.object("xdg_wm_base"));
}

// Gives each case a readable suffix; googletest wants these to be non-empty, unique and made of
// letters, digits and underscores. A new Flush value needs its own case here, or it falls through
// to the empty name.
std::string flush_name(const ::testing::TestParamInfo<Flush> &info) {
    switch (info.param) {
    case Flush::Present:
        return "Present";
    case Flush::Dispatch:
        return "Dispatch";
    case Flush::Poll:
        return "Poll";
    }
    return "";
}

INSTANTIATE_TEST_SUITE_P(Flushes, PongFlush,
                         ::testing::Values(Flush::Present, Flush::Dispatch, Flush::Poll),
                         flush_name);

// Presents run back to back without waiting for the buffer to be released or for a frame callback,
// and none of them may be dropped or merged.
TEST(Present, EachCallSendsAttachDamageCommitOfTheOneBuffer) {
    Session s;
    ASSERT_TRUE(s.presented(7, 5));
    // Marks the end of the log after the first present, so that the comparison covers just the
    // three that follow.
    const size_t before = s.compositor.requests().size();
    for (int i = 0; i < 3; ++i)
        tiliq_present(s.window);
    // One frame came from presented() and three from the loop, four in all.
    ASSERT_TRUE(s.compositor.wait_frames(4));
    s.compositor.settle();
    const std::vector<Request> all = s.compositor.requests();
    const std::vector<std::string> one = {"wl_surface.attach(wl_buffer, 0, 0)",
                                          "wl_surface.damage_buffer(0, 0, 7, 5)",
                                          "wl_surface.commit()"};
    std::vector<std::string> expected;
    for (int i = 0; i < 3; ++i)
        expected.insert(expected.end(), one.begin(), one.end());
    EXPECT_EQ(texts_after(all, before), expected);

    // The texts do not carry the buffer's id, so it is taken from create_buffer, whose argument 0
    // is the new object. The loop below also takes in the attach of the first present.
    const uint32_t buffer = static_cast<uint32_t>(
        only(all, "wl_shm_pool.create_buffer").at(0).num(0));
    const uint32_t surface = s.compositor.object("wl_surface");
    for (const Request &r : only(all, "wl_surface.attach")) {
        EXPECT_EQ(r.num(0), buffer);
        EXPECT_EQ(r.id, surface);
    }
}

// Shows that the program and the compositor share one piece of memory: the bytes written through
// the pixel pointer are compared with those read through the descriptor sent with the pool.
TEST(Present, CompositorReadsWhatTheProgramWroteAndBlackBeforeThat) {
    Session s;
    ASSERT_NE(s.create(5, 3), nullptr);
    uint8_t *pixels = tiliq_get_pixels(s.window);
    const uint32_t stride = tiliq_get_stride(s.window);
    ASSERT_NE(pixels, nullptr);
    ASSERT_EQ(stride, 20u);

    tiliq_present(s.window);
    ASSERT_TRUE(s.compositor.wait_frames(1));
    fixture::Frame fresh = s.compositor.frames()[0];
    ASSERT_TRUE(fresh.readable);
    EXPECT_EQ(fresh.format, 1u); // XRGB8888
    // 20 bytes a row times 3 rows is 60. The kernel fills a newly extended memfd with zeros, so
    // the first frame is black without the library clearing it.
    EXPECT_EQ(fresh.bytes, std::vector<uint8_t>(60, 0));

    std::vector<uint8_t> written(60);
    // Steps of 7 modulo 256 give 60 different values, none of them zero: 1, 8, 15 and so on up to
    // 253 at i = 36, then 4. A shifted byte, a swapped row or a part never written therefore shows
    // up.
    for (size_t i = 0; i < written.size(); ++i)
        written[i] = static_cast<uint8_t>(i * 7 + 1);
    memcpy(pixels, written.data(), written.size());
    // Pixel (4, 2), blue green red unused.
    pixels[2 * stride + 4 * 4 + 0] = 0x11;
    pixels[2 * stride + 4 * 4 + 2] = 0x33;
    written[2 * stride + 16] = 0x11;
    written[2 * stride + 18] = 0x33;
    tiliq_present(s.window);
    ASSERT_TRUE(s.compositor.wait_frames(2));
    fixture::Frame painted = s.compositor.frames()[1];
    // The second frame must reuse the buffer of the first; a new one with the right bytes would
    // not do.
    EXPECT_EQ(painted.buffer_id, fresh.buffer_id);
    EXPECT_EQ(painted.bytes, written);
}

struct SizeCase {
    // The stride is the expected result and not an input: width * 4 with no padding, down to 4 for
    // a single pixel.
    uint32_t width, height, stride;
};

inline void PrintTo(const SizeCase &c, std::ostream *os) { *os << c.width << "x" << c.height; }

class BufferSizes : public ::testing::TestWithParam<SizeCase> {};

// Follows one size through the three places it must agree: the getters, the requests the
// compositor received, and the file behind the mapping.
TEST_P(BufferSizes, StrideAndPoolFollowTheWidth) {
    const SizeCase c = GetParam();
    Session s;
    ASSERT_NE(s.create(c.width, c.height), nullptr);
    EXPECT_EQ(tiliq_get_width(s.window), c.width);
    EXPECT_EQ(tiliq_get_height(s.window), c.height);
    EXPECT_EQ(tiliq_get_stride(s.window), c.stride);
    tiliq_present(s.window);
    ASSERT_TRUE(s.compositor.wait_frames(1));
    std::vector<Request> all = s.compositor.requests();
    // Argument 2 of create_pool is its size, after the new id and the descriptor. For 320x200 it
    // is 1280 * 200 = 256000. The stride is widened first so that the product is not formed in 32
    // bits.
    EXPECT_EQ(only(all, "wl_shm.create_pool").at(0).num(2),
              static_cast<int64_t>(c.stride) * c.height);
    const Request buffer = only(all, "wl_shm_pool.create_buffer").at(0);
    EXPECT_EQ(buffer.text(false), "wl_shm_pool.create_buffer(new wl_buffer, 0, " +
                                      std::to_string(c.width) + ", " + std::to_string(c.height) +
                                      ", " + std::to_string(c.stride) + ", 1)");
    // The mapping covers exactly the buffer and its file is close-on-exec.
    bool found = false;
    // The library does not hand out its descriptor, so the test finds it by looking at what each
    // open descriptor of the process links to.
    for (int fd : fixture::open_fds()) {
        char link[64] = {0};
        std::string path = "/proc/self/fd/" + std::to_string(fd);
        // readlink writes no terminating zero; the zeroed array and the size less one supply it.
        // Only the first 16 characters are compared because the kernel adds a suffix to the link
        // of a memfd. A descriptor whose link cannot be read is passed over.
        if (readlink(path.c_str(), link, sizeof(link) - 1) > 0 &&
            strncmp(link, "/memfd:tiliq-shm", 16) == 0) {
            found = true;
            struct stat st;
            ASSERT_EQ(fstat(fd, &st), 0);
            EXPECT_EQ(static_cast<uint64_t>(st.st_size),
                      static_cast<uint64_t>(c.stride) * c.height);
            EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
        }
    }
    // Without this, a renamed or missing file would skip the checks in the loop and still pass.
    EXPECT_TRUE(found);
}

INSTANTIATE_TEST_SUITE_P(Windows, BufferSizes,
                         ::testing::Values(SizeCase{320, 200, 1280}, SizeCase{800, 480, 3200},
                                           SizeCase{1, 1, 4}));

// The flag is raised from both sides, by the program and by the compositor, and repeated closes
// leave it at 1. It is advice to the program: the connection goes on serving presents and pings.
TEST(CloseFlag, CloseEventsAndRequestsOnlySetTheFlag) {
    Session s;
    ASSERT_NE(s.create(), nullptr);
    EXPECT_EQ(tiliq_should_close(s.window), 0);
    tiliq_present(s.window);
    ASSERT_TRUE(s.compositor.wait_frames(1));

    // Asking to close sends nothing.
    tiliq_request_close(s.window);
    EXPECT_EQ(tiliq_should_close(s.window), 1);
    // Zero means no event was handled. The poll also flushes, so a request wrongly queued by
    // tiliq_request_close would reach the log before the count is taken.
    EXPECT_EQ(tiliq_poll(s.window), 0);
    s.compositor.settle();
    const size_t after_request = s.compositor.requests().size();

    s.compositor.toplevel_close();
    EXPECT_GT(tiliq_dispatch(s.window), 0);
    EXPECT_EQ(tiliq_should_close(s.window), 1);
    s.compositor.toplevel_close();
    s.compositor.toplevel_close();
    EXPECT_GT(tiliq_dispatch(s.window), 0);
    tiliq_request_close(s.window);
    EXPECT_EQ(tiliq_should_close(s.window), 1);
    s.compositor.settle();
    // Three close events and a second tiliq_request_close later, the log has not grown: a close
    // gets no answer on the wire.
    EXPECT_EQ(s.compositor.requests().size(), after_request);

    // The window keeps working.
    tiliq_present(s.window);
    ASSERT_TRUE(s.compositor.wait_frames(2));
    s.compositor.ping(5);
    EXPECT_GT(tiliq_dispatch(s.window), 0);
    // Sends the pong that the dispatch above left queued.
    tiliq_present(s.window);
    ASSERT_TRUE(s.compositor.wait_request("xdg_wm_base.pong"));
    EXPECT_EQ(tiliq_should_close(s.window), 1);
}

TEST(CloseFlag, CloseEventFromTheCompositorSetsIt) {
    Session s;
    ASSERT_NE(s.create(), nullptr);
    s.compositor.toplevel_close();
    EXPECT_GT(tiliq_dispatch(s.window), 0);
    EXPECT_EQ(tiliq_should_close(s.window), 1);
}

// The close event arrives while tiliq_create is still waiting for its first configure, before the
// caller has a window to ask. Nothing later in creation may reset the flag.
TEST(CloseFlag, CloseDuringTheConfigureWaitIsKept) {
    ScriptedCompositor::Options options;
    // With automatic configures off, the hook alone decides what follows the commit.
    options.auto_configure = false;
    Session s(options);
    s.compositor.set_request_hook([&s](const Request &r) {
        if (r.what() == "wl_surface.commit") {
            // The close goes out ahead of the configure, so the client reads it before the event
            // that ends its wait.
            s.compositor.toplevel_close();
            s.compositor.configure(s.compositor.next_serial());
        }
    });
    ASSERT_NE(s.create(), nullptr);
    EXPECT_EQ(tiliq_should_close(s.window), 1);
}

struct MissingCase {
    const char *name;
    std::vector<fixture::Global> advertised;
};

// Parameters show by their names in test listings.
inline void PrintTo(const MissingCase &c, std::ostream *os) { *os << c.name; }

class MissingGlobals : public ::testing::TestWithParam<MissingCase> {};

// Creation stops after the registry round trip, with a connection to close but no surface or
// buffer. The teardown must cope with fields that were never filled in and leave other descriptors
// alone.
TEST_P(MissingGlobals, FailWithOneLineAndCloseOnlyTheConnection) {
    ScriptedCompositor::Options options;
    options.globals = GetParam().advertised;
    Session s(options);
    // Descriptors that must survive the failed creation.
    const int sentinels[] = {open("/dev/null", O_RDONLY), open("/dev/null", O_RDONLY)};
    // Descriptor 0 is what a zeroed field would name. If the teardown took such a field for an
    // open file, standard input would be closed and this fcntl would give -1 afterwards.
    const int fd0_flags = fcntl(0, F_GETFD);

    tiliq_window *window = nullptr;
    std::string err = capture_stderr([&] { window = s.create(); });
    EXPECT_EQ(window, nullptr);
    EXPECT_EQ(err, "missing globals\n");
    EXPECT_EQ(fcntl(0, F_GETFD), fd0_flags);
    EXPECT_TRUE(s.compositor.wait_client_gone());
    // The globals are checked before the first object is made, so a failed creation has no surface
    // to undo.
    EXPECT_EQ(s.compositor.count("wl_compositor.create_surface"), 0u);
    for (int fd : sentinels)
        EXPECT_EQ(close(fd), 0);
}

// Each required global is left out in turn, then all of them. A compositor at version 3 counts as
// missing, since wl_surface.damage_buffer, used by each present, came with version 4. The seat in
// the first case does not make up for the compositor.
INSTANTIATE_TEST_SUITE_P(
    Globals, MissingGlobals,
    ::testing::Values(MissingCase{"NoCompositor",
                                  {{"wl_shm", 1}, {"xdg_wm_base", 1}, {"wl_seat", 5}}},
                      MissingCase{"NoShm", {{"wl_compositor", 4}, {"xdg_wm_base", 1}}},
                      MissingCase{"NoWmBase", {{"wl_compositor", 4}, {"wl_shm", 1}}},
                      MissingCase{"CompositorVersion3",
                                  {{"wl_compositor", 3}, {"wl_shm", 1}, {"xdg_wm_base", 1}}},
                      MissingCase{"Nothing", {}}),
    [](const ::testing::TestParamInfo<MissingCase> &info) { return info.param.name; });

// The default globals contain no wl_seat, so no keyboard exists and the key callback must stay
// silent while creating and presenting work as usual.
TEST(Lifecycle, WindowWithoutSeatWorks) {
    Session s;
    ASSERT_TRUE(s.presented());
    EXPECT_TRUE(s.keys.calls.empty());
}

// The commit is the last request creation sends before it waits for the configure, so dropping the
// client there makes the wait itself fail. The caller gets null and a single line, not a hang.
TEST(Lifecycle, ConnectionDroppedWhileWaitingForConfigure) {
    ScriptedCompositor::Options options;
    options.auto_configure = false;
    Session s(options);
    s.compositor.set_request_hook([&s](const Request &r) {
        if (r.what() == "wl_surface.commit")
            s.compositor.drop_client();
    });
    tiliq_window *window = nullptr;
    std::string err = capture_stderr([&] { window = s.create(); });
    EXPECT_EQ(window, nullptr);
    EXPECT_EQ(err, "dispatch failed waiting for configure\n");
}

// A connection the compositor dropped after creation, met first by either
// pump, however many presents come before: libwayland keeps no error for a
// peer that closed (EPIPE), so every later call of either pump must find
// it again; and requests queued on top of the output it cannot send would
// fill its buffer, and then it prints. Nothing is queued there.
namespace {

struct DroppedCase {
    // Also the suffix of the test's name, so it must be unique and free of spaces.
    const char *name;
    int (*first)(tiliq_window *); // the pump that meets the drop
    // Called once the first has failed, to show that the error belongs to the connection and not
    // to one function.
    int (*other)(tiliq_window *);
    int presents; // after the drop, before either pump
};

inline void PrintTo(const DroppedCase &c, std::ostream *os) { *os << c.name; }

class DroppedConnection : public ::testing::TestWithParam<DroppedCase> {};

} // namespace

// Runs drop, presents, pumps and teardown in a single capture, so that a line printed at any of
// these steps fails the test.
TEST_P(DroppedConnection, EveryCallOfEitherPumpIsMinusOneAndNothingIsPrinted) {
    const DroppedCase &c = GetParam();
    Session s;
    ASSERT_TRUE(s.presented());
    s.compositor.drop_client();
    std::string err = capture_stderr([&] {
        // A present is about 52 bytes on the wire: attach 20, damage_buffer 24, commit 8. A
        // thousand of them would queue some 52000 bytes on a dead connection if they were not held
        // back.
        for (int i = 0; i < c.presents; ++i)
            tiliq_present(s.window);
        // Repeated because the first failure may come from the socket itself; the later calls show
        // that the result stays -1.
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(c.first(s.window), -1) << "call " << i;
        EXPECT_EQ(c.other(s.window), -1);
        // A present between failures must not queue anything or make the connection look alive
        // again.
        tiliq_present(s.window);
        EXPECT_EQ(c.first(s.window), -1);
        EXPECT_EQ(c.other(s.window), -1);
        // The record stays intact for the teardown.
        EXPECT_EQ(tiliq_get_width(s.window), 32u);
        EXPECT_NE(tiliq_get_pixels(s.window), nullptr);
        // Destroyed inside the capture so that teardown on a dead connection is held to the same
        // silence; the handle is then cleared because nothing may use it any more.
        tiliq_destroy(s.window);
        s.window = nullptr;
    });
    EXPECT_EQ(err, "");
}

// Both pumps take the part of the first, each with 0, 1 and 1000 presents between the drop and the
// first call.
INSTANTIATE_TEST_SUITE_P(
    Pumps, DroppedConnection,
    ::testing::Values(DroppedCase{"Dispatch", tiliq_dispatch, tiliq_poll, 0},
                      DroppedCase{"DispatchAfterAPresent", tiliq_dispatch, tiliq_poll, 1},
                      DroppedCase{"DispatchAfter1000Presents", tiliq_dispatch, tiliq_poll, 1000},
                      DroppedCase{"Poll", tiliq_poll, tiliq_dispatch, 0},
                      DroppedCase{"PollAfterAPresent", tiliq_poll, tiliq_dispatch, 1},
                      DroppedCase{"PollAfter1000Presents", tiliq_poll, tiliq_dispatch, 1000}),
    [](const ::testing::TestParamInfo<DroppedCase> &info) { return std::string(info.param.name); });

TEST(Lifecycle, ToplevelEventsOfLaterVersionsAreIgnored) {
    // The toplevel is of version 1, which has neither configure_bounds (2)
    // nor wm_capabilities (3); a compositor that sends them anyway must not
    // end the program.
    Session s;
    ASSERT_NE(s.create(), nullptr);
    const uint32_t toplevel = s.compositor.object("xdg_toplevel");
    std::string err = capture_stderr([&] {
        // The numbers 2 and 3 are event opcodes. libwayland aborts the client when an event's slot
        // in the listener is null, so the listener needs entries for both, although the bound
        // version never calls for them.
        s.compositor.send(toplevel, 2, {fixture::Value::i(640), fixture::Value::i(480)});
        s.compositor.send(toplevel, 3, {fixture::Value::u32_array({1, 2, 3, 4})});
        EXPECT_GT(tiliq_dispatch(s.window), 0);
        // The same events again with an empty array and zero bounds, the smallest forms they can
        // take.
        s.compositor.send(toplevel, 3, {fixture::Value::u32_array({})});
        s.compositor.send(toplevel, 2, {fixture::Value::i(0), fixture::Value::i(0)});
        s.compositor.settle();
        // Drains what is left. The loop also ends on -1, so the last poll of the test checks that
        // the connection survived.
        while (tiliq_poll(s.window) > 0) {
        }
    });
    EXPECT_EQ(err, "");
    EXPECT_EQ(tiliq_should_close(s.window), 0);
    EXPECT_EQ(tiliq_get_width(s.window), 32u);
    tiliq_present(s.window);
    ASSERT_TRUE(s.compositor.wait_frames(1));
    EXPECT_GE(tiliq_poll(s.window), 0);
}

TEST(Present, ACompositorCannotShrinkTheBuffer) {
    // The compositor gets the file read-write; shrunk, the program's next
    // pixel write would fault (SIGBUS).
    ScriptedCompositor::Options options;
    // Declared before the session because the callback holds references to both; they must outlive
    // the compositor that calls it.
    int shrunk = 0, error = 0;
    options.on_pool = [&](int fd) {
        // Tries to cut the file to nothing through the compositor's descriptor. A memfd sealed
        // against shrinking answers -1 with EPERM; errno is read at once, before another call can
        // change it.
        shrunk = ftruncate(fd, 0);
        error = errno;
    };
    Session s(options);
    ASSERT_TRUE(s.presented(64, 64));
    EXPECT_EQ(shrunk, -1);
    EXPECT_EQ(error, EPERM);
    // The first frame was presented after the attempt. Painting all 64x64 pixels now touches the
    // whole mapping, which a shortened file could not back.
    protocol_test::paint(s.window, 0xff204060);
    tiliq_present(s.window);
    ASSERT_TRUE(s.compositor.wait_frames(2));
    EXPECT_EQ(s.compositor.last_frame().bytes, protocol_test::painted(64, 64, 0xff204060));
}

TEST(Lifecycle, DestroyLeavesExactlyTheDescriptorsFromBefore) {
    Session s;
    // Taken after the session is set up, so the socket the client will use is already open and
    // does not count as added.
    const std::vector<int> before = fixture::open_fds();
    ASSERT_NE(s.create(64, 64), nullptr);
    tiliq_present(s.window);
    s.compositor.ping(3);
    EXPECT_GT(tiliq_dispatch(s.window), 0);
    EXPECT_GE(tiliq_poll(s.window), 0);
    // Everything flushed (libwayland keeps a copy of the memfd until
    // create_pool has left), the one descriptor the window adds is its
    // buffer's shared-memory file; the check around every test sees it
    // closed again.
    const std::vector<int> added = fixture::added_fds(before, fixture::open_fds());
    ASSERT_EQ(added.size(), 1u) << fixture::describe_fds(added);
    // rfind with position 0 matches at the start alone, so this is a prefix test; the kernel puts
    // a suffix after the name.
    EXPECT_EQ(fixture::fd_target(added[0]).rfind("/memfd:tiliq-shm", 0), 0u)
        << fixture::describe_fds(added);
    tiliq_destroy(s.window);
    s.window = nullptr;
    EXPECT_TRUE(s.compositor.wait_client_gone());
}

// A null handle is what a failed creation returns, so a program that goes on with it gets harmless
// values: zero sizes, no pixels, -1 from both pumps and no close flag. The flag is asked again
// after tiliq_request_close to show that the call stored nothing.
TEST(NullHandle, EveryFunctionAcceptsIt) {
    EXPECT_EQ(tiliq_get_width(nullptr), 0u);
    EXPECT_EQ(tiliq_get_height(nullptr), 0u);
    EXPECT_EQ(tiliq_get_stride(nullptr), 0u);
    EXPECT_EQ(tiliq_get_pixels(nullptr), nullptr);
    EXPECT_EQ(tiliq_dispatch(nullptr), -1);
    EXPECT_EQ(tiliq_poll(nullptr), -1);
    EXPECT_EQ(tiliq_should_close(nullptr), 0);
    tiliq_present(nullptr);
    tiliq_request_close(nullptr);
    EXPECT_EQ(tiliq_should_close(nullptr), 0);
    tiliq_destroy(nullptr);
}

// With a live window beside it, a null call could still do harm by reaching shared state. Neither
// the request log nor the window's close flag may change.
TEST(NullHandle, CallsWithNullSendNothingOnALiveConnection) {
    Session s;
    ASSERT_TRUE(s.presented());
    const size_t before = s.compositor.requests().size();
    tiliq_present(nullptr);
    tiliq_request_close(nullptr);
    EXPECT_EQ(tiliq_poll(nullptr), -1);
    EXPECT_EQ(tiliq_dispatch(nullptr), -1);
    tiliq_destroy(nullptr);
    EXPECT_EQ(tiliq_poll(s.window), 0); // flushes whatever might be queued
    s.compositor.settle();
    EXPECT_EQ(s.compositor.requests().size(), before);
    EXPECT_EQ(tiliq_should_close(s.window), 0);
}

// ---- the buffer's failure lines -------------------------------------------------

// A size asked of tiliq_create, for the tables of sizes that fail.
struct WindowSize {
    uint32_t width, height;
};

inline void PrintTo(const WindowSize &c, std::ostream *os) { *os << c.width << "x" << c.height; }

class ZeroSize : public ::testing::TestWithParam<WindowSize> {};

// A width or height of 0 passes the upper size check and makes a file of 0 bytes, which ftruncate
// accepts; mmap is the first call to refuse, as a length of 0 is EINVAL. Two lines are expected,
// one from the failing call and one from creation.
TEST_P(ZeroSize, MmapRefusesAndCreationFails) {
    Session s;
    tiliq_window *window = nullptr;
    std::string err = capture_stderr(
        [&] { window = s.create(GetParam().width, GetParam().height); });
    EXPECT_EQ(window, nullptr);
    EXPECT_EQ(err, std::string("mmap: ") + strerror(EINVAL) + "\ncreate_shm_buffer failed\n");
}

INSTANTIATE_TEST_SUITE_P(Sizes, ZeroSize,
                         ::testing::Values(WindowSize{0, 16}, WindowSize{16, 0}, WindowSize{0, 0}));

// With no spare descriptor the connection still comes up, as it uses the socket that is already
// open; the memfd is the first thing creation needs a new number for.
TEST(BufferFailure, MemfdFailsWhenNoDescriptorIsLeft) {
    Session s;
    const std::string err = create_with_spare_descriptors(s, 0);
    EXPECT_EQ(s.window, nullptr);
    EXPECT_EQ(err,
              std::string("memfd_create: ") + strerror(EMFILE) + "\ncreate_shm_buffer failed\n");
}

TEST(BufferFailure, PoolDescriptorThatCannotBeSentFailsCreation) {
    // One descriptor left: the shared-memory file takes it, and libwayland
    // cannot duplicate it to send create_pool, which fails the connection.
    Session s;
    const std::string err = create_with_spare_descriptors(s, 1);
    EXPECT_EQ(s.window, nullptr);
    EXPECT_TRUE(is_pool_failure(err)) << err;
    // The request never left, so the failure arose on the client's side and not from a compositor
    // that turned the pool down.
    EXPECT_EQ(s.compositor.count("wl_shm.create_pool"), 0u);
}

// A file-size limit below the buffer's size, whatever the program does with
// SIGXFSZ: creation fails with its two lines and no signal reaches the
// program (by default it would end the process without a word), or, at the
// buffer's size exactly, works. The program's mask, its pending signals and
// its disposition are as they were.
enum class Xfsz { Default, Ignored, Blocked, Counted };

struct FileSizeCase {
    // How SIGXFSZ is set up in the program before it calls tiliq_create.
    Xfsz program;
    rlim_t limit; // bytes; the buffer has 64 * 64 * 4 = 16384
    // Whether creation gives a window; if not, the ftruncate error and the creation line are
    // expected.
    bool works;
};

inline void PrintTo(const FileSizeCase &c, std::ostream *os) {
    // Indexed by the enumerator's value, so the names must stay in the order of Xfsz.
    static const char *const names[] = {"Default", "Ignored", "Blocked", "Counted"};
    *os << names[static_cast<int>(c.program)] << " limit " << c.limit;
}

class FileSizeLimit : public ::testing::TestWithParam<FileSizeCase> {};

namespace {

// A signal handler may write this type without a data race against the code it interrupts.
volatile sig_atomic_t xfsz_seen = 0;
void count_xfsz(int) { xfsz_seen = xfsz_seen + 1; }

// Compares signal by signal because sigset_t is opaque and its unused bits need not match. A
// number that sigismember rejects gives -1 for both sets and counts as equal.
bool same_set(const sigset_t &a, const sigset_t &b) {
    for (int sig = 1; sig < NSIG; ++sig)
        if (sigismember(&a, sig) != sigismember(&b, sig))
            return false;
    return true;
}

} // namespace

// Sets disposition and mask, records them, lowers the limit just for the creation, reads
// everything back and restores it before any expectation runs. A signal that got through would end
// the process in the Default cases, be counted in Counted, and stay pending in Blocked.
TEST_P(FileSizeLimit, NeverRaisesASignal) {
    const FileSizeCase c = GetParam();
    Session s;
    struct sigaction saved_action, action = {};
    sigemptyset(&action.sa_mask);
    // Blocked shares the default handler with Default; those two differ in the mask set below.
    action.sa_handler = c.program == Xfsz::Ignored   ? SIG_IGN
                        : c.program == Xfsz::Counted ? count_xfsz
                                                     : SIG_DFL;
    ASSERT_EQ(sigaction(SIGXFSZ, &action, &saved_action), 0);
    sigset_t xfsz, saved_mask;
    sigemptyset(&xfsz);
    sigaddset(&xfsz, SIGXFSZ);
    // The other cases unblock the signal explicitly, since a mask inherited with it blocked would
    // hide a delivery.
    ASSERT_EQ(
        pthread_sigmask(c.program == Xfsz::Blocked ? SIG_BLOCK : SIG_UNBLOCK, &xfsz, &saved_mask),
        0);
    sigset_t mask_before, pending_before, mask_after, pending_after;
    // With a null set pthread_sigmask changes nothing and only reports the current mask.
    pthread_sigmask(SIG_SETMASK, nullptr, &mask_before);
    sigpending(&pending_before);
    xfsz_seen = 0;

    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Only the soft limit goes down. The hard limit stays, so the process can raise the soft one
    // again without privileges.
    struct rlimit low = saved;
    low.rlim_cur = c.limit;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &low), 0);
    tiliq_window *window = nullptr;
    std::string err = capture_stderr([&] { window = s.create(64, 64); });
    // Put back right away, as the limit applies to every file the process writes, including
    // whatever the test run itself logs.
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);

    // The state is read before the saved mask and handler are restored; the other way round the
    // comparison would see the test's own cleanup.
    pthread_sigmask(SIG_SETMASK, nullptr, &mask_after);
    sigpending(&pending_after);
    struct sigaction action_after;
    sigaction(SIGXFSZ, nullptr, &action_after);
    pthread_sigmask(SIG_SETMASK, &saved_mask, nullptr);
    sigaction(SIGXFSZ, &saved_action, nullptr);

    EXPECT_TRUE(same_set(mask_before, mask_after));
    EXPECT_TRUE(same_set(pending_before, pending_after));
    EXPECT_EQ(action_after.sa_handler, action.sa_handler);
    EXPECT_EQ(xfsz_seen, 0);
    if (c.works) {
        EXPECT_NE(window, nullptr);
        EXPECT_EQ(err, "");
    } else {
        EXPECT_EQ(window, nullptr);
        EXPECT_EQ(err,
                  std::string("ftruncate: ") + strerror(EFBIG) + "\ncreate_shm_buffer failed\n");
    }
}

// 16383 is one byte short of the buffer and fails; 16384 is its exact size and works, as the limit
// is the largest size allowed. The remaining cases vary the program's handling of the signal at a
// limit far below.
INSTANTIATE_TEST_SUITE_P(Dispositions, FileSizeLimit,
                         ::testing::Values(FileSizeCase{Xfsz::Default, 1024, false},
                                           FileSizeCase{Xfsz::Default, 16383, false},
                                           FileSizeCase{Xfsz::Ignored, 1024, false},
                                           FileSizeCase{Xfsz::Blocked, 1024, false},
                                           FileSizeCase{Xfsz::Counted, 1024, false},
                                           FileSizeCase{Xfsz::Default, 16384, true}));

class TooLarge : public ::testing::TestWithParam<WindowSize> {};

// The size is checked before anything is opened, so a rejected call costs no connection and leaves
// the session's socket usable.
TEST_P(TooLarge, RejectedBeforeConnecting) {
    Session s;
    const WindowSize c = GetParam();
    tiliq_window *window = nullptr;
    std::string err = capture_stderr([&] { window = s.create(c.width, c.height); });
    EXPECT_EQ(window, nullptr);
    EXPECT_EQ(err, "window size " + std::to_string(c.width) + "x" + std::to_string(c.height) +
                       " too large\n");
    // The socket was never taken: connecting consumes WAYLAND_SOCKET.
    EXPECT_NE(getenv("WAYLAND_SOCKET"), nullptr);
    s.compositor.settle();
    EXPECT_TRUE(s.compositor.requests().empty());
    EXPECT_FALSE(s.compositor.client_gone());
    // No creation took the socket over, so it is still the test's to close; left open it would
    // fail the descriptor check. The variable goes too, so that nothing later connects to a closed
    // number.
    unsetenv("WAYLAND_SOCKET");
    close(s.socket_fd);
}

// Sizes travel as signed 32-bit numbers, so 2^31 is the first that fails. 0xffffffff * 4 cut to 32
// bits is 0xfffffffc, so the product must be formed wider. 0x1fffffff * 4 = 2147483644 still fits,
// but two such rows do not.
INSTANTIATE_TEST_SUITE_P(Sizes, TooLarge,
                         ::testing::Values(WindowSize{0x20000000u, 1}, // stride 2^31
                                           WindowSize{0xffffffffu, 1}, // stride wraps in 32 bits
                                           WindowSize{0x1fffffffu,
                                                      2}, // stride fits, the pool does not
                                           WindowSize{65536, 8192},      // 2^31 bytes
                                           WindowSize{1, 0x80000000u})); // height alone

// 65536 bytes a row times 32767 rows is 2147418112, one row short of 2^31, so one more row would
// be rejected.
TEST(BufferFailure, LargestSizesThatFitAreNotRejectedUpFront) {
    // 16384 x 32767 x 4 stays below 2^31; the kernel may still refuse the
    // memory, but the size check must not.
    Session s;
    tiliq_window *window = nullptr;
    std::string err = capture_stderr([&] { window = s.create(16384, 32767); });
    EXPECT_EQ(err.find("too large"), std::string::npos) << err;
    // Creation may fail here for want of memory, so a null window is no failure of this test; the
    // stride is checked when there is a window to ask.
    if (window) {
        EXPECT_EQ(tiliq_get_stride(window), 65536u);
    }
}
