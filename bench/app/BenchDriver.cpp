// Measures, from outside and on the X server itself, how fast a program reacts:
//
//   bench_app_driver hotkey PID RUNS
//       Presses Super+Shift+V through XTEST RUNS times (plus one warm-up, the
//       first press, made at once) and times each press to the moment a
//       360x500 window of process PID is mapped (viewable), and to its first
//       drawing (XDamage); presses it again to close the window between runs.
//   bench_app_driver toggle PID RUNS PROGRAM [ARGS...]
//       The same, with PROGRAM (`stashbin --toggle`) started in place of each
//       press, timed from its start; it is reaped after each run.
//   bench_app_driver dock RUNS PROGRAM [ARGS...]
//       Starts PROGRAM RUNS times (plus one warm-up) and times each start to
//       the moment its tray icon window is docked in the tray and viewable;
//       ends it with SIGTERM between runs.
//
// Prints one line per run and then `key=value` lines with medians (ms).

#include <xcb/damage.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr xcb_keycode_t kSuperL = 133;
constexpr xcb_keycode_t kShiftL = 50;
constexpr xcb_keycode_t kV = 55;

struct FreeDeleter {
    void operator()(void* p) const noexcept { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeDeleter>;

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

[[noreturn]] void die(const std::string& message) {
    std::fprintf(stderr, "bench_app_driver: %s\n", message.c_str());
    std::exit(1);
}

class Display {
public:
    Display() {
        int screenNumber = 0;
        connection_ = xcb_connect(nullptr, &screenNumber);
        if (xcb_connection_has_error(connection_) != 0) {
            die("cannot connect to the X server");
        }
        auto it = xcb_setup_roots_iterator(xcb_get_setup(connection_));
        for (int i = 0; i < screenNumber; ++i) {
            xcb_screen_next(&it);
        }
        root_ = it.data->root;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(connection_, root_, XCB_CW_EVENT_MASK, &mask);
        Reply<xcb_intern_atom_reply_t> atom(xcb_intern_atom_reply(
            connection_, xcb_intern_atom(connection_, 0, 11, "_NET_WM_PID"), nullptr));
        netWmPid_ = atom ? atom->atom : xcb_atom_t{XCB_ATOM_NONE};
        const xcb_query_extension_reply_t* damage =
            xcb_get_extension_data(connection_, &xcb_damage_id);
        if (damage != nullptr && damage->present) {
            damageEventBase_ = damage->first_event;
            Reply<xcb_damage_query_version_reply_t> version(xcb_damage_query_version_reply(
                connection_, xcb_damage_query_version(connection_, 1, 1), nullptr));
            hasDamage_ = version != nullptr;
        }
        xcb_flush(connection_);
    }
    ~Display() { xcb_disconnect(connection_); }

    xcb_connection_t* connection() const { return connection_; }
    xcb_window_t root() const { return root_; }
    bool hasDamage() const { return hasDamage_; }
    uint8_t damageNotify() const { return damageEventBase_ + XCB_DAMAGE_NOTIFY; }

    void key(uint8_t type, xcb_keycode_t keycode) {
        xcb_test_fake_input(connection_, type, keycode, XCB_CURRENT_TIME, root_, 0, 0, 0);
    }
    void flush() { xcb_flush(connection_); }

    // Waits up to `timeoutMs` for an event that `wanted` accepts; other events
    // are dropped.
    bool waitFor(const std::function<bool(const xcb_generic_event_t*)>& wanted, int timeoutMs) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            while (auto* raw = xcb_poll_for_event(connection_)) {
                Reply<xcb_generic_event_t> event(raw);
                if (wanted(event.get())) {
                    return true;
                }
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now())
                    .count();
            if (left <= 0) {
                return false;
            }
            pollfd fd{xcb_get_file_descriptor(connection_), POLLIN, 0};
            ::poll(&fd, 1, static_cast<int>(std::min<long long>(left, 50)));
        }
    }

    // Handles every event that is pending now with `handle`.
    void drain(const std::function<void(const xcb_generic_event_t*)>& handle = {}) {
        sync();
        while (auto* raw = xcb_poll_for_event(connection_)) {
            Reply<xcb_generic_event_t> event(raw);
            if (handle) {
                handle(event.get());
            }
        }
    }

