#include "WaylandClipboardSource.h"

#include "DataControlProtocol.h"
#include "PipeReader.h"
#include "WaylandConnection.h"

#include <wayland-client.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace stashbin {
namespace {

using namespace std::chrono_literals;

// A list of offered types longer than this is not a real one; the rest is
// ignored.
constexpr qsizetype kMaxTypes = 1024;
// How long each round trip of the set-up may take before the compositor
// counts as not answering.
constexpr auto kSetUpWait = 2s;

// Rounds up, since 0.4 ms cut to 0 would make the caller spin until the deadline, where 1 ms
// sleeps past it. A deadline already gone gives 0, as a negative poll() timeout means no limit.
std::chrono::milliseconds timeoutUntil(ClipboardSource::Clock::time_point deadline) {
    using namespace std::chrono;
    return std::max(ceil<milliseconds>(deadline - ClipboardSource::Clock::now()), milliseconds{0});
}

}  // namespace

QStringList WaylandClipboardSource::Content::mimeTypes() const {
    QStringList types;
    for (const Format& format : formats) {
        for (const QString& type : format.mimeTypes) {
            if (!types.contains(type)) {
                types.append(type);
            }
        }
    }
    return types;
}

const QByteArray* WaylandClipboardSource::Content::bytesFor(const QString& mimeType) const {
    for (const Format& format : formats) {
        if (format.mimeTypes.contains(mimeType)) {
            return &format.bytes;
        }
    }
    return nullptr;
}

const QString WaylandClipboardSource::kOwnMarker =
    QStringLiteral("application/x-stashbin-copy-back");

std::unique_ptr<WaylandClipboardSource> WaylandClipboardSource::create(const char* displayName,
                                                                       Limits limits,
                                                                       QString* error) {
    std::unique_ptr<WaylandClipboardSource> source(new WaylandClipboardSource(limits));
    // A failed set-up destroys the half-built source on return, so the destructor must cope with
    // every stage setUp() can stop at.
    if (!source->setUp(displayName, error)) {
        return nullptr;
    }
    return source;
}

WaylandClipboardSource::WaylandClipboardSource(Limits limits)
    : limits_(limits), deliveries_(limits) {}

bool WaylandClipboardSource::setUp(const char* displayName, QString* error) {
    auto fail = [error](const QString& why) {
        if (error != nullptr) {
            *error = why;
        }
        return false;
    };
    connection_ = WaylandConnection::open(
        displayName,
        [this](wl_registry* registry, std::uint32_t name, const char* interface,
               std::uint32_t version) { onGlobal(registry, name, interface, version); },
        error);
    if (!connection_) {
        return false;
    }
    auto roundTrip = [this] { return connection_->roundTrip(Clock::now() + kSetUpWait); };
    auto noAnswer = [this] {
        return connection_->broken()
                   ? QStringLiteral("the Wayland connection broke while setting up")
                   : QStringLiteral("the compositor did not answer within 2 seconds");
    };
    // The registry's globals arrive as events, so whether a manager and a seat exist can be judged
    // only after this round trip.
    if (!roundTrip()) {
        return fail(noAnswer());
    }
    if (manager_ == nullptr) {
        return fail(QStringLiteral("the compositor offers no data-control protocol"));
    }
    if (connection_->seat() == nullptr) {
        return fail(QStringLiteral("the compositor offers no seat"));
    }
    static const DataControlProtocol::DeviceListener deviceListener{
        &WaylandClipboardSource::onDataOffer, &WaylandClipboardSource::onSelection,
        &WaylandClipboardSource::onFinished, &WaylandClipboardSource::onPrimarySelection};
    device_ = protocol_->getDevice(manager_, reinterpret_cast<wl_proxy*>(connection_->seat()),
                                   deviceListener, this);
    // The compositor answers get_data_device with the present selection,
    // which is not a change.
    if (!roundTrip()) {
        return fail(noAnswer());
    }
    // Until this is set, onSelection() leaves changePending_ alone. It does count in
    // selectionChanges_, so the count may already be 1 when create() returns.
    ready_ = true;
    changePending_ = false;
    primarySupported_ = protocol_->hasPrimarySelection(device_);
    return true;
}

