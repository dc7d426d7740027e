// SPDX-License-Identifier: MIT
// Copyright (c) 2026 the tiliq authors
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
// close sets the flag; one keyboard, and one more for each seat removed; no
// present makes more than one commit (a present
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
#include <iterator>
#include <string>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "fd_check.h"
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

// The compositor an input describes, read before it starts: its globals and
// which of them are seats.
struct Globals {
    ScriptedCompositor::Options options;
    std::vector<size_t> seats; // indices of the wl_seat globals
    // Every global a window needs: wl_compositor at version 4 or later,
    // wl_shm and xdg_wm_base.
    bool complete = false;
};

Globals read_globals(FuzzedDataProvider &in, std::string &log) {
    Globals g;
    g.options.globals.clear();
    bool compositor = false, shm = false, wm_base = false;
    const int count = in.ConsumeIntegralInRange<int>(0, 7);
    // An input that has run out reads as zeros: a complete compositor that
    // keeps the connection.
    const uint8_t missing = in.ConsumeIntegral<uint8_t>();
    const bool drop_one = missing >= 240;
    for (int i = 0; i < 3; ++i) {
        const uint32_t version = in.ConsumeBool() ? in.ConsumeIntegralInRange<uint32_t>(1, 99) : (i == 0 ? 4 : 1);
        if (drop_one && (missing % 3) == i)
            continue;
        g.options.globals.push_back({kInterfaces[i], version});
        compositor |= i == 0 && version >= 4;
        shm |= i == 1;
        wm_base |= i == 2;
    }
    for (int i = 0; i < count; ++i) {
        const int which = in.ConsumeIntegralInRange<int>(0, 3);
        const uint32_t version = in.ConsumeIntegralInRange<uint32_t>(1, 99);
        if (which == 3)
            g.seats.push_back(g.options.globals.size());
        compositor |= which == 0 && version >= 4;
        shm |= which == 1;
        wm_base |= which == 2;
        g.options.globals.push_back({kInterfaces[which], version});
    }
    for (const fixture::Global &global : g.options.globals)
        log += "global " + global.interface + " v" + std::to_string(global.version) + "\n";
    g.complete = compositor && shm && wm_base;
    return g;
}