    std::optional<uint32_t> pidOf(xcb_window_t window) {
        Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
            connection_,
            xcb_get_property(connection_, 0, window, netWmPid_, XCB_ATOM_CARDINAL, 0, 1), nullptr));
        if (!reply || xcb_get_property_value_length(reply.get()) != 4) {
            return std::nullopt;
        }
        return *static_cast<uint32_t*>(xcb_get_property_value(reply.get()));
    }

    bool hasSize(xcb_window_t window, int width, int height) {
        Reply<xcb_get_geometry_reply_t> reply(
            xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window), nullptr));
        return reply && reply->width == width && reply->height == height;
    }

    // The top-level windows that exist now, mapped or not.
    std::vector<xcb_window_t> topLevels() {
        Reply<xcb_query_tree_reply_t> reply(
            xcb_query_tree_reply(connection_, xcb_query_tree(connection_, root_), nullptr));
        if (!reply) {
            return {};
        }
        const xcb_window_t* children = xcb_query_tree_children(reply.get());
        return {children, children + xcb_query_tree_children_length(reply.get())};
    }

    bool viewable(xcb_window_t window) {
        Reply<xcb_get_window_attributes_reply_t> reply(xcb_get_window_attributes_reply(
            connection_, xcb_get_window_attributes(connection_, window), nullptr));
        return reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
    }

private:
    void sync() {
        Reply<xcb_get_input_focus_reply_t> reply(
            xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    }

    xcb_connection_t* connection_ = nullptr;
    xcb_window_t root_ = XCB_WINDOW_NONE;
    xcb_atom_t netWmPid_ = XCB_ATOM_NONE;
    bool hasDamage_ = false;
    uint8_t damageEventBase_ = 0;
};

int type(const xcb_generic_event_t* event) {
    return event->response_type & ~0x80;
}

// Presses Super+Shift+V; returns the moment the V press was sent.
Clock::time_point pressHotKey(Display& display) {
    display.key(XCB_KEY_PRESS, kSuperL);
    display.key(XCB_KEY_PRESS, kShiftL);
    display.flush();
    const auto start = Clock::now();
    display.key(XCB_KEY_PRESS, kV);
    display.flush();
    display.key(XCB_KEY_RELEASE, kV);
    display.key(XCB_KEY_RELEASE, kShiftL);
    display.key(XCB_KEY_RELEASE, kSuperL);
    display.flush();
    return start;
}

pid_t spawn(char** argv);

// Times RUNS openings (plus a warm-up) of the popup of process PID, each
// caused by `trigger`, which returns the moment it acted; `trigger` closes
// the popup again between runs.
int popupTimes(uint32_t pid, int runs, const std::function<Clock::time_point()>& trigger) {
    Display display;
    std::vector<double> mapped;
    std::vector<double> painted;
    double first = 0;
    // Every top-level window gets a damage object before it can draw
    // anything: those that exist now (a popup made ahead, before its first
    // showing) and each new one as soon as it is created. The popup's first
    // drawing then reports itself whether the toolkit makes its window ahead,
    // once, or anew per opening.
    const auto watch = [&](xcb_window_t window) {
        xcb_damage_create(display.connection(), xcb_generate_id(display.connection()), window,
                          XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
        xcb_flush(display.connection());
    };
    const auto watchNewWindow = [&](const xcb_generic_event_t* event) {
        if (type(event) == XCB_CREATE_NOTIFY && display.hasDamage()) {
            watch(reinterpret_cast<const xcb_create_notify_event_t*>(event)->window);
        }
    };
    if (display.hasDamage()) {
        for (xcb_window_t window : display.topLevels()) {
            watch(window);
        }
    }
    for (int run = 0; run <= runs; ++run) {
        // A pause between runs lets the last closing settle; the first run
        // acts at once, so a caller can time an opening right after an event
        // of its own.
        if (run > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
        }
        display.drain(watchNewWindow);
        const auto start = trigger();
        xcb_window_t popup = XCB_WINDOW_NONE;
        double mapMs = 0;
        double paintMs = -1;
        const uint8_t damageNotify = display.hasDamage() ? display.damageNotify() : 0;
        const bool ok = display.waitFor(
            [&](const xcb_generic_event_t* event) {
                watchNewWindow(event);
                if (popup == XCB_WINDOW_NONE && type(event) == XCB_MAP_NOTIFY) {
                    const auto* map = reinterpret_cast<const xcb_map_notify_event_t*>(event);
                    const double ms = msSince(start);
                    if (display.pidOf(map->window) == pid &&
                        display.hasSize(map->window, 360, 500)) {
                        popup = map->window;
                        mapMs = ms;
                    }
                } else if (popup != XCB_WINDOW_NONE && damageNotify != 0 &&
                           type(event) == damageNotify) {
                    const auto* damage = reinterpret_cast<const xcb_damage_notify_event_t*>(event);
                    if (damage->drawable == popup) {
                        paintMs = msSince(start);
                        xcb_damage_subtract(display.connection(), damage->damage, XCB_NONE,
                                            XCB_NONE);
                        xcb_flush(display.connection());
                        return true;
                    }
                }
                return popup != XCB_WINDOW_NONE && damageNotify == 0;
            },
            5000);
        if (popup == XCB_WINDOW_NONE) {
            die("no popup window was mapped");
        }
        if (run == 0) {
            first = mapMs;
            std::printf("warm-up: mapped %.2f ms, drawn %.2f ms\n", mapMs, ok ? paintMs : -1);
        } else {
            mapped.push_back(mapMs);
            if (ok && paintMs >= 0) {
                painted.push_back(paintMs);
            }
            std::printf("run %d: mapped %.2f ms, drawn %.2f ms\n", run, mapMs, paintMs);
        }
        // Close it again with the same key.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        trigger();
        if (!display.waitFor(
                [&](const xcb_generic_event_t* event) {
                    watchNewWindow(event);
                    return type(event) == XCB_UNMAP_NOTIFY &&
                           reinterpret_cast<const xcb_unmap_notify_event_t*>(event)->window ==
                               popup;
                },
                5000)) {
            die("the popup did not close");
        }
    }
    std::printf("first_map_ms=%.2f\n", first);
    std::printf("median_map_ms=%.2f\n", median(mapped));
    if (!painted.empty()) {
        std::printf("median_drawn_ms=%.2f\n", median(painted));
    }
    return 0;
}

pid_t spawn(char** argv) {
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv, environ) != 0) {
        die(std::string("cannot start ") + argv[0]);
    }
    return pid;
}