WaylandClipboardSource::~WaylandClipboardSource() {
    // The proxies belong to the connection, so they go here, before the members are destroyed.
    // Without a connection none was ever made.
    if (connection_) {
        drop(own_);
        drop(ownPrimary_);
        if (current_.proxy != nullptr) {
            DataControlProtocol::destroyOffer(current_.proxy);
        }
        // After targets() both records hold the same proxy until a new selection comes; it must be
        // destroyed once only.
        if (checked_.proxy != nullptr && checked_.proxy != current_.proxy) {
            DataControlProtocol::destroyOffer(checked_.proxy);
        }
        for (auto it = announced_.begin(); it != announced_.end(); ++it) {
            DataControlProtocol::destroyOffer(it.key());
        }
        if (device_ != nullptr) {
            DataControlProtocol::destroyDevice(device_);
        }
        if (manager_ != nullptr) {
            DataControlProtocol::destroyManager(manager_);
        }
    }
}

const char* WaylandClipboardSource::protocolName() const {
    return protocol_ != nullptr ? protocol_->managerName() : "";
}

void WaylandClipboardSource::onGlobal(wl_registry* registry, std::uint32_t name,
                                      const char* interface, std::uint32_t version) {
    const DataControlProtocol* protocol = DataControlProtocol::forInterface(interface);
    if (protocol == nullptr) {
        return;
    }
    // Keep the better protocol.
    if (protocol_ != nullptr && !protocol->betterThan(*protocol_)) {
        return;
    }
    if (manager_ != nullptr) {
        wl_proxy_destroy(manager_);
    }
    protocol_ = protocol;
    manager_ = protocol->bindManager(registry, name, version);
}

void WaylandClipboardSource::onDataOffer(void* data, wl_proxy*, wl_proxy* offer) {
    auto* self = static_cast<WaylandClipboardSource*>(data);
    static const DataControlProtocol::OfferListener offerListener{&WaylandClipboardSource::onOffer};
    // The offer's types follow as events on the offer itself, so the listener has to be attached
    // before this callback returns.
    DataControlProtocol::listenToOffer(offer, offerListener, self);
    self->announced_.insert(offer, {});
}

void WaylandClipboardSource::onOffer(void* data, wl_proxy* offer, const char* mimeType) {
    auto* self = static_cast<WaylandClipboardSource*>(data);
    const auto it = self->announced_.find(offer);
    // An offer that has left announced_ takes no more types, and a full list of 1024 ignores the
    // rest.
    if (it != self->announced_.end() && it->size() < kMaxTypes) {
        it->append(QString::fromUtf8(mimeType));
    }
}

void WaylandClipboardSource::onSelection(void* data, wl_proxy*, wl_proxy* offer) {
    auto* self = static_cast<WaylandClipboardSource*>(data);
    const Offer previous = std::exchange(self->current_, Offer{});
    // The serial grows for an emptied selection too, so a read under way sees that its offer is no
    // longer the present one.
    self->current_.serial = ++self->selections_;
    self->current_.proxy = offer;
    // Must come after current_ names the new offer, because release() spares whatever current_ and
    // checked_ hold.
    self->release(previous);
    if (offer == nullptr) {
        return;  // emptied: not a change
    }
    // take() also removes the entry, which leaves current_ as the offer's holder; left in
    // announced_, it would be destroyed twice by the destructor.
    self->current_.mimeTypes = self->announced_.take(offer);
    // Ours is a change like any other (the capture reads it back from our
    // own offer); the pasteboard's count took it at publish() already.
    if (!self->current_.mimeTypes.contains(kOwnMarker)) {
        ++self->selectionChanges_;
    }
    if (self->ready_) {
        self->changePending_ = true;
    }
}

void WaylandClipboardSource::release(const Offer& offer) {
    // The offer a capture checked stays until the next targets(), so that
    // its reads never go to another owner.
    if (offer.proxy != nullptr && offer.proxy != current_.proxy && offer.proxy != checked_.proxy) {
        DataControlProtocol::destroyOffer(offer.proxy);
    }
}

