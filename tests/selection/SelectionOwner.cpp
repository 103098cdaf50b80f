// A clipboard owner for tests, well-behaved or not, on $DISPLAY. It takes the
// CLIPBOARD selection, prints "ready" once it owns it, then answers requests
// as its options say until it loses the selection or is killed.
//
//   --data-hex HEX          the data (default "hello")
//   --first-data-hex HEX    other data for the first request only
//   --size N                N bytes of a letter pattern instead
//   --type NAME             the data's property type (default UTF8_STRING)
//   --target NAME           a target it offers (repeatable; default UTF8_STRING)
//   --extra-targets N       also offers x-stashbin-test-0 .. N-1
//   --incr CHUNK            sends by INCR, CHUNK bytes per chunk
//   --incr-header N         the size its INCR header announces (default: the real one)
//   --chunk-delay-ms D      waits D before sending each INCR chunk
//   --exit-after-chunks K   quits right after sending K chunks
//   --silent                never answers
//   --answer-delay-ms D     answers each request D after it came...
//   --first-answer-delay-ms D  ...and the first one D after it came
//   --log-requests          prints "asked TARGET" for each request as it comes
//   --hold-until-cleared    answers data requests (not TARGETS) only once it
//                           has lost the selection, then quits

#include <xcb/xcb.h>

#include <poll.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A value of -1 means the option was not given: incrHeader then falls back to the real size,
// firstAnswerDelayMs to answerDelayMs, and exitAfterChunks never matches the chunk count. An
// incrChunk of 0 turns INCR off.
struct Options {
    std::string data = "hello";
    std::string firstData;
    bool hasFirstData = false;
    std::string type = "UTF8_STRING";
    std::vector<std::string> targets;
    int extraTargets = 0;
    long incrChunk = 0;
    long incrHeader = -1;
    int chunkDelayMs = 0;
    int exitAfterChunks = -1;
    bool silent = false;
    int answerDelayMs = 0;
    int firstAnswerDelayMs = -1;
    bool logRequests = false;
    bool holdUntilCleared = false;
};

// One INCR transfer under way. sendAt at its maximum means the next chunk waits for the requestor
// to delete the property; done is set once the empty last chunk has been written.
struct Transfer {
    xcb_window_t requestor;
    xcb_atom_t property;
    std::size_t offset = 0;
    bool done = false;
    Clock::time_point sendAt = Clock::time_point::max();
};

// Holds a copy of the request, because run() frees the event as soon as handle() returns. An `at`
// of the maximum time never falls due by itself.
struct PendingAnswer {
    xcb_selection_request_event_t request;
    Clock::time_point at;
    bool first;
};

[[noreturn]] void die(const char* why) {
    std::fprintf(stderr, "selection_owner: %s\n", why);
    std::exit(2);
}

std::string fromHex(const std::string& hex) {
    std::string out;
    // Takes two digits at a time, so 6869 gives "hi"; a single digit left at the end is dropped.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                die("option without a value");
            }
            return argv[++i];
        };
        if (arg == "--first-data-hex") {
            o.firstData = fromHex(value());
            o.hasFirstData = true;
        } else if (arg == "--data-hex") {
            o.data = fromHex(value());
        } else if (arg == "--size") {
            const long n = std::stol(value());
            o.data.resize(static_cast<std::size_t>(n));
            for (long k = 0; k < n; ++k) {
                o.data[static_cast<std::size_t>(k)] = static_cast<char>('a' + k % 26);
            }
        } else if (arg == "--type") {
            o.type = value();
        } else if (arg == "--target") {
            o.targets.push_back(value());
        } else if (arg == "--extra-targets") {
            o.extraTargets = std::stoi(value());
        } else if (arg == "--incr") {
            o.incrChunk = std::stol(value());
        } else if (arg == "--incr-header") {
            o.incrHeader = std::stol(value());
        } else if (arg == "--chunk-delay-ms") {
            o.chunkDelayMs = std::stoi(value());
        } else if (arg == "--exit-after-chunks") {
            o.exitAfterChunks = std::stoi(value());
        } else if (arg == "--silent") {
            o.silent = true;
        } else if (arg == "--answer-delay-ms") {
            o.answerDelayMs = std::stoi(value());
        } else if (arg == "--first-answer-delay-ms") {
            o.firstAnswerDelayMs = std::stoi(value());
        } else if (arg == "--log-requests") {
            o.logRequests = true;
        } else if (arg == "--hold-until-cleared") {
            o.holdUntilCleared = true;
        } else {
            die("unknown option");
        }
    }
    if (o.targets.empty()) {
        o.targets.push_back("UTF8_STRING");
    }
    return o;
}

