// libFuzzer target: the window library driven by the scripted compositor.
//
// Each input describes a compositor (which globals, at versions 1 to 99, how
// many seats, whether seats report capabilities as soon as they are bound,
// whether a ping arrives during creation, at which request the connection is
// dropped, whether the client's socket takes only a few kilobytes, whether
// its keymaps may be hostile) and then
// a sequence of events and client calls: configures, toplevel configures,
// pings, close, seats gaining and losing the keyboard, keymaps of every
// format and size (files, pipes read to their end and, from a hostile
// compositor, pipes whose writer stays open and sizes up to 4 GiB), keyboard
// events, globals added again or removed,
// presents, a burst of presents while the compositor stops reading, polls and
// dispatches, a disconnect.
//
// What must hold: no crash; no hang (libFuzzer's -timeout, and every
// tiliq_poll and tiliq_present returns at once); creation fails exactly when
// a required global is missing or the connection is gone, with one of the
// documented lines;
// while connected every configure is acknowledged with its serial and every
// ping answered with its own, in order; every key reaches the callback; a
// close sets the flag; no present makes more than one commit (a present
// meeting a full socket is held back) and the last frame is the buffer as
// last presented; a failed connection makes both pumps return -1;
// after tiliq_destroy nothing is left: no descriptor (counted before and
// after) and no memory (LeakSanitizer).
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "key_log.h"
#include "scripted_compositor.h"
#include "stream_capture.h"
#include "tiliq.h"

using fixture::Request;
using fixture::ScriptedCompositor;

namespace {

// The largest keymap a compositor that is not hostile announces. A hostile
// one sends keymaps that would block a read (a pipe whose writer stays open)
// or make a client that trusts the announced size allocate it (up to 4 GiB).
constexpr uint32_t kMaxKeymapSize = 1u << 20;

constexpr int kMaxSteps = 64;
constexpr int kMaxPolls = 1000;
// Far above any call that does not wait, even on a loaded machine.
constexpr std::chrono::milliseconds kNeverWaits{2000};

const char *const kInterfaces[] = {"wl_compositor", "wl_shm", "xdg_wm_base", "wl_seat"};

[[noreturn]] void fault(const std::string &what, const std::string &log) {
    fprintf(stderr, "protocol_fuzz: %s\nsteps:\n%s", what.c_str(), log.c_str());
    abort();
}

template <class T>
bool is_prefix(const std::vector<T> &part, const std::vector<T> &whole) {
    return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
}

// A keymap descriptor of some kind, with the size to announce for it. A
// writer kept open (a pipe that never ends) is returned in *writer.
int keymap_source(FuzzedDataProvider &in, bool hostile, uint32_t *announced, int *writer, std::string &log) {
    const uint32_t length = in.ConsumeIntegralInRange<uint32_t>(0, 60000);
    const std::string text(length, 'k');
    const int kind = in.ConsumeIntegralInRange<int>(0, hostile ? 3 : 2);
    int fd = -1;
    if (kind == 0 || kind == 1) {
        // A file, read from its start or from further in.
        fd = memfd_create("keymap", MFD_CLOEXEC);
        if (fd < 0 || write(fd, text.data(), length) != static_cast<ssize_t>(length))
            abort();
        const off_t offset = kind == 0 ? 0 : in.ConsumeIntegralInRange<off_t>(0, length);
        lseek(fd, offset, SEEK_SET);
    } else {
        // A pipe holding the text; its writer closed, or (hostile) held open.
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0)
            abort();
        if (length && write(ends[1], text.data(), length) != static_cast<ssize_t>(length))
            abort();
        fd = ends[0];
        if (kind == 3)
            *writer = ends[1];
        else
            close(ends[1]);
    }
    switch (in.ConsumeIntegralInRange<int>(0, 4)) {
    case 0:
        *announced = length;
        break;
    case 1:
        *announced = 0;
        break;
    case 2:
        *announced = length + in.ConsumeIntegralInRange<uint32_t>(1, 4096);
        break;
    case 3:
        *announced = length ? length - 1 : 0;
        break;
    default:
        *announced = hostile ? in.ConsumeIntegral<uint32_t>()
                             : in.ConsumeIntegralInRange<uint32_t>(0, kMaxKeymapSize);
    }
    log += "keymap " +
           std::string(kind < 2    ? "file"
                       : kind == 2 ? "pipe"
                                   : "open pipe") +
           " of " + std::to_string(length) + " bytes, announced " + std::to_string(*announced);
    return fd;
}