void WaylandClipboardSource::onPrimarySelection(void* data, wl_proxy*, wl_proxy* offer) {
    // The primary selection is not the clipboard; its offers are dropped.
    auto* self = static_cast<WaylandClipboardSource*>(data);
    if (offer != nullptr && offer != self->current_.proxy) {
        self->announced_.remove(offer);
        DataControlProtocol::destroyOffer(offer);
    }
}

void WaylandClipboardSource::onFinished(void* data, wl_proxy*) {
    // The seat is gone: nothing more will come on this device.
    static_cast<WaylandClipboardSource*>(data)->markBroken();
}

void WaylandClipboardSource::onSend(void* data, wl_proxy* source, const char* mimeType,
                                    std::int32_t fd) {
    static_cast<WaylandClipboardSource*>(data)->serve(source, mimeType, fd);
}

void WaylandClipboardSource::onCancelled(void* data, wl_proxy* source) {
    auto* self = static_cast<WaylandClipboardSource*>(data);
    // Another selection has taken the place of this source. Dropping the record clears its
    // content, so serve() finds nothing more to hand out for it.
    if (source == self->own_.source) {
        self->drop(self->own_);
    } else if (source == self->ownPrimary_.source) {
        self->drop(self->ownPrimary_);
    } else {
        DataControlProtocol::destroySource(source);
    }
}

void WaylandClipboardSource::drop(Own& own) {
    // The null check and the reset let drop() run on a record that was never set or was dropped
    // before, as the destructor does.
    if (own.source != nullptr) {
        DataControlProtocol::destroySource(own.source);
        own.source = nullptr;
    }
    own.content = Content{};
}

void WaylandClipboardSource::markBroken() {
    // The flag is never cleared, so the message appears once however many calls find the
    // connection broken.
    if (!broken_) {
        broken_ = true;
        std::fprintf(stderr,
                     "stashbin: the Wayland connection broke; copies are no longer recorded\n");
    }
}

void WaylandClipboardSource::interrupt() {
    // The flag goes first: a thread woken before it was set could find nothing to do and sleep
    // again. Nothing resets it, so every later wait, targets() or read() ends as interrupted too.
    interrupted_ = true;
    connection_->wake();
}

bool WaylandClipboardSource::publish(Content content) {
    if (broken_) {
        return false;
    }
    // Counted here and not again when the compositor announces it: from 5, publish() makes 6, and
    // the event carrying kOwnMarker leaves it at 6.
    ++selectionChanges_;
    {
        const std::lock_guard lock(publishMutex_);
        published_ = std::move(content);
    }
    connection_->wake();
    return true;
}

bool WaylandClipboardSource::publishPrimary(Content content) {
    // primarySupported_ needs no lock, since it is written before create() hands the object out
    // and not changed after.
    if (!primarySupported_ || broken_) {
        return false;
    }
    {
        const std::lock_guard lock(publishMutex_);
        publishedPrimary_ = std::move(content);
    }
    connection_->wake();
    return true;
}

void WaylandClipboardSource::applyPublished() {
    std::optional<Content> clipboard, primary;
    {
        // Only the swap is done under the lock, so publish() on another thread never waits while
        // requests are made to the compositor. Content taken here is gone even if the connection
        // turns out to be broken.
        const std::lock_guard lock(publishMutex_);
        clipboard.swap(published_);
        primary.swap(publishedPrimary_);
    }
    if ((!clipboard && !primary) || broken_) {
        return;
    }
    if (clipboard) {
        setOwn(own_, std::move(*clipboard), false);
    }
    if (primary) {
        setOwn(ownPrimary_, std::move(*primary), true);
    }
    // libwayland only buffers requests, and this round's poll is already over; without the flush
    // the new selection could sit unsent.
    wl_display_flush(connection_->display());
}

void WaylandClipboardSource::setOwn(Own& own, Content content, bool primary) {
    wl_proxy* previous = std::exchange(own.source, nullptr);
    own.content = Content{};
    wl_proxy* source = nullptr;
    const QStringList types = content.mimeTypes();
    if (!types.isEmpty()) {
        static const DataControlProtocol::SourceListener sourceListener{
            &WaylandClipboardSource::onSend, &WaylandClipboardSource::onCancelled};
        source = protocol_->createSource(manager_, sourceListener, this);
        for (const QString& type : types) {
            DataControlProtocol::offer(source, type.toUtf8().constData());
        }
        if (!primary) {
            DataControlProtocol::offer(source, kOwnMarker.toUtf8().constData());
        }
        own.source = source;
        own.content = std::move(content);
    }
    if (primary) {
        DataControlProtocol::setPrimarySelection(device_, source);
    } else {
        DataControlProtocol::setSelection(device_, source);
    }
    if (previous != nullptr) {
        DataControlProtocol::destroySource(previous);
    }
}