// One input's session: the compositor it describes, the window created
// against it, then the steps the input lists (kSteps), each followed by a
// pump and the checks, and the window's end. What the compositor was sent
// and what the client answered so far is kept here, for the checks.
class Session {
public:
    Session(FuzzedDataProvider &input, bool small_socket, bool hostile_keymaps)
        : in(input), hostile_keymaps_(hostile_keymaps), globals_(read_globals(input, log)),
          server_(globals_.options) {
        const int socket_fd = server_.use_as_wayland_socket();
        // A client socket that takes only a few kilobytes makes every burst
        // of requests meet a full socket.
        if (small_socket) {
            const int bytes = 1; // the kernel's least, about 4.5 KiB
            setsockopt(socket_fd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
            note("small socket");
        }
        if (hostile_keymaps)
            note("hostile keymaps");
    }

    void run() {
        script_creation();
        if (!create())
            return;
        pump();
        check();
        for (int step = 0; step < kMaxSteps && in.remaining_bytes() > 0 && !broken_ && !dropped_; ++step) {
            keyboard_ = server_.object("wl_keyboard");
            if (std::count(abandoned_.begin(), abandoned_.end(), keyboard_))
                keyboard_ = 0;
            (this->*kSteps[in.ConsumeIntegralInRange<int>(0, static_cast<int>(std::size(kSteps)) - 1)])();
            pump();
            check();
            if (broken_ && !dropped_)
                fault("the connection failed without a disconnect");
        }
        finish();
    }

    std::string log; // one line per step, for the failure message

private:
    void note(const std::string &line) { log += line + "\n"; }
    [[noreturn]] void fault(const std::string &what) const { ::fault(what, log); }

    // ---- the window's creation --------------------------------------------

    // Events the compositor sends on its own while the client is created:
    // capabilities as soon as a seat is bound, a ping at the first commit,
    // the connection dropped at some request.
    void script_creation() {
        caps_on_bind_ = in.ConsumeBool();
        bind_caps_ = in.ConsumeIntegral<uint8_t>();
        ping_on_commit_ = in.ConsumeBool();
        create_ping_ = in.ConsumeIntegral<uint32_t>();
        drop_at_ = in.ConsumeIntegral<uint8_t>() >= 232 ? in.ConsumeIntegralInRange<uint32_t>(1, 16) : 0;
        server_.set_request_hook([this](const Request &r) { on_request(r); });
        if (caps_on_bind_)
            note("capabilities " + std::to_string(bind_caps_) + " at each seat's bind");
        if (ping_on_commit_)
            note("ping " + std::to_string(create_ping_) + " at the first commit");
        if (drop_at_)
            note("drop at request " + std::to_string(drop_at_));
    }

    // On the compositor's thread, at every request.
    void on_request(const Request &r) {
        const uint32_t n = ++seen_;
        if (drop_at_ && n == drop_at_) {
            dropped_ = true;
            server_.drop_client();
        }
        if (dropped_)
            return;
        if (caps_on_bind_ && r.what() == "wl_registry.bind" && r.str(1) == "wl_seat")
            server_.seat_capabilities_on(static_cast<uint32_t>(r.num(3)), bind_caps_);
        if (ping_on_commit_ && !pinged_ && r.what() == "wl_surface.commit") {
            pinged_ = true;
            server_.ping(create_ping_);
        }
    }

    // False when creation failed, as it must without every global or once
    // the connection is gone, with one of the documented lines.
    bool create() {
        width_ = in.ConsumeIntegralInRange<uint32_t>(1, 64);
        height_ = in.ConsumeIntegralInRange<uint32_t>(1, 64);
        std::string err;
        {
            StreamCapture capture(stderr);
            window_ = tiliq_create(width_, height_, KeyLog::record, &keys_);
            err = capture.finish();
        }
        note("create " + std::to_string(width_) + "x" + std::to_string(height_) + ": " +
             (window_ ? "window" : "none") + (err.empty() ? "" : ", " + err.substr(0, err.size() - 1)));
        if (!window_) {
            if (globals_.complete && !dropped_)
                fault("creation failed with every global present");
            if (err != "missing globals\n" && err != "dispatch failed waiting for configure\n" &&
                err != "create_shm_buffer failed\n")
                fault("creation failed with " + err);
            if (!globals_.complete && !dropped_ && err != "missing globals\n")
                fault("a missing global gave " + err);
            server_.set_request_hook(nullptr);
            server_.wait_client_gone();
            return false;
        }
        if (!globals_.complete)
            fault("a window without every required global");
        if (!err.empty())
            fault("successful creation wrote " + err);

        configures_.push_back(server_.last_configure_serial());
        if (pinged_)
            pings_.push_back(create_ping_);
        pixels_ = tiliq_get_pixels(window_);
        stride_ = tiliq_get_stride(window_);
        if (!pixels_ || stride_ != width_ * 4 || tiliq_get_width(window_) != width_ ||
            tiliq_get_height(window_) != height_)
            fault("accessors disagree with the size asked for");
        return true;
    }

    // ---- the steps ----------------------------------------------------------

    void configure() {
        const uint32_t serial = in.ConsumeIntegral<uint32_t>();
        note("configure " + std::to_string(serial));
        server_.configure(serial);
        configures_.push_back(serial);
    }

    void toplevel_configure() {
        const int32_t w = in.ConsumeIntegral<int32_t>(), h = in.ConsumeIntegral<int32_t>();
        std::vector<uint32_t> states(in.ConsumeIntegralInRange<size_t>(0, 6));
        for (uint32_t &s : states)
            s = in.ConsumeIntegral<uint32_t>();
        note("toplevel configure " + std::to_string(w) + "x" + std::to_string(h));
        server_.toplevel_configure(w, h, states);
    }

    void ping() {
        const uint32_t serial = in.ConsumeIntegral<uint32_t>();
        note("ping " + std::to_string(serial));
        server_.ping(serial);
        pings_.push_back(serial);
    }

    void close() {
        note("close");
        server_.toplevel_close();
        closed_ = true;
    }

    // One of the seat globals (by index), as the input picks it.
    size_t pick_seat() { return globals_.seats[in.ConsumeIntegralInRange<size_t>(0, globals_.seats.size() - 1)]; }

    void seat_capabilities() {
        if (globals_.seats.empty())
            return;
        const size_t seat = pick_seat();
        const uint32_t caps = in.ConsumeIntegralInRange<uint32_t>(0, 7);
        if (!server_.bound_object(seat))
            return;
        note("seat global " + std::to_string(seat) + " capabilities " + std::to_string(caps));
        server_.seat_capabilities(seat, caps);
    }

    void seat_name() {
        if (globals_.seats.empty())
            return;
        const size_t seat = pick_seat();
        const std::string name = in.ConsumeRandomLengthString(64);
        if (!server_.bound_object(seat))
            return;
        note("seat global " + std::to_string(seat) + " name");
        server_.seat_name(seat, name);
    }

    void keymap() {
        if (!keyboard_)
            return;
        uint32_t announced = 0;
        int writer = -1;
        const uint32_t formats[] = {0, 1, 2, in.ConsumeIntegral<uint32_t>()};
        const uint32_t format = formats[in.ConsumeIntegralInRange<int>(0, 3)];
        std::string what;
        const int fd = keymap_source(in, hostile_keymaps_, &announced, &writer, what);
        note(what + ", format " + std::to_string(format));
        server_.keymap(format, fd, announced);
        ::close(fd);
        // Read while a hostile writer still holds its end open.
        pump();
        if (writer >= 0)
            ::close(writer);
    }

    void key() {
        if (!keyboard_)
            return;
        const uint32_t key = in.ConsumeIntegral<uint32_t>();
        const uint32_t state = in.ConsumeBool() ? in.ConsumeIntegralInRange<uint32_t>(0, 1)
                                                : in.ConsumeIntegral<uint32_t>();
        note("key " + std::to_string(key) + " " + std::to_string(state));
        server_.key(in.ConsumeIntegral<uint32_t>(), in.ConsumeIntegral<uint32_t>(), key, state);
        sent_keys_.emplace_back(&keys_, key, state);
    }

    // The keyboard's other events: enter, leave, modifiers, repeat info.
    void keyboard_event() {
        if (!keyboard_)
            return;
        switch (in.ConsumeIntegralInRange<int>(0, 3)) {
        case 0: {
            std::vector<uint32_t> held(in.ConsumeIntegralInRange<size_t>(0, 8));
            for (uint32_t &k : held)
                k = in.ConsumeIntegral<uint32_t>();
            note("keyboard enter");
            server_.keyboard_enter(in.ConsumeIntegral<uint32_t>(), held);
            break;
        }
        case 1:
            note("keyboard leave");
            server_.keyboard_leave(in.ConsumeIntegral<uint32_t>());
            break;
        case 2:
            note("modifiers");
            server_.modifiers(in.ConsumeIntegral<uint32_t>(), in.ConsumeIntegral<uint32_t>(),
                              in.ConsumeIntegral<uint32_t>(), in.ConsumeIntegral<uint32_t>(),
                              in.ConsumeIntegral<uint32_t>());
            break;
        default:
            note("repeat info");
            server_.repeat_info(in.ConsumeIntegral<int32_t>(), in.ConsumeIntegral<int32_t>());
        }
    }

    void add_global() {
        const int which = in.ConsumeIntegralInRange<int>(0, 3);
        const uint32_t version = in.ConsumeIntegralInRange<uint32_t>(1, 99);
        note("add global " + std::string(kInterfaces[which]) + " v" + std::to_string(version));
        const size_t index = server_.add_global(kInterfaces[which], version);
        if (which == 3)
            globals_.seats.push_back(index);
    }

    void remove_global() {
        const size_t index = in.ConsumeIntegralInRange<size_t>(0, globals_.options.globals.size() +
                                                                      globals_.seats.size());
        note("remove global " + std::to_string(index));
        server_.remove_global(index);
        if (std::count(globals_.seats.begin(), globals_.seats.end(), index) &&
            !std::count(seats_removed_.begin(), seats_removed_.end(), index)) {
            seats_removed_.push_back(index);
            // The keyboard may be this seat's: the client then lets it go,
            // without a request where its version has no release, so this
            // side still sees it. Keys sent to it reach nobody: none are.
            if (keyboard_)
                abandoned_.push_back(keyboard_);
        }
    }

    // Paints something of the input's and shows it.
    void present() {
        const uint8_t value = in.ConsumeIntegral<uint8_t>();
        for (uint32_t i = 0; i < stride_ * height_; ++i)
            pixels_[i] = static_cast<uint8_t>(value + i);
        painted_.assign(pixels_, pixels_ + stride_ * height_);
        note("present");
        timed_present();
        ++presents_;
    }

    void request_close() {
        note("request close");
        tiliq_request_close(window_);
        if (!tiliq_should_close(window_))
            fault("tiliq_request_close did not set the flag");
        closed_ = true;
    }

    // A blocking dispatch, with an event known to be on its way.
    void ping_and_dispatch() {
        const uint32_t serial = in.ConsumeIntegral<uint32_t>();
        note("ping " + std::to_string(serial) + ", dispatch");
        server_.ping(serial);
        pings_.push_back(serial);
        if (tiliq_dispatch(window_) < 0)
            broken_ = true;
    }

    void disconnect() {
        note("disconnect");
        server_.drop_client();
        dropped_ = true;
    }

    // A compositor that stops reading for a while: the presents that meet a
    // full socket are held back, never waiting, and the last picture is the
    // last shown. One such burst per input: it is the slowest step by far.
    void stalled_burst() {
        if (++bursts_ > 1)
            return;
        const uint32_t n = in.ConsumeIntegralInRange<uint32_t>(1, 300);
        const uint8_t value = in.ConsumeIntegral<uint8_t>();
        note("compositor stops reading, " + std::to_string(n) + " presents");
        server_.stop_reading(fixture::Seconds(0.005));
        for (uint32_t i = 0; i < n; ++i) {
            pixels_[i % (stride_ * height_)] = static_cast<uint8_t>(value + i);
            timed_present();
        }
        server_.resume_reading();
        presents_ += n;
        painted_.assign(pixels_, pixels_ + stride_ * height_);
    }

    // Nothing but the pump and the checks every step ends with.
    void pump_only() { note("pump"); }

    // ---- after every step -----------------------------------------------------

    // A present never waits either, whatever the compositor reads.
    void timed_present() {
        const auto start = std::chrono::steady_clock::now();
        tiliq_present(window_);
        if (std::chrono::steady_clock::now() - start > kNeverWaits)
            fault("tiliq_present waited");
    }

    // Dispatches everything that has arrived, and flushes what the handlers
    // queued (the poll that finds nothing has flushed first).
    void pump() {
        for (int i = 0;; ++i) {
            if (i == kMaxPolls)
                fault("tiliq_poll keeps finding events");
            const auto start = std::chrono::steady_clock::now();
            const int32_t r = tiliq_poll(window_);
            // libFuzzer's time-out cannot see a call that blocks: its alarm
            // interrupts the blocked read, which then simply returns.
            if (std::chrono::steady_clock::now() - start > kNeverWaits)
                fault("tiliq_poll waited");
            if (r < 0) {
                broken_ = true;
                break;
            }
            if (r == 0)
                break;
        }
        server_.settle();
        // What a full socket held back, a present included, leaves with the
        // next flush, and so do the replies of a poll that read something
        // (a bind's answer read here brings a request of its own): pump
        // until a poll reads nothing and the compositor sees nothing more.
        for (int i = 0; !broken_; ++i) {
            if (i == kMaxPolls)
                fault("tiliq_poll keeps finding events");
            const size_t seen = server_.request_count();
            const int32_t r = tiliq_poll(window_);
            if (r < 0)
                broken_ = true;
            server_.settle();
            if (r == 0 && server_.request_count() == seen)
                break;
        }
    }

    // The requests seen since the last check, against what was sent.
    void check() {
        const std::vector<Request> fresh = server_.requests_from(checked_);
        checked_ += fresh.size();
        for (const Request &r : fresh) {
            if (r.what() == "xdg_surface.ack_configure")
                acks_.push_back(static_cast<uint32_t>(r.num(0)));
            else if (r.what() == "xdg_wm_base.pong")
                pongs_.push_back(static_cast<uint32_t>(r.num(0)));
            else if (r.what() == "wl_seat.get_keyboard")
                ++keyboards_;
        }
        if (broken_ || dropped_) {
            if (!is_prefix(acks_, configures_))
                fault("acknowledgements are not the configures' serials");
            if (!is_prefix(pongs_, pings_))
                fault("pongs are not the pings' serials");
            if (!is_prefix(keys_.calls, sent_keys_))
                fault("keys differ from those sent");
            return;
        }
        if (acks_ != configures_)
            fault("not every configure acknowledged with its serial");
        if (pongs_ != pings_)
            fault("not every ping answered with its serial");
        if (keys_.calls != sent_keys_)
            fault("keys differ from those sent");
        if (closed_ && !tiliq_should_close(window_))
            fault("close event without the close flag");
        if (keyboards_ > 1 + seats_removed_.size())
            fault("more than one keyboard for each seat removed");
        if (!painted_.empty()) {
            const size_t frames = server_.frame_count();
            if (frames > presents_ || frames == 0)
                fault(std::to_string(presents_) + " presents, " + std::to_string(frames) + " frames");
            if (server_.last_frame().bytes != painted_)
                fault("the last frame is not the buffer as presented");
        }
    }

    // However the connection ended, both pumps say so at once, every time;
    // the window keeps its size and buffer to its end.
    void finish() {
        if (dropped_) {
            server_.wait_client_gone();
            pump();
            for (int i = 0; i < 3; ++i) {
                if (tiliq_poll(window_) != -1)
                    fault("tiliq_poll after a disconnect did not give -1");
                if (tiliq_dispatch(window_) != -1)
                    fault("tiliq_dispatch after a disconnect did not give -1");
            }
        }
        if (tiliq_get_width(window_) != width_ || tiliq_get_height(window_) != height_ ||
            tiliq_get_stride(window_) != stride_ || tiliq_get_pixels(window_) != pixels_)
            fault("the window's size or buffer changed");
        server_.set_request_hook(nullptr);
        tiliq_destroy(window_);
        server_.wait_client_gone();
    }

    FuzzedDataProvider &in;
    const bool hostile_keymaps_;
    Globals globals_;
    ScriptedCompositor server_;

    // What the compositor does during creation (read by its thread).
    bool caps_on_bind_ = false, ping_on_commit_ = false;
    uint32_t bind_caps_ = 0, create_ping_ = 0, drop_at_ = 0;
    std::atomic<bool> dropped_{false}, pinged_{false};
    std::atomic<uint32_t> seen_{0};

    // The window.
    uint32_t width_ = 0, height_ = 0, stride_ = 0;
    KeyLog keys_;
    tiliq_window *window_ = nullptr;
    uint8_t *pixels_ = nullptr;
    uint32_t keyboard_ = 0; // the latest live wl_keyboard, 0 before any

    // What was sent, and what came back.
    std::vector<uint32_t> configures_, pings_;
    std::vector<KeyLog::Call> sent_keys_;
    bool closed_ = false;
    bool broken_ = false;          // the client has seen its connection fail
    std::vector<uint8_t> painted_; // the buffer at the last present
    size_t presents_ = 0;
    int bursts_ = 0;
    size_t checked_ = 0, keyboards_ = 0; // requests read so far, keyboards asked for
    std::vector<size_t> seats_removed_;  // a seat's removal may bring the next keyboard
    std::vector<uint32_t> abandoned_;    // keyboards live when a seat was removed
    std::vector<uint32_t> acks_, pongs_;

    using Step = void (Session::*)();
    // The steps, numbered as inputs pick them: the corpus depends on it.
    static constexpr Step kSteps[] = {
        &Session::configure,
        &Session::toplevel_configure,
        &Session::ping,
        &Session::close,
        &Session::seat_capabilities,
        &Session::seat_name,
        &Session::keymap,
        &Session::key,
        &Session::keyboard_event,
        &Session::add_global,
        &Session::remove_global,
        &Session::present,
        &Session::request_close,
        &Session::ping_and_dispatch,
        &Session::disconnect,
        &Session::stalled_burst,
        &Session::pump_only,
    };
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::vector<fixture::Descriptor> before = fixture::descriptors();
    std::string log;
    {
        FuzzedDataProvider in(data, size);
        // Picked by the first byte, which the provider reads last if at all.
        // The regression cases in the corpus have the hostile bit set.
        Session session(in, size > 0 && (data[0] & 1), size > 0 && (data[0] & 8));
        session.run();
        log = session.log;
    }
    // To see what an input does: TILIQ_FUZZ_LOG=1 protocol_fuzz input
    static const bool show = getenv("TILIQ_FUZZ_LOG") != nullptr;
    if (show)
        fprintf(stderr, "%s----\n", log.c_str());
    // The compositor is gone too: every descriptor of this input is closed,
    // and none of those open before replaced.
    const std::string changes = fixture::descriptor_changes(before, fixture::descriptors());
    if (!changes.empty())
        fault("descriptors changed: " + changes, log);
    return 0;
}