struct Run {
    FuzzedDataProvider &in;
    bool small_socket;
    bool hostile_keymaps;
    std::string log;

    Run(FuzzedDataProvider &input, bool small, bool hostile)
        : in(input), small_socket(small), hostile_keymaps(hostile) {}

    void note(const std::string &line) { log += line + "\n"; }

    void session();
};

void Run::session() {
    // ---- the compositor --------------------------------------------------
    ScriptedCompositor::Options options;
    options.globals.clear();
    bool compositor = false, shm = false, wm_base = false;
    const int count = in.ConsumeIntegralInRange<int>(0, 7);
    std::vector<size_t> seats;
    // An input that has run out reads as zeros: a complete compositor that
    // keeps the connection.
    const uint8_t missing = in.ConsumeIntegral<uint8_t>();
    const bool drop_one = missing >= 240;
    for (int i = 0; i < 3; ++i) {
        const uint32_t version = in.ConsumeBool() ? in.ConsumeIntegralInRange<uint32_t>(1, 99) : (i == 0 ? 4 : 1);
        if (drop_one && (missing % 3) == i)
            continue;
        options.globals.push_back({kInterfaces[i], version});
        compositor |= i == 0 && version >= 4;
        shm |= i == 1;
        wm_base |= i == 2;
    }
    for (int i = 0; i < count; ++i) {
        const int which = in.ConsumeIntegralInRange<int>(0, 3);
        const uint32_t version = in.ConsumeIntegralInRange<uint32_t>(1, 99);
        if (which == 3)
            seats.push_back(options.globals.size());
        compositor |= which == 0 && version >= 4;
        shm |= which == 1;
        wm_base |= which == 2;
        options.globals.push_back({kInterfaces[which], version});
    }
    for (const fixture::Global &g : options.globals)
        note("global " + g.interface + " v" + std::to_string(g.version));

    ScriptedCompositor server(options);
    const int socket_fd = server.use_as_wayland_socket();
    // A client socket that takes only a few kilobytes makes every burst of
    // requests meet a full socket.
    if (small_socket) {
        const int bytes = 1; // the kernel's least, about 4.5 KiB
        setsockopt(socket_fd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
        note("small socket");
    }
    if (hostile_keymaps)
        note("hostile keymaps");

    // Events the compositor sends on its own while the client is created.
    const bool caps_on_bind = in.ConsumeBool();
    const uint32_t bind_caps = in.ConsumeIntegral<uint8_t>();
    const bool ping_on_commit = in.ConsumeBool();
    const uint32_t create_ping = in.ConsumeIntegral<uint32_t>();
    const uint32_t drop_at = in.ConsumeIntegral<uint8_t>() >= 232 ? in.ConsumeIntegralInRange<uint32_t>(1, 16) : 0;
    std::atomic<bool> dropped{false};
    std::atomic<bool> pinged{false};
    std::atomic<uint32_t> seen{0};
    server.set_request_hook([&](const Request &r) {
        const uint32_t n = ++seen;
        if (drop_at && n == drop_at) {
            dropped = true;
            server.drop_client();
        }
        if (dropped)
            return;
        if (caps_on_bind && r.what() == "wl_registry.bind" && r.str(1) == "wl_seat") {
            server.seat_capabilities_on(static_cast<uint32_t>(r.num(3)), bind_caps);
        }
        if (ping_on_commit && !pinged && r.what() == "wl_surface.commit") {
            pinged = true;
            server.ping(create_ping);
        }
    });
    if (caps_on_bind)
        note("capabilities " + std::to_string(bind_caps) + " at each seat's bind");
    if (ping_on_commit)
        note("ping " + std::to_string(create_ping) + " at the first commit");
    if (drop_at)
        note("drop at request " + std::to_string(drop_at));

    const uint32_t width = in.ConsumeIntegralInRange<uint32_t>(1, 64);
    const uint32_t height = in.ConsumeIntegralInRange<uint32_t>(1, 64);
    fixture::KeyLog keys;
    tiliq_window *window = nullptr;
    std::string err;
    {
        StreamCapture capture(stderr);
        window = tiliq_create(width, height, fixture::KeyLog::record, &keys);
        err = capture.finish();
    }
    const bool complete = compositor && shm && wm_base;
    note("create " + std::to_string(width) + "x" + std::to_string(height) + ": " + (window ? "window" : "none") +
         (err.empty() ? "" : ", " + err.substr(0, err.size() - 1)));
    if (!window) {
        if (complete && !dropped)
            fault("creation failed with every global present", log);
        if (err != "missing globals\n" && err != "dispatch failed waiting for configure\n" &&
            err != "create_shm_buffer failed\n")
            fault("creation failed with " + err, log);
        if (!complete && !dropped && err != "missing globals\n")
            fault("a missing global gave " + err, log);
        server.set_request_hook(nullptr);
        server.wait_client_gone();
        return;
    }
    if (!complete)
        fault("a window without every required global", log);
    if (!err.empty())
        fault("successful creation wrote " + err, log);

    std::vector<uint32_t> configures, pings;
    configures.push_back(server.last_configure_serial());
    if (pinged)
        pings.push_back(create_ping);
    std::vector<fixture::KeyLog::Call> sent_keys;
    bool closed = false;
    bool broken = false;          // the client has seen its connection fail
    std::vector<uint8_t> painted; // the buffer at the last present
    size_t presents = 0;
    int bursts = 0;
    uint8_t *pixels = tiliq_get_pixels(window);
    const uint32_t stride = tiliq_get_stride(window);
    if (!pixels || stride != width * 4 || tiliq_get_width(window) != width || tiliq_get_height(window) != height)
        fault("accessors disagree with the size asked for", log);

    // A present never waits either, whatever the compositor reads.
    auto present = [&] {
        const auto start = std::chrono::steady_clock::now();
        tiliq_present(window);
        if (std::chrono::steady_clock::now() - start > kNeverWaits)
            fault("tiliq_present waited", log);
    };

    // Dispatches everything that has arrived, and flushes what the handlers
    // queued (the poll that finds nothing has flushed first).
    auto pump = [&] {
        for (int i = 0;; ++i) {
            if (i == kMaxPolls)
                fault("tiliq_poll keeps finding events", log);
            const auto start = std::chrono::steady_clock::now();
            const int32_t r = tiliq_poll(window);
            // libFuzzer's time-out cannot see a call that blocks: its alarm
            // interrupts the blocked read, which then simply returns.
            if (std::chrono::steady_clock::now() - start > kNeverWaits)
                fault("tiliq_poll waited", log);
            if (r < 0) {
                broken = true;
                break;
            }
            if (r == 0)
                break;
        }
        server.settle();
        // What a full socket held back, a present included, leaves with the
        // next flush: pump until the compositor sees nothing more.
        for (size_t seen = 0, now = server.request_count(); !broken && now != seen;) {
            seen = now;
            const int32_t r = tiliq_poll(window);
            if (r < 0)
                broken = true;
            server.settle();
            now = server.request_count();
        }
    };

    // The requests seen so far, read once each.
    size_t checked = 0, keyboards = 0;
    std::vector<uint32_t> acks, pongs;
    auto check = [&] {
        const std::vector<Request> fresh = server.requests_from(checked);
        checked += fresh.size();
        for (const Request &r : fresh) {
            if (r.what() == "xdg_surface.ack_configure")
                acks.push_back(static_cast<uint32_t>(r.num(0)));
            else if (r.what() == "xdg_wm_base.pong")
                pongs.push_back(static_cast<uint32_t>(r.num(0)));
            else if (r.what() == "wl_seat.get_keyboard")
                ++keyboards;
        }
        if (broken || dropped) {
            if (!is_prefix(acks, configures))
                fault("acknowledgements are not the configures' serials", log);
            if (!is_prefix(pongs, pings))
                fault("pongs are not the pings' serials", log);
            if (!is_prefix(keys.calls, sent_keys))
                fault("keys differ from those sent", log);
            return;
        }
        if (acks != configures)
            fault("not every configure acknowledged with its serial", log);
        if (pongs != pings)
            fault("not every ping answered with its serial", log);
        if (keys.calls != sent_keys)
            fault("keys differ from those sent", log);
        if (closed && !tiliq_should_close(window))
            fault("close event without the close flag", log);
        if (keyboards > 1)
            fault("more than one keyboard", log);
        if (!painted.empty()) {
            const size_t frames = server.frame_count();
            if (frames > presents || frames == 0)
                fault(std::to_string(presents) + " presents, " + std::to_string(frames) + " frames", log);
            if (server.last_frame().bytes != painted)
                fault("the last frame is not the buffer as presented", log);
        }
    };

    pump();
    check();

    for (int step = 0; step < kMaxSteps && in.remaining_bytes() > 0 && !broken && !dropped; ++step) {
        const uint32_t keyboard = server.object("wl_keyboard");
        switch (in.ConsumeIntegralInRange<int>(0, 16)) {
        case 0: {
            const uint32_t serial = in.ConsumeIntegral<uint32_t>();
            note("configure " + std::to_string(serial));
            server.configure(serial);
            configures.push_back(serial);
            break;
        }
        case 1: {
            const int32_t w = in.ConsumeIntegral<int32_t>(), h = in.ConsumeIntegral<int32_t>();
            std::vector<uint32_t> states(in.ConsumeIntegralInRange<size_t>(0, 6));
            for (uint32_t &s : states)
                s = in.ConsumeIntegral<uint32_t>();
            note("toplevel configure " + std::to_string(w) + "x" + std::to_string(h));
            server.toplevel_configure(w, h, states);
            break;
        }
        case 2: {
            const uint32_t serial = in.ConsumeIntegral<uint32_t>();
            note("ping " + std::to_string(serial));
            server.ping(serial);
            pings.push_back(serial);
            break;
        }
        case 3:
            note("close");
            server.toplevel_close();
            closed = true;
            break;
        case 4: {
            if (seats.empty())
                break;
            const size_t seat = seats[in.ConsumeIntegralInRange<size_t>(0, seats.size() - 1)];
            const uint32_t caps = in.ConsumeIntegralInRange<uint32_t>(0, 7);
            if (!server.bound_object(seat))
                break;
            note("seat global " + std::to_string(seat) + " capabilities " + std::to_string(caps));
            server.seat_capabilities(seat, caps);
            break;
        }
        case 5: {
            if (seats.empty())
                break;
            const size_t seat = seats[in.ConsumeIntegralInRange<size_t>(0, seats.size() - 1)];
            const std::string name = in.ConsumeRandomLengthString(64);
            if (!server.bound_object(seat))
                break;
            note("seat global " + std::to_string(seat) + " name");
            server.seat_name(seat, name);
            break;
        }
        case 6: {
            if (!keyboard)
                break;
            uint32_t announced = 0;
            int writer = -1;
            const uint32_t formats[] = {0, 1, 2, in.ConsumeIntegral<uint32_t>()};
            const uint32_t format = formats[in.ConsumeIntegralInRange<int>(0, 3)];
            std::string what;
            const int fd = keymap_source(in, hostile_keymaps, &announced, &writer, what);
            note(what + ", format " + std::to_string(format));
            server.keymap(format, fd, announced);
            close(fd);
            pump();
            if (writer >= 0)
                close(writer);
            break;
        }
        case 7: {
            if (!keyboard)
                break;
            const uint32_t key = in.ConsumeIntegral<uint32_t>();
            const uint32_t state = in.ConsumeBool() ? in.ConsumeIntegralInRange<uint32_t>(0, 1)
                                                    : in.ConsumeIntegral<uint32_t>();
            note("key " + std::to_string(key) + " " + std::to_string(state));
            server.key(in.ConsumeIntegral<uint32_t>(), in.ConsumeIntegral<uint32_t>(), key, state);
            sent_keys.emplace_back(&keys, key, state);
            break;
        }
        case 8: {
            if (!keyboard)
                break;
            switch (in.ConsumeIntegralInRange<int>(0, 3)) {
            case 0: {
                std::vector<uint32_t> held(in.ConsumeIntegralInRange<size_t>(0, 8));
                for (uint32_t &k : held)
                    k = in.ConsumeIntegral<uint32_t>();
                note("keyboard enter");
                server.keyboard_enter(in.ConsumeIntegral<uint32_t>(), held);
                break;
            }
            case 1:
                note("keyboard leave");
                server.keyboard_leave(in.ConsumeIntegral<uint32_t>());
                break;
            case 2:
                note("modifiers");
                server.modifiers(in.ConsumeIntegral<uint32_t>(), in.ConsumeIntegral<uint32_t>(),
                                 in.ConsumeIntegral<uint32_t>(), in.ConsumeIntegral<uint32_t>(),
                                 in.ConsumeIntegral<uint32_t>());
                break;
            default:
                note("repeat info");
                server.repeat_info(in.ConsumeIntegral<int32_t>(), in.ConsumeIntegral<int32_t>());
            }
            break;
        }
        case 9: {
            const int which = in.ConsumeIntegralInRange<int>(0, 3);
            const uint32_t version = in.ConsumeIntegralInRange<uint32_t>(1, 99);
            note("add global " + std::string(kInterfaces[which]) + " v" + std::to_string(version));
            const size_t index = server.add_global(kInterfaces[which], version);
            if (which == 3)
                seats.push_back(index);
            break;
        }
        case 10: {
            const size_t index = in.ConsumeIntegralInRange<size_t>(0, options.globals.size() + seats.size());
            note("remove global " + std::to_string(index));
            server.remove_global(index);
            break;
        }
        case 11: {
            // Paint something of the input's and show it.
            const uint8_t value = in.ConsumeIntegral<uint8_t>();
            for (uint32_t i = 0; i < stride * height; ++i)
                pixels[i] = static_cast<uint8_t>(value + i);
            painted.assign(pixels, pixels + stride * height);
            note("present");
            present();
            ++presents;
            break;
        }
        case 12:
            note("request close");
            tiliq_request_close(window);
            if (!tiliq_should_close(window))
                fault("tiliq_request_close did not set the flag", log);
            closed = true;
            break;
        case 13: {
            // A blocking dispatch, with an event known to be on its way.
            const uint32_t serial = in.ConsumeIntegral<uint32_t>();
            note("ping " + std::to_string(serial) + ", dispatch");
            server.ping(serial);
            pings.push_back(serial);
            if (tiliq_dispatch(window) < 0)
                broken = true;
            break;
        }
        case 15: {
            // A compositor that stops reading for a while: the presents that
            // meet a full socket are held back, never waiting, and the last
            // picture is the last shown.
            // One such burst per input: it is the slowest step by far.
            if (++bursts > 1)
                break;
            const uint32_t n = in.ConsumeIntegralInRange<uint32_t>(1, 300);
            const uint8_t value = in.ConsumeIntegral<uint8_t>();
            note("compositor stops reading, " + std::to_string(n) + " presents");
            server.stop_reading(fixture::Seconds(0.005));
            for (uint32_t i = 0; i < n; ++i) {
                pixels[i % (stride * height)] = static_cast<uint8_t>(value + i);
                present();
            }
            server.resume_reading();
            presents += n;
            painted.assign(pixels, pixels + stride * height);
            break;
        }
        case 14:
            note("disconnect");
            server.drop_client();
            dropped = true;
            break;
        default:
            note("pump");
            break;
        }
        pump();
        check();
        if (broken && !dropped)
            fault("the connection failed without a disconnect", log);
    }

    if (dropped) {
        // However the connection ended, both pumps say so at once, every time.
        server.wait_client_gone();
        pump();
        for (int i = 0; i < 3; ++i) {
            if (tiliq_poll(window) != -1)
                fault("tiliq_poll after a disconnect did not give -1", log);
            if (tiliq_dispatch(window) != -1)
                fault("tiliq_dispatch after a disconnect did not give -1", log);
        }
    }
    if (tiliq_get_width(window) != width || tiliq_get_height(window) != height ||
        tiliq_get_stride(window) != stride || tiliq_get_pixels(window) != pixels)
        fault("the window's size or buffer changed", log);
    server.set_request_hook(nullptr);
    tiliq_destroy(window);
    server.wait_client_gone();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::vector<int> before = fixture::open_fds();
    std::string log;
    {
        FuzzedDataProvider in(data, size);
        // Picked by the first byte, which the provider reads last if at all.
        // The regression cases in the corpus have the hostile bit set.
        Run run(in, size > 0 && (data[0] & 1), size > 0 && (data[0] & 8));
        run.session();
        log = run.log;
    }
    // To see what an input does: TILIQ_FUZZ_LOG=1 protocol_fuzz input
    static const bool show = getenv("TILIQ_FUZZ_LOG") != nullptr;
    if (show)
        fprintf(stderr, "%s----\n", log.c_str());
    // The compositor is gone too: every descriptor of this input is closed.
    const std::vector<int> after = fixture::open_fds();
    if (after != before)
        fault("descriptors open before: " + std::to_string(before.size()) +
                  ", after: " + std::to_string(after.size()),
              log);
    return 0;
}