void WaylandClipboardSource::serve(wl_proxy* source, const char* mimeType, int rawFd) {
    UniqueFd fd(rawFd);
    const QString type = QString::fromUtf8(mimeType);
    if (source == own_.source && type == kOwnMarker) {
        deliveries_.start(std::move(fd), {});
        return;
    }
    const Own* own = source == own_.source          ? &own_
                     : source == ownPrimary_.source ? &ownPrimary_
                                                    : nullptr;
    const QByteArray* bytes = own != nullptr ? own->content.bytesFor(type) : nullptr;
    if (bytes == nullptr) {
        return;  // the paster reads an empty answer
    }
    deliveries_.start(std::move(fd), *bytes);
}

WaylandClipboardSource::Round WaylandClipboardSource::pollOnce(Clock::time_point deadline,
                                                               int readFd, bool* readable) {
    if (readable != nullptr) {
        *readable = false;
    }
    // Checked before the poll so that an earlier interrupt() is not slept through, and again after
    // it for one that came during the wait.
    if (interrupted_) {
        return Round::Interrupted;
    }
    // The pipe being read, then one entry per delivery.
    std::vector<pollfd> fds;
    // The pipe's entry is there even when readFd is -1, which poll() ignores; the deliveries
    // therefore start at index 1.
    fds.push_back({readFd, POLLIN, 0});
    // The deliveries have deadlines of their own, so the wait may end before the caller's; callers
    // must check their own deadline after each round.
    const Clock::time_point wakeAt = deliveries_.pollFds(fds, deadline);
    if (!connection_->poll(fds, timeoutUntil(wakeAt))) {
        markBroken();
    }
    if (interrupted_) {
        return Round::Interrupted;
    }
    applyPublished();
    std::vector<short> revents;
    revents.reserve(fds.size() - 1);
    // onSend() can start a delivery during the poll, after fds was filled, so revents covers only
    // those present before it: two then and one new still give two values.
    for (std::size_t i = 1; i < fds.size(); ++i) {
        revents.push_back(fds[i].revents);
    }
    deliveries_.advance(revents);
    // A hang-up or an error counts as readable: an owner that closes with nothing left to read may
    // raise POLLHUP alone, and only read() returning 0 shows the end.
    if (readable != nullptr && readFd >= 0) {
        *readable = (fds[0].revents & (POLLIN | POLLERR | POLLHUP)) != 0;
    }
    return broken_ ? Round::Broken : Round::Progress;
}

ClipboardSource::Wake WaylandClipboardSource::waitForChange(Clock::time_point deadline) {
    for (;;) {
        if (interrupted_) {
            return Wake::Interrupted;
        }
        // Tested before the deadline, so a change that came during a read is reported even if the
        // deadline has passed. Several changes since the last call give one Changed.
        if (changePending_) {
            changePending_ = false;
            return Wake::Changed;
        }
        if (Clock::now() >= deadline) {
            return Wake::Deadline;
        }
        // The outcome is not needed here: the loop tests interruption itself, and on a broken
        // connection it goes on until the deadline.
        pollOnce(deadline, -1, nullptr);
    }
}

ClipboardTargets WaylandClipboardSource::targets() {
    using Status = ClipboardData::Status;
    if (interrupted_) {
        return {Status::Interrupted, {}};
    }
    if (broken_) {
        return {Status::Failed, {}};
    }
    // Copies the present offer with its serial, and does so before release(), which would
    // otherwise still find the old offer in checked_ and keep it.
    const Offer previous = std::exchange(checked_, current_);
    // Set for an empty selection as well, so that read() then refuses, or says Replaced, and does
    // not turn to an offer that came later.
    checked_.valid = true;
    release(previous);
    if (current_.proxy == nullptr) {
        return {Status::Refused, {}};
    }
    // The offer announced its types before it became the selection.
    return {Status::Ok, current_.mimeTypes};
}