class Owner {
public:
    explicit Owner(Options options) : o_(std::move(options)) {
        c_ = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(c_)) {
            die("cannot connect to the X display");
        }
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
        window_ = xcb_generate_id(c_);
        // Input-only and never mapped: the window is there just to own the selection and to be
        // where its events go. Such a window needs depth and border 0.
        xcb_create_window(c_, 0, window_, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                          XCB_COPY_FROM_PARENT, 0, nullptr);
        clipboard_ = intern("CLIPBOARD");
        targetsAtom_ = intern("TARGETS");
        incr_ = intern("INCR");
        type_ = intern(o_.type);
        for (const auto& name : o_.targets) {
            offered_.push_back(intern(name));
        }
        // All requests go out before the first reply is awaited, so many extra targets cost about
        // one round trip and not one each. Replies are taken in the order of the cookies, which
        // keeps extra_ in the order of the numbers.
        std::vector<xcb_intern_atom_cookie_t> cookies;
        for (int i = 0; i < o_.extraTargets; ++i) {
            const std::string name = "x-stashbin-test-" + std::to_string(i);
            cookies.push_back(
                xcb_intern_atom(c_, 0, static_cast<std::uint16_t>(name.size()), name.data()));
        }
        for (const auto cookie : cookies) {
            xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c_, cookie, nullptr);
            extra_.push_back(reply->atom);
            std::free(reply);
        }
    }

    int run() {
        // Taking a selection has no reply, so the owner is asked for afterwards; this also makes
        // sure that the server has run the request before "ready" is printed.
        xcb_set_selection_owner(c_, window_, clipboard_, XCB_CURRENT_TIME);
        xcb_get_selection_owner_reply_t* owner =
            xcb_get_selection_owner_reply(c_, xcb_get_selection_owner(c_, clipboard_), nullptr);
        if (owner == nullptr || owner->owner != window_) {
            die("did not get the selection");
        }
        std::free(owner);
        std::printf("ready\n");
        std::fflush(stdout);

        for (;;) {
            // Events that xcb has already read from the socket would not wake the poll below, so
            // its queue is emptied first. A null event can also mean a lost connection, hence the
            // check after the loop.
            while (xcb_generic_event_t* event = xcb_poll_for_event(c_)) {
                handle(event);
                std::free(event);
            }
            if (xcb_connection_has_error(c_)) {
                return 1;
            }
            runDue();
            xcb_flush(c_);
            int timeout = -1;
            const auto next = nextDue();
            if (next != Clock::time_point::max()) {
                // Rounded up: with 0.4 ms left, rounding down would give a timeout of 0 and make
                // the loop spin until the time came. A time already past gives 0.
                const auto left = std::chrono::ceil<milliseconds>(next - Clock::now()).count();
                timeout = static_cast<int>(left < 0 ? 0 : left);
            }
            pollfd fd{xcb_get_file_descriptor(c_), POLLIN, 0};
            poll(&fd, 1, timeout);
        }
    }

