// Clipboard owners with a timing of their own, for the capture tests, on
// $DISPLAY. Each offers UTF8_STRING text (and TARGETS) and answers every
// request at once, like a small program that copied something.
//
//   clip_fixture copy-and-exit TEXT MS
//       takes the CLIPBOARD with TEXT and quits MS milliseconds later (the
//       data dies with its owner, as on any X11 desktop)
//   clip_fixture burst COUNT HZ PREFIX LINGER_MS
//       takes the CLIPBOARD COUNT times at HZ per second, with the texts
//       PREFIX0 .. PREFIX<COUNT-1>, then keeps serving the last for
//       LINGER_MS (or until another client takes the clipboard) and quits
//
// Exit status 0, or 2 when it cannot connect or get the selection.

#include <xcb/xcb.h>

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

[[noreturn]] void die(const char* why) {
    std::fprintf(stderr, "clip_fixture: %s\n", why);
    std::exit(2);
}

class Owner {
public:
    Owner() {
        c_ = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(c_)) {
            die("cannot connect to the X display");
        }
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
        window_ = xcb_generate_id(c_);
        xcb_create_window(c_, 0, window_, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                          XCB_COPY_FROM_PARENT, 0, nullptr);
        clipboard_ = intern("CLIPBOARD");
        targets_ = intern("TARGETS");
        utf8_ = intern("UTF8_STRING");
    }
    ~Owner() { xcb_disconnect(c_); }
    Owner(const Owner&) = delete;
    Owner& operator=(const Owner&) = delete;

    // Takes the selection with `text` (a new owner change each time).
    void take(std::string text) {
        text_ = std::move(text);
        xcb_set_selection_owner(c_, window_, clipboard_, XCB_CURRENT_TIME);
        xcb_flush(c_);
        lost_ = false;
    }

    // Serves requests until `until`, or until the selection is lost when
    // `stopWhenLost`.
    void serve(Clock::time_point until, bool stopWhenLost) {
        for (;;) {
            while (xcb_generic_event_t* event = xcb_poll_for_event(c_)) {
                handle(event);
                std::free(event);
            }
            xcb_flush(c_);
            if (xcb_connection_has_error(c_)) {
                die("the connection broke");
            }
            const auto left = std::chrono::ceil<milliseconds>(until - Clock::now()).count();
            if (left <= 0 || (stopWhenLost && lost_)) {
                return;
            }
            pollfd fd{xcb_get_file_descriptor(c_), POLLIN, 0};
            poll(&fd, 1, static_cast<int>(left));
        }
    }

private:
    xcb_atom_t intern(const char* name) {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
            c_, xcb_intern_atom(c_, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
            nullptr);
        if (reply == nullptr) {
            die("cannot intern an atom");
        }
        const xcb_atom_t atom = reply->atom;
        std::free(reply);
        return atom;
    }

    void handle(const xcb_generic_event_t* event) {
        const auto type = event->response_type & 0x7f;
        if (type == XCB_SELECTION_CLEAR) {
            lost_ = true;
            return;
        }
        if (type != XCB_SELECTION_REQUEST) {
            return;
        }
        const auto* request = reinterpret_cast<const xcb_selection_request_event_t*>(event);
        const xcb_atom_t property =
            request->property == XCB_ATOM_NONE ? request->target : request->property;
        xcb_atom_t answered = property;
        if (request->target == targets_) {
            const xcb_atom_t list[] = {targets_, utf8_};
            xcb_change_property(c_, XCB_PROP_MODE_REPLACE, request->requestor, property,
                                XCB_ATOM_ATOM, 32, 2, list);
        } else if (request->target == utf8_) {
            xcb_change_property(c_, XCB_PROP_MODE_REPLACE, request->requestor, property, utf8_, 8,
                                static_cast<std::uint32_t>(text_.size()), text_.data());
        } else {
            answered = XCB_ATOM_NONE;
        }
        xcb_selection_notify_event_t notify{};
        notify.response_type = XCB_SELECTION_NOTIFY;
        notify.time = request->time;
        notify.requestor = request->requestor;
        notify.selection = request->selection;
        notify.target = request->target;
        notify.property = answered;
        xcb_send_event(c_, 0, request->requestor, XCB_EVENT_MASK_NO_EVENT,
                       reinterpret_cast<const char*>(&notify));
    }

    xcb_connection_t* c_ = nullptr;
    xcb_window_t window_ = 0;
    xcb_atom_t clipboard_ = 0, targets_ = 0, utf8_ = 0;
    std::string text_;
    bool lost_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "copy-and-exit" && argc == 4) {
        Owner owner;
        owner.take(argv[2]);
        owner.serve(Clock::now() + milliseconds(std::atoi(argv[3])), false);
        return 0;
    }
    if (mode == "burst" && argc == 6) {
        const int count = std::atoi(argv[2]);
        const auto period = milliseconds(1000 / std::max(1, std::atoi(argv[3])));
        Owner owner;
        auto next = Clock::now();
        for (int i = 0; i < count; ++i) {
            owner.take(argv[4] + std::to_string(i));
            next += period;
            owner.serve(next, false);
        }
        owner.serve(Clock::now() + milliseconds(std::atoi(argv[5])), true);
        return 0;
    }
    std::fprintf(stderr,
                 "usage: clip_fixture copy-and-exit TEXT MS | burst COUNT HZ PREFIX LINGER_MS\n");
    return 2;
}