ClipboardData WaylandClipboardSource::read(const QString& target) {
    using Status = ClipboardData::Status;
    if (interrupted_) {
        return {Status::Interrupted, {}};
    }
    if (broken_) {
        return {Status::Failed, {}};
    }
    // The offer whose targets were checked, else the present one.
    const Offer offer = checked_.valid ? checked_ : current_;
    // For example, targets() pinned serial 4 and an event has since made current_ serial 5: the
    // read ends before asking the owner for anything.
    if (offer.serial != current_.serial) {
        return {Status::Replaced, {}};
    }
    if (offer.proxy == nullptr || !offer.mimeTypes.contains(target)) {
        return {Status::Refused, {}};
    }
    int ends[2];
    // drain() relies on the non-blocking end to stop when the pipe is dry. Close-on-exec keeps a
    // child process from inheriting the write end, which would hold back the end of the data.
    if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) < 0) {
        return {Status::Failed, {}};
    }
    PipeReader reader{UniqueFd(ends[0]), limits_};
    {
        UniqueFd writeEnd(ends[1]);
        // libwayland duplicates the descriptor for sending, so ours can close at the end of this
        // block. For an offer of our own, the request comes back to serve(), and the rounds below
        // both write and read the pipe.
        DataControlProtocol::receive(offer.proxy, target.toUtf8().constData(), writeEnd.get());
        // EAGAIN only means that the socket is full for now; the request stays buffered.
        if (wl_display_flush(connection_->display()) < 0 && errno != EAGAIN) {
            markBroken();
            return {Status::Failed, {}};
        }
    }  // our copy of the write end is closed: the owner's end alone is open

    for (;;) {
        // Asked anew each round, because drain() moves the step deadline on with every piece.
        if (Clock::now() >= reader.deadline()) {
            return {Status::TimedOut, {}};
        }
        bool readable = false;
        switch (pollOnce(reader.deadline(), reader.fd(), &readable)) {
            case Round::Interrupted:
                return {Status::Interrupted, {}};
            case Round::Broken:
                return {Status::Failed, {}};
            case Round::Progress:
                break;
        }
        // Tested before draining, so that an end of data caused by the replacement is not taken
        // for a complete read.
        if (current_.serial != offer.serial) {
            return {Status::Replaced, {}};  // what came so far is dropped
        }
        // A round may have ended for a Wayland event, a delivery or a wake-up, with nothing in
        // this pipe.
        if (!readable) {
            continue;
        }
        switch (reader.drain()) {
            case PipeReader::State::Reading:
                break;
            case PipeReader::State::Done:
                return finishRead(reader, offer.serial);
            case PipeReader::State::TooLarge:
                return {Status::TooLarge, {}};
            case PipeReader::State::Failed:
                return {Status::Failed, {}};
        }
    }
}

ClipboardData WaylandClipboardSource::finishRead(PipeReader& reader, std::uint64_t serial) {
    using Status = ClipboardData::Status;
    // The owner has ended its data, but it may have been replaced first: a
    // replaced owner is told so and quits, closing its end, and the
    // compositor's word of the new selection can reach us after that. A
    // round trip brings every event the compositor sent before it.
    const WaylandConnection::Sync sync(*connection_);
    // The wait never outlasts the whole read: with a step of 2 s but 0.5 s left overall, it ends
    // after 0.5 s.
    const Clock::time_point until = std::min(Clock::now() + limits_.stepTimeout, reader.overall());
    while (!sync.done()) {
        if (Clock::now() >= until) {
            return {Status::TimedOut, {}};
        }
        // The pipe is left out: at its end it would count as ready in every round, and the loop
        // would spin.
        switch (pollOnce(until, -1, nullptr)) {
            case Round::Interrupted:
                return {Status::Interrupted, {}};
            case Round::Broken:
                return {Status::Failed, {}};
            case Round::Progress:
                break;
        }
    }
    // Conclusive only once the sync is done, when any selection event sent before the reply has
    // updated current_.
    if (current_.serial != serial) {
        return {Status::Replaced, {}};
    }
    return {Status::Ok, reader.takeBytes()};
}

}  // namespace stashbin