private:
    xcb_atom_t intern(const std::string& name) {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
            c_, xcb_intern_atom(c_, 0, static_cast<std::uint16_t>(name.size()), name.data()),
            nullptr);
        if (reply == nullptr) {
            die("cannot intern an atom");
        }
        const xcb_atom_t atom = reply->atom;
        std::free(reply);
        return atom;
    }

    std::string atomName(xcb_atom_t atom) {
        xcb_get_atom_name_reply_t* reply =
            xcb_get_atom_name_reply(c_, xcb_get_atom_name(c_, atom), nullptr);
        if (reply == nullptr) {
            return "?";
        }
        std::string name(xcb_get_atom_name_name(reply),
                         static_cast<std::size_t>(xcb_get_atom_name_name_length(reply)));
        std::free(reply);
        return name;
    }

    void handle(const xcb_generic_event_t* event) {
        // The top bit marks events sent by a client with SendEvent; masking it treats them like
        // the server's own.
        switch (event->response_type & 0x7f) {
            case XCB_SELECTION_REQUEST: {
                if (o_.silent) {
                    return;
                }
                const auto* request = reinterpret_cast<const xcb_selection_request_event_t*>(event);
                if (o_.logRequests) {
                    std::printf("asked %s\n", atomName(request->target).c_str());
                    std::fflush(stdout);
                }
                // answers_ counts requests as they arrive, not as they are answered, and a TARGETS
                // request counts as well. With a first delay of 500 and a general one of 0, the
                // second request can therefore be answered before the first.
                const int delay = (answers_ == 0 && o_.firstAnswerDelayMs >= 0)
                                      ? o_.firstAnswerDelayMs
                                      : o_.answerDelayMs;
                const bool held = o_.holdUntilCleared && request->target != targetsAtom_;
                pending_.push_back(
                    {*request, held ? Clock::time_point::max() : Clock::now() + milliseconds(delay),
                     answers_ == 0});
                ++answers_;
                return;
            }
            case XCB_SELECTION_CLEAR:
                // Whatever is queued goes out now, in order of arrival, no matter when it was due;
                // without the option it is dropped at the exit below.
                if (o_.holdUntilCleared) {
                    // Answers as an owner does that was busy when it lost
                    // the selection: from data it still has.
                    for (const auto& p : pending_) {
                        answer(p.request, p.first);
                    }
                    // A round trip: the answers are done before the
                    // connection closes (a close with events still unread
                    // can make the server drop what it has not yet run).
                    std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
                }
                std::exit(0);
            case XCB_PROPERTY_NOTIFY: {
                const auto* e = reinterpret_cast<const xcb_property_notify_event_t*>(event);
                // A requestor deletes the property to ask for the next chunk. New-value events
                // also come from this program's own writes and must not count, or chunks would
                // overwrite unread ones.
                if (e->state != XCB_PROPERTY_DELETE) {
                    return;
                }
                for (auto& t : transfers_) {
                    // Window and property together identify the transfer, as one window may run
                    // several at once under different properties. The first deletion, that of the
                    // INCR header, starts the data.
                    if (t.requestor == e->window && t.property == e->atom && !t.done) {
                        t.sendAt = Clock::now() + milliseconds(o_.chunkDelayMs);
                    }
                }
                return;
            }
            default:
                return;  // errors: a requestor gone away
        }
    }

    Clock::time_point nextDue() const {
        auto next = Clock::time_point::max();
        for (const auto& p : pending_) {
            next = std::min(next, p.at);
        }
        for (const auto& t : transfers_) {
            next = std::min(next, t.sendAt);
        }
        return next;
    }

    void runDue() {
        const auto now = Clock::now();
        // answer() may add to transfers_ but never to pending_, so this iterator stays valid. A
        // transfer added here starts with sendAt at the maximum and so sends no chunk in the same
        // pass.
        for (auto it = pending_.begin(); it != pending_.end();) {
            if (it->at <= now) {
                answer(it->request, it->first);
                it = pending_.erase(it);
            } else {
                ++it;
            }
        }
        for (auto it = transfers_.begin(); it != transfers_.end();) {
            if (it->sendAt <= now) {
                sendChunk(*it);
            }
            it = it->done ? transfers_.erase(it) : std::next(it);
        }
    }

    bool offers(xcb_atom_t target) const {
        for (const auto a : offered_) {
            if (a == target) {
                return true;
            }
        }
        for (const auto a : extra_) {
            if (a == target) {
                return true;
            }
        }
        return false;
    }

    // Writes the property first and the notification last, so the requestor finds the data once it
    // is told. The notification goes out in every case; a property of None in it is a refusal.
    void answer(const xcb_selection_request_event_t& request, bool first) {
        const std::string& data = first && o_.hasFirstData ? o_.firstData : o_.data;
        // Old clients may leave the property out; the ICCCM convention is then to use the target's
        // atom as the property.
        const xcb_atom_t property =
            request.property == XCB_ATOM_NONE ? request.target : request.property;
        xcb_atom_t answered = property;
        if (request.target == targetsAtom_) {
            // Atoms are 32 bits wide and the length counts items, not bytes: one offered target
            // and two extra ones give 4.
            std::vector<xcb_atom_t> list{targetsAtom_};
            list.insert(list.end(), offered_.begin(), offered_.end());
            list.insert(list.end(), extra_.begin(), extra_.end());
            xcb_change_property(c_, XCB_PROP_MODE_REPLACE, request.requestor, property,
                                XCB_ATOM_ATOM, 32, static_cast<std::uint32_t>(list.size()),
                                list.data());
        } else if (offers(request.target) && o_.incrChunk > 0) {
            const std::uint32_t header = static_cast<std::uint32_t>(
                o_.incrHeader >= 0 ? o_.incrHeader : static_cast<long>(o_.data.size()));
            // The events are selected before the header is written; the other way round, a quick
            // deletion could be missed and the transfer would wait for good. This sets only this
            // client's mask on the window.
            const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
            xcb_change_window_attributes(c_, request.requestor, XCB_CW_EVENT_MASK, &events);
            xcb_change_property(c_, XCB_PROP_MODE_REPLACE, request.requestor, property, incr_, 32,
                                1, &header);
            transfers_.push_back({request.requestor, property});
        } else if (offers(request.target)) {
            xcb_change_property(c_, XCB_PROP_MODE_REPLACE, request.requestor, property, type_, 8,
                                static_cast<std::uint32_t>(data.size()), data.data());
        } else {
            answered = XCB_ATOM_NONE;
        }
        xcb_selection_notify_event_t notify{};
        notify.response_type = XCB_SELECTION_NOTIFY;
        notify.time = request.time;
        notify.requestor = request.requestor;
        notify.selection = request.selection;
        notify.target = request.target;
        notify.property = answered;
        // With an empty event mask the server sends the event to the client that created the
        // window, whatever that client has selected.
        xcb_send_event(c_, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT,
                       reinterpret_cast<const char*>(&notify));
    }

    void sendChunk(Transfer& t) {
        // The size runs down to zero by itself: 5 bytes in chunks of 2 give 2, 2, 1 and 0, and the
        // empty chunk tells the requestor that the data is complete.
        const std::size_t size =
            std::min(static_cast<std::size_t>(o_.incrChunk), o_.data.size() - t.offset);
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, t.requestor, t.property, type_, 8,
                            static_cast<std::uint32_t>(size), o_.data.data() + t.offset);
        t.offset += size;
        t.sendAt = Clock::time_point::max();
        t.done = size == 0;
        // Counts the chunks of all transfers together and leaves out the empty one. The flush is
        // needed because disconnecting drops what is still buffered.
        if (size > 0 && ++chunksSent_ == o_.exitAfterChunks) {
            xcb_flush(c_);
            xcb_disconnect(c_);
            std::exit(0);
        }
    }

    Options o_;
    xcb_connection_t* c_ = nullptr;
    xcb_window_t window_ = 0;
    xcb_atom_t clipboard_ = 0, targetsAtom_ = 0, incr_ = 0, type_ = 0;
    std::vector<xcb_atom_t> offered_, extra_;
    std::list<PendingAnswer> pending_;
    std::list<Transfer> transfers_;
    int answers_ = 0;
    int chunksSent_ = 0;
};

}  // namespace

// run() comes back only when the connection is lost, with 1; losing the selection or reaching the
// chunk limit exits with 0, and die() with 2.
int main(int argc, char** argv) {
    Owner owner(parse(argc, argv));
    return owner.run();
}
