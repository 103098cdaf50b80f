#pragma once

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QObject>

#include <xcb/xcb.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace stashbin {

// Tells whether a given X client has fetched the targets of the clipboard
// that Qt serves for us (QtPasteboard) since our latest write to it.
//
// Under XWayland, mutter hands an X11 program's clipboard on to native
// Wayland windows only once it has asked that program for the clipboard's
// targets; until then a native window that pastes gets the clipboard from
// before our write, or nothing. A paste into a native window waits for this
// (GnomeWindowPaster).
//
// It watches Qt's own X connection as a native event filter, handling
// nothing itself: the XFixes notices of CLIPBOARD's owner changes, which give
// the time our ownership began, and the requests for CLIPBOARD's TARGETS. A
// request counts when it comes after written(), is for our ownership (its
// time is not before it: Qt turns older ones down) and Qt's answer has gone
// out (it is counted from the event loop, once Qt has handled the request,
// and the connection is flushed first).
//
// Threads: create(), written() and the destructor on the GUI thread (Qt's X
// connection's); waitUntilFetchedBy() and interrupt() from any thread. The
// state is kept under one lock, never held while waiting for anyone.
class X11ClipboardTargetsWatch final : public QObject, public QAbstractNativeEventFilter {
public:
    using Clock = std::chrono::steady_clock;

    // Watches the application's X connection from now on (installs itself as
    // the application's native event filter; one round trip to intern two
    // atoms). Null when the application is not on Qt's xcb platform or the X
    // server has no XFixes.
    static std::unique_ptr<X11ClipboardTargetsWatch> create();
    ~X11ClipboardTargetsWatch() override;

    X11ClipboardTargetsWatch(const X11ClipboardTargetsWatch&) = delete;
    X11ClipboardTargetsWatch& operator=(const X11ClipboardTargetsWatch&) = delete;

    // Tells of a write to the clipboard through Qt, right after it and before
    // anything waits for it to be fetched.
    void written();

    // Waits until the X client that made `windowOfClient` (any window of its
    // own: X names every resource of a client within the client's own range)
    // has fetched the targets of our latest write, and returns true; also
    // true at once when nothing was written yet, or when another program owns
    // the clipboard since (there is nothing of ours left to fetch). False at
    // `deadline`, or once interrupt() was called.
    bool waitUntilFetchedBy(xcb_window_t windowOfClient, Clock::time_point deadline);

    // Makes every wait, now and later, return false at once.
    void interrupt();

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    X11ClipboardTargetsWatch(xcb_connection_t* connection, std::uint8_t xfixesFirstEvent,
                             xcb_atom_t clipboard, xcb_atom_t targets);

    // The client part of a resource id: the id without the bits a client
    // numbers its own resources with.
    std::uint32_t clientOf(std::uint32_t resource) const { return resource & ~resourceIdMask_; }
    void ownerChanged(bool ours, xcb_timestamp_t since);
    void targetsAsked(xcb_window_t requestor, xcb_timestamp_t time);
    void targetsAnswered(std::uint32_t client, std::uint64_t ownership);

    xcb_connection_t* const connection_;  // Qt's
    const std::uint32_t resourceIdMask_;
    const std::uint8_t xfixesFirstEvent_;
    const xcb_atom_t clipboard_;
    const xcb_atom_t targets_;

    std::mutex mutex_;
    std::condition_variable changed_;
    // Whether the clipboard is ours since the latest written(); cleared when
    // another owner takes it.
    bool ours_ = false;
    // Counts our ownerships: a reply counted late for an older one is dropped.
    std::uint64_t ownership_ = 0;
    // When our ownership began, from its XFixes notice; 0 until it came.
    xcb_timestamp_t since_ = 0;
    std::vector<std::uint32_t> fetchedBy_;  // clients, since our latest write
    bool interrupted_ = false;
};

}  // namespace stashbin
