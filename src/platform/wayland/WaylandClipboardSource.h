#pragma once

#include "ClipboardSource.h"
#include "DeliveryWriter.h"
#include "SelectionLimits.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

struct wl_proxy;
struct wl_registry;

namespace stashbin {

class DataControlProtocol;
class PipeReader;
class WaylandConnection;

// The Wayland clipboard (the seat's selection, never the primary selection),
// read and set through a data-control protocol (ext_data_control_manager_v1,
// or else zwlr_data_control_manager_v1), which lets a program without a
// focused window see and set the selection; also the primary selection, set
// (never read) through it for a paste into a terminal that pastes that. The object has a Wayland
// connection and event queue of its own (never Qt's), so a frozen or hostile
// owner can only ever stall the thread that calls it.
//
// Changes: every selection event with an offer is a change, the selections
// this object sets itself through publish() included (the capture then
// reads them back from our own offer, served by this same thread, as it
// reads a copy-back on X11); not the selection present when the source was
// created, nor an emptied selection (its owner quit or cleared it). Changes
// that arrive during a read are kept for the next waitForChange().
//
// Reads: targets() fixes the offer whose types it returns; every read() until
// the next targets() goes to that offer only, which is kept alive for it
// (not destroyed when a new selection comes), so that what the capture
// checked (the secret markers) is what it reads. When a new selection (an
// emptied one included) has come since targets(), or comes during the read,
// read() gives Replaced and drops what it read; a read ends with a round
// trip to the compositor, since a replaced owner may close its end of the
// pipe (as if done) before the compositor's word of the new selection
// reaches us. Before any targets(), reads go to the present selection. Each read hands the owner
// the write end of a fresh pipe and reads the other end (PipeReader), with the same limits as the
// X11 reader: the owner's first bytes (or its end of the data) within `answerTimeout`, each later
// step within `stepTimeout`, the whole read within `readTimeout`, and at most `maxBytes`, past
// which the read stops with TooLarge and nothing is kept. A frozen owner costs one read's deadline;
// the pipe is closed when the read ends, however it ends.
//
// Copy-back: publish() (any thread) hands content to this object, which sets
// it as the selection the next time its thread waits or reads, and then
// serves every paste of it from that thread (publishPrimary() does the same
// for the primary selection, whose events are never changes): each request
// gets its own non-blocking write with the step and whole-read deadlines
// above, so a program that never reads what it asked for stalls nothing. At
// most 16 pastes are served at a time (DeliveryWriter::kMaxDeliveries); a
// request over that is closed at once, and its paster gets nothing. The
// content is served until another selection replaces it or this object is
// destroyed.
//
// Failure: when the connection breaks (the compositor went away, or a
// protocol error), one line on standard error says that copies are no longer
// recorded, reads and targets() fail at once, waitForChange() only waits for
// its deadline or interrupt(), and publish() and publishPrimary() refuse (so
// a copy-back says that it failed). Content published just before the
// thread learnt of the break is dropped.
//
// Threads: see ClipboardSource. publish(), publishPrimary() and interrupt()
// may be called from any thread; they only store and wake. All waiting is
// poll() on the connection, the pipes and an eventfd those two write.
class WaylandClipboardSource final : public ClipboardSource {
public:
    // The same deadlines and cap as the X11 reader's.
    using Limits = SelectionLimits;

    // Content to set as the selection: one or more formats, each the same
    // bytes under each of its MIME types (a type given twice is served from
    // its first format). No formats (or no types) clears the selection.
    struct Content {
        struct Format {
            QStringList mimeTypes;
            QByteArray bytes;
        };
        std::vector<Format> formats;

        // Every type offered, in order.
        QStringList mimeTypes() const;
        // The bytes served for `mimeType`, or null when it is not offered.
        const QByteArray* bytesFor(const QString& mimeType) const;
    };

    // The private type that marks a selection set by publish(), so that
    // selectionChanges() counts it once (at publish()), not a second time
    // when the compositor announces it.
    static const QString kOwnMarker;

    // Connects to `displayName` (null: WAYLAND_DISPLAY) and waits on the
    // calling thread for the compositor's answers: two round trips, each
    // within two seconds. Returns null and sets `*error` (when given) to one
    // line when there is no Wayland display, the compositor does not answer
    // in time (it is frozen), offers no data-control manager or seat, or the
    // source cannot be set up.
    static std::unique_ptr<WaylandClipboardSource> create(const char* displayName, Limits limits,
                                                          QString* error = nullptr);
    static std::unique_ptr<WaylandClipboardSource> create(QString* error = nullptr) {
        return create(nullptr, Limits{}, error);
    }