int dock(int runs, char** argv) {
    Display display;
    std::vector<double> docked;
    for (int run = 0; run <= runs; ++run) {
        display.drain();
        const auto start = Clock::now();
        const pid_t pid = spawn(argv);
        xcb_window_t icon = XCB_WINDOW_NONE;
        const bool reparented = display.waitFor(
            [&](const xcb_generic_event_t* event) {
                if (type(event) != XCB_REPARENT_NOTIFY) {
                    return false;
                }
                const auto* reparent = reinterpret_cast<const xcb_reparent_notify_event_t*>(event);
                if (reparent->parent == display.root() ||
                    display.pidOf(reparent->window) != static_cast<uint32_t>(pid)) {
                    return false;
                }
                icon = reparent->window;
                return true;
            },
            15000);
        if (!reparented) {
            kill(pid, SIGKILL);
            die(std::string(argv[0]) + ": no tray icon was docked");
        }
        while (!display.viewable(icon)) {
            if (msSince(start) > 15000) {
                die("the docked icon never became viewable");
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        const double ms = msSince(start);
        if (run > 0) {
            docked.push_back(ms);
            std::printf("run %d: docked %.2f ms\n", run, ms);
        }
        kill(pid, SIGTERM);
        int status = 0;
        waitpid(pid, &status, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    std::printf("median_dock_ms=%.2f\n", median(docked));
    return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc >= 4 && std::strcmp(argv[1], "hotkey") == 0) {
        Display keyboard;
        return popupTimes(static_cast<uint32_t>(std::atoi(argv[2])), std::atoi(argv[3]),
                          [&keyboard] { return pressHotKey(keyboard); });
    }
    if (argc >= 5 && std::strcmp(argv[1], "toggle") == 0) {
        char** command = argv + 4;
        return popupTimes(static_cast<uint32_t>(std::atoi(argv[2])), std::atoi(argv[3]),
                          [command, previous = pid_t(0)]() mutable {
                              // Reaped at the next start, so that waiting for
                              // it never delays noticing the popup.
                              if (previous > 0) {
                                  waitpid(previous, nullptr, 0);
                              }
                              const auto start = Clock::now();
                              previous = spawn(command);
                              return start;
                          });
    }
    if (argc >= 4 && std::strcmp(argv[1], "dock") == 0) {
        return dock(std::atoi(argv[2]), argv + 3);
    }
    std::fprintf(stderr,
                 "usage: %s hotkey PID RUNS | toggle PID RUNS PROGRAM [ARGS...] | dock RUNS "
                 "PROGRAM [ARGS...]\n",
                 argv[0]);
    return 2;
}