    ~WaylandClipboardSource() override;
    WaylandClipboardSource(const WaylandClipboardSource&) = delete;
    WaylandClipboardSource& operator=(const WaylandClipboardSource&) = delete;

    Wake waitForChange(Clock::time_point deadline) override;
    ClipboardTargets targets() override;
    ClipboardData read(const QString& target) override;
    void interrupt() override;

    // Sets `content` as the selection from this object's thread, as soon as
    // it next waits or reads; a later call replaces content not yet set.
    // Thread-safe; never blocks on the compositor.
    // Returns false, setting nothing, once the connection is broken.
    bool publish(Content content);

    // Sets `content` as the primary selection, as publish() does the
    // clipboard; it is never counted as a change, nor read. False, setting
    // nothing, where the compositor's data-control has no primary selection
    // (zwlr_data_control_manager_v1 before version 2), or once the
    // connection is broken. Thread-safe.
    bool publishPrimary(Content content);

    // Grows with every publish() and every selection set by another program
    // (as this object's thread sees it): the pasteboard's changeCount().
    // Thread-safe.
    std::uint64_t selectionChanges() const { return selectionChanges_.load(); }

    // The data-control interface in use ("ext_data_control_manager_v1" or
    // "zwlr_data_control_manager_v1"). For diagnostics and tests.
    const char* protocolName() const;

private:
    struct Offer {
        wl_proxy* proxy = nullptr;  // null: no owner
        QStringList mimeTypes;
        std::uint64_t serial = 0;  // the selection event that named it
        bool valid = false;        // checked_ only: targets() was called
    };
    // A selection of our own: the data source set, and what it serves.
    struct Own {
        wl_proxy* source = nullptr;
        Content content;
    };
    enum class Round { Progress, Interrupted, Broken };

    explicit WaylandClipboardSource(Limits limits);
    bool setUp(const char* displayName, QString* error);

    // One poll() round until `deadline`: dispatches Wayland events, applies
    // a published content, advances the deliveries, and says in `*readable`
    // whether `readFd` (when not -1) is readable.
    Round pollOnce(Clock::time_point deadline, int readFd, bool* readable);
    // After the owner ended its data: Ok with it, unless a new selection
    // came before (Replaced).
    ClipboardData finishRead(PipeReader& reader, std::uint64_t serial);
    void applyPublished();
    // Makes `content` (no types: nothing) the clipboard, or the primary
    // selection, in place of `own`.
    void setOwn(Own& own, Content content, bool primary);
    void drop(Own& own);
    void serve(wl_proxy* source, const char* mimeType, int fd);
    void markBroken();
    // Destroys the offer unless it is still the selection or the checked one.
    void release(const Offer& offer);

    void onGlobal(wl_registry* registry, std::uint32_t name, const char* interface,
                  std::uint32_t version);
    static void onDataOffer(void* data, wl_proxy* device, wl_proxy* offer);
    static void onSelection(void* data, wl_proxy* device, wl_proxy* offer);
    static void onFinished(void* data, wl_proxy* device);
    static void onPrimarySelection(void* data, wl_proxy* device, wl_proxy* offer);
    static void onOffer(void* data, wl_proxy* offer, const char* mimeType);
    static void onSend(void* data, wl_proxy* source, const char* mimeType, std::int32_t fd);
    static void onCancelled(void* data, wl_proxy* source);

    const Limits limits_;
    std::unique_ptr<WaylandConnection> connection_;
    wl_proxy* manager_ = nullptr;
    const DataControlProtocol* protocol_ = nullptr;
    wl_proxy* device_ = nullptr;
    std::atomic<bool> interrupted_{false};
    std::atomic<std::uint64_t> selectionChanges_{0};
    std::atomic<bool> broken_{false};  // written by this object's thread only
    bool ready_ = false;               // the first selection has been seen
    bool changePending_ = false;

    // Offers announced by data_offer and not yet named by a selection event.
    QHash<wl_proxy*, QStringList> announced_;
    std::uint64_t selections_ = 0;  // selection events seen
    Offer current_;
    // The offer whose targets the last targets() returned, kept alive (also
    // once replaced) until the next targets(): the one reads go to.
    Offer checked_;

    // Our own selections: the clipboard and the primary selection.
    Own own_, ownPrimary_;
    DeliveryWriter deliveries_;
    bool primarySupported_ = false;  // set up once, by create()

    std::mutex publishMutex_;
    std::optional<Content> published_;         // guarded by publishMutex_
    std::optional<Content> publishedPrimary_;  // guarded by publishMutex_
};

}  // namespace stashbin
