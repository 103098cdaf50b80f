#include "WaylandClipboardSource.h"

#include "ext-data-control-v1-client-protocol.h"
#include "wlr-data-control-unstable-v1-client-protocol.h"

#include <wayland-client.h>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

namespace stashbin {

// Both protocols have the same requests and events in the same order; one
// code path speaks either through the generic proxy calls, with the opcodes
// below, which the generated headers confirm for both.
namespace {

constexpr std::uint32_t kManagerCreateDataSource = EXT_DATA_CONTROL_MANAGER_V1_CREATE_DATA_SOURCE;
constexpr std::uint32_t kManagerGetDataDevice = EXT_DATA_CONTROL_MANAGER_V1_GET_DATA_DEVICE;
constexpr std::uint32_t kManagerDestroy = EXT_DATA_CONTROL_MANAGER_V1_DESTROY;
constexpr std::uint32_t kDeviceSetSelection = EXT_DATA_CONTROL_DEVICE_V1_SET_SELECTION;
constexpr std::uint32_t kDeviceDestroy = EXT_DATA_CONTROL_DEVICE_V1_DESTROY;
constexpr std::uint32_t kSourceOffer = EXT_DATA_CONTROL_SOURCE_V1_OFFER;
constexpr std::uint32_t kSourceDestroy = EXT_DATA_CONTROL_SOURCE_V1_DESTROY;
constexpr std::uint32_t kOfferReceive = EXT_DATA_CONTROL_OFFER_V1_RECEIVE;
constexpr std::uint32_t kOfferDestroy = EXT_DATA_CONTROL_OFFER_V1_DESTROY;
static_assert(kManagerCreateDataSource == ZWLR_DATA_CONTROL_MANAGER_V1_CREATE_DATA_SOURCE &&
              kManagerGetDataDevice == ZWLR_DATA_CONTROL_MANAGER_V1_GET_DATA_DEVICE &&
              kManagerDestroy == ZWLR_DATA_CONTROL_MANAGER_V1_DESTROY &&
              kDeviceSetSelection == ZWLR_DATA_CONTROL_DEVICE_V1_SET_SELECTION &&
              kDeviceDestroy == ZWLR_DATA_CONTROL_DEVICE_V1_DESTROY &&
              kSourceOffer == ZWLR_DATA_CONTROL_SOURCE_V1_OFFER &&
              kSourceDestroy == ZWLR_DATA_CONTROL_SOURCE_V1_DESTROY &&
              kOfferReceive == ZWLR_DATA_CONTROL_OFFER_V1_RECEIVE &&
              kOfferDestroy == ZWLR_DATA_CONTROL_OFFER_V1_DESTROY);

// The event handlers, laid out as the protocols' listeners (events in opcode
// order); the proxies are passed as wl_proxy, as libwayland calls them.
struct DeviceListener {
    void (*dataOffer)(void*, wl_proxy*, wl_proxy*);
    void (*selection)(void*, wl_proxy*, wl_proxy*);
    void (*finished)(void*, wl_proxy*);
    void (*primarySelection)(void*, wl_proxy*, wl_proxy*);
};
struct SourceListener {
    void (*send)(void*, wl_proxy*, const char*, std::int32_t);
    void (*cancelled)(void*, wl_proxy*);
};
struct OfferListener {
    void (*offer)(void*, wl_proxy*, const char*);
};
static_assert(sizeof(DeviceListener) == sizeof(ext_data_control_device_v1_listener) &&
              sizeof(SourceListener) == sizeof(ext_data_control_source_v1_listener) &&
              sizeof(OfferListener) == sizeof(ext_data_control_offer_v1_listener));

template <typename Listener>
void listen(wl_proxy* proxy, const Listener& listener, void* data) {
    // libwayland takes any listener as an array of function pointers.
    wl_proxy_add_listener(
        proxy, reinterpret_cast<void (**)(void)>(const_cast<Listener*>(&listener)), data);
}

void destroyRequest(wl_proxy* proxy, std::uint32_t opcode) {
    wl_proxy_marshal_flags(proxy, opcode, nullptr, wl_proxy_get_version(proxy),
                           WL_MARSHAL_FLAG_DESTROY);
}

// A list of offered types longer than this is not a real one; the rest is
// ignored.
constexpr qsizetype kMaxTypes = 1024;
// Each read() from a pipe takes at most this much.
constexpr qsizetype kChunkBytes = 1024 * 1024;

int pollTimeoutMs(ClipboardSource::Clock::duration left) {
    using namespace std::chrono;
    const auto ms = ceil<milliseconds>(left).count();
    return static_cast<int>(std::clamp<decltype(ms)>(ms, 0, INT_MAX));
}

// write() without a SIGPIPE when the reader has gone: the signal is blocked
// on this thread for the call and a pending one taken back, so the call
// fails with EPIPE instead of ending the process.
ssize_t writeWithoutSigpipe(int fd, const char* data, std::size_t size) {
    sigset_t pipeSet, old;
    sigemptyset(&pipeSet);
    sigaddset(&pipeSet, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSet, &old);
    const ssize_t n = ::write(fd, data, size);
    const int savedErrno = errno;
    if (n < 0 && savedErrno == EPIPE) {
        const timespec zero{};
        sigtimedwait(&pipeSet, nullptr, &zero);
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    errno = savedErrno;
    return n;
}

}  // namespace

struct DataControlProtocol {
    const char* managerName;
    const wl_interface* manager;
    const wl_interface* device;
    const wl_interface* source;
    std::uint32_t maxVersion;
};

namespace {

// Best first: the standard protocol, then the wlroots one it replaces.
const DataControlProtocol* protocolFor(const char* interface);

}  // namespace

const QString WaylandClipboardSource::kOwnMarker =
    QStringLiteral("application/x-stashbin-copy-back");

std::unique_ptr<WaylandClipboardSource> WaylandClipboardSource::create(const char* displayName,
                                                                       Limits limits,
                                                                       QString* error) {
    std::unique_ptr<WaylandClipboardSource> source(new WaylandClipboardSource(limits));
    if (!source->setUp(displayName, error)) {
        return nullptr;
    }
    return source;
}

WaylandClipboardSource::WaylandClipboardSource(Limits limits) : limits_(limits) {}

bool WaylandClipboardSource::setUp(const char* displayName, QString* error) {
    auto fail = [error](const QString& why) {
        if (error != nullptr) {
            *error = why;
        }
        return false;
    };
    display_ = wl_display_connect(displayName);
    if (display_ == nullptr) {
        return fail(QStringLiteral("cannot connect to the Wayland display"));
    }
    static const wl_registry_listener registryListener{&WaylandClipboardSource::onGlobal,
                                                       &WaylandClipboardSource::onGlobalRemove};
    registry_ = wl_display_get_registry(display_);
    wl_registry_add_listener(registry_, &registryListener, this);
    if (wl_display_roundtrip(display_) < 0) {
        return fail(QStringLiteral("the Wayland connection broke while setting up"));
    }
    if (manager_ == nullptr) {
        return fail(QStringLiteral("the compositor offers no data-control protocol"));
    }
    if (seat_ == nullptr) {
        return fail(QStringLiteral("the compositor offers no seat"));
    }
    static const DeviceListener deviceListener{
        &WaylandClipboardSource::onDataOffer, &WaylandClipboardSource::onSelection,
        &WaylandClipboardSource::onFinished, &WaylandClipboardSource::onPrimarySelection};
    device_ = wl_proxy_marshal_flags(manager_, kManagerGetDataDevice, protocol_->device,
                                     wl_proxy_get_version(manager_), 0, nullptr, seat_);
    listen(device_, deviceListener, this);
    // The compositor answers get_data_device with the present selection,
    // which is not a change.
    if (wl_display_roundtrip(display_) < 0) {
        return fail(QStringLiteral("the Wayland connection broke while setting up"));
    }
    ready_ = true;
    changePending_ = false;

    wakeFd_.reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wakeFd_) {
        return fail(
            QStringLiteral("eventfd: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
    }
    return true;
}

WaylandClipboardSource::~WaylandClipboardSource() {
    if (display_ != nullptr) {
        destroyOwnSource();
        if (current_.proxy != nullptr) {
            destroyOffer(current_.proxy);
        }
        for (auto it = announced_.begin(); it != announced_.end(); ++it) {
            destroyRequest(it.key(), kOfferDestroy);
        }
        if (device_ != nullptr) {
            destroyRequest(device_, kDeviceDestroy);
        }
        if (manager_ != nullptr) {
            destroyRequest(manager_, kManagerDestroy);
        }
        if (seat_ != nullptr) {
            wl_proxy_destroy(seat_);
        }
        if (registry_ != nullptr) {
            wl_registry_destroy(registry_);
        }
        wl_display_flush(display_);
        wl_display_disconnect(display_);
    }
}

const char* WaylandClipboardSource::protocolName() const {
    return protocol_ != nullptr ? protocol_->managerName : "";
}

void WaylandClipboardSource::onGlobal(void* data, wl_registry* registry, std::uint32_t name,
                                      const char* interface, std::uint32_t version) {
    auto* self = static_cast<WaylandClipboardSource*>(data);
    if (std::strcmp(interface, wl_seat_interface.name) == 0) {
        if (self->seat_ == nullptr) {  // the first seat is the user's
            self->seat_ =
                static_cast<wl_proxy*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
        }
        return;
    }
    const DataControlProtocol* protocol = protocolFor(interface);
    if (protocol == nullptr) {
        return;
    }
    // The protocols are listed best first; keep the better one.
    if (self->protocol_ != nullptr && self->protocol_ <= protocol) {
        return;
    }
    if (self->manager_ != nullptr) {
        wl_proxy_destroy(self->manager_);
    }
    self->protocol_ = protocol;
    self->managerName_ = name;
    self->managerVersion_ = std::min(version, protocol->maxVersion);
    self->manager_ = static_cast<wl_proxy*>(
        wl_registry_bind(registry, name, protocol->manager, self->managerVersion_));
}

void WaylandClipboardSource::onGlobalRemove(void*, wl_registry*, std::uint32_t) {}

void WaylandClipboardSource::onDataOffer(void* data, wl_proxy*, wl_proxy* offer) {
    auto* self = static_cast<WaylandClipboardSource*>(data);
    static const OfferListener offerListener{&WaylandClipboardSource::onOffer};
    listen(offer, offerListener, self);
    self->announced_.insert(offer, {});
}

void WaylandClipboardSource::onOffer(void* data, wl_proxy* offer, const char* mimeType) {
    auto* self = static_cast<WaylandClipboardSource*>(data);
    const auto it = self->announced_.find(offer);
    if (it != self->announced_.end() && it->size() < kMaxTypes) {
        it->append(QString::fromUtf8(mimeType));
    }
}

void WaylandClipboardSource::onSelection(void* data, wl_proxy*, wl_proxy* offer) {
    auto* self = static_cast<WaylandClipboardSource*>(data);
    if (self->current_.proxy != nullptr && self->current_.proxy != offer) {
        self->destroyOffer(self->current_.proxy);
    }
    self->current_ = Offer{};
    if (offer == nullptr) {
        return;  // emptied: not a change
    }
    self->current_.proxy = offer;
    self->current_.mimeTypes = self->announced_.take(offer);
    if (!self->current_.mimeTypes.contains(kOwnMarker)) {
        ++self->selectionChanges_;
        if (self->ready_) {
            self->changePending_ = true;
        }
    }
}

void WaylandClipboardSource::onPrimarySelection(void* data, wl_proxy*, wl_proxy* offer) {
    // The primary selection is not the clipboard; its offers are dropped.
    auto* self = static_cast<WaylandClipboardSource*>(data);
    if (offer != nullptr && offer != self->current_.proxy) {
        self->announced_.remove(offer);
        destroyRequest(offer, kOfferDestroy);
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
    if (source == self->ownSource_) {
        self->destroyOwnSource();
    } else {
        destroyRequest(source, kSourceDestroy);
    }
}

void WaylandClipboardSource::destroyOffer(wl_proxy* offer) {
    destroyRequest(offer, kOfferDestroy);
}

void WaylandClipboardSource::destroyOwnSource() {
    if (ownSource_ != nullptr) {
        destroyRequest(ownSource_, kSourceDestroy);
        ownSource_ = nullptr;
    }
    own_ = Content{};
}

void WaylandClipboardSource::markBroken() {
    if (!broken_) {
        broken_ = true;
        std::fprintf(stderr,
                     "stashbin: the Wayland connection broke; copies are no longer recorded\n");
    }
}

void WaylandClipboardSource::interrupt() {
    interrupted_ = true;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wakeFd_.get(), &one, sizeof one);
}

void WaylandClipboardSource::publish(Content content) {
    ++selectionChanges_;
    {
        const std::lock_guard lock(publishMutex_);
        published_ = std::move(content);
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wakeFd_.get(), &one, sizeof one);
}

void WaylandClipboardSource::applyPublished() {
    std::optional<Content> content;
    {
        const std::lock_guard lock(publishMutex_);
        content.swap(published_);
    }
    if (!content || broken_) {
        return;
    }
    wl_proxy* previous = ownSource_;
    ownSource_ = nullptr;
    own_ = Content{};
    if (content->mimeTypes.isEmpty()) {
        wl_proxy_marshal_flags(device_, kDeviceSetSelection, nullptr, wl_proxy_get_version(device_),
                               0, nullptr);
    } else {
        static const SourceListener sourceListener{&WaylandClipboardSource::onSend,
                                                   &WaylandClipboardSource::onCancelled};
        wl_proxy* source =
            wl_proxy_marshal_flags(manager_, kManagerCreateDataSource, protocol_->source,
                                   wl_proxy_get_version(manager_), 0, nullptr);
        listen(source, sourceListener, this);
        for (const QString& type : content->mimeTypes) {
            wl_proxy_marshal_flags(source, kSourceOffer, nullptr, wl_proxy_get_version(source), 0,
                                   type.toUtf8().constData());
        }
        wl_proxy_marshal_flags(source, kSourceOffer, nullptr, wl_proxy_get_version(source), 0,
                               kOwnMarker.toUtf8().constData());
        wl_proxy_marshal_flags(device_, kDeviceSetSelection, nullptr, wl_proxy_get_version(device_),
                               0, source);
        ownSource_ = source;
        own_ = std::move(*content);
    }
    if (previous != nullptr) {
        destroyRequest(previous, kSourceDestroy);
    }
    wl_display_flush(display_);
}

void WaylandClipboardSource::serve(wl_proxy* source, const char* mimeType, int rawFd) {
    UniqueFd fd(rawFd);
    const QString type = QString::fromUtf8(mimeType);
    if (source != ownSource_ || !(own_.mimeTypes.contains(type) || type == kOwnMarker)) {
        return;  // the paster reads an empty answer
    }
    // Non-blocking: a paster that stops reading ends its delivery at a
    // deadline; one that goes away ends it at once (EPIPE, see
    // writeWithoutSigpipe).
    const int flags = fcntl(fd.get(), F_GETFL);
    if (flags < 0 || fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK) < 0) {
        return;
    }
    const auto now = Clock::now();
    deliveries_.push_back(Delivery{std::move(fd), type == kOwnMarker ? QByteArray() : own_.bytes, 0,
                                   now + limits_.readTimeout, now + limits_.stepTimeout});
}

WaylandClipboardSource::Round WaylandClipboardSource::pollOnce(Clock::time_point deadline,
                                                               int readFd, bool* readable) {
    if (readable != nullptr) {
        *readable = false;
    }
    if (interrupted_) {
        return Round::Interrupted;
    }
    bool prepared = false;
    if (!broken_) {
        while (wl_display_prepare_read(display_) != 0) {
            if (wl_display_dispatch_pending(display_) < 0) {
                markBroken();
                break;
            }
        }
        if (!broken_) {
            prepared = true;
            if (wl_display_flush(display_) < 0 && errno != EAGAIN) {
                wl_display_cancel_read(display_);
                prepared = false;
                markBroken();
            }
        }
    }

    // The wake-up, the connection, the pipe being read, then one entry per
    // delivery, in the order of deliveries_.
    std::vector<pollfd> fds;
    fds.push_back({wakeFd_.get(), POLLIN, 0});
    fds.push_back({prepared ? wl_display_get_fd(display_) : -1, POLLIN, 0});
    fds.push_back({readFd, POLLIN, 0});
    Clock::time_point wakeAt = deadline;
    for (const Delivery& delivery : deliveries_) {
        fds.push_back({delivery.fd.get(), POLLOUT, 0});
        wakeAt = std::min({wakeAt, delivery.step, delivery.overall});
    }
    const int n = ::poll(fds.data(), fds.size(), pollTimeoutMs(wakeAt - Clock::now()));
    if (n < 0 && errno != EINTR) {
        if (prepared) {
            wl_display_cancel_read(display_);
        }
        markBroken();
        return Round::Broken;
    }
    if (prepared) {
        if (n > 0 && (fds[1].revents & (POLLIN | POLLERR | POLLHUP)) != 0) {
            if (wl_display_read_events(display_) < 0) {
                markBroken();
            }
        } else {
            wl_display_cancel_read(display_);
        }
        if (!broken_ && wl_display_dispatch_pending(display_) < 0) {
            markBroken();
        }
    }
    if (n > 0 && (fds[0].revents & POLLIN) != 0) {
        std::uint64_t count = 0;
        [[maybe_unused]] const ssize_t r = ::read(wakeFd_.get(), &count, sizeof count);
    }
    if (interrupted_) {
        return Round::Interrupted;
    }
    applyPublished();
    std::vector<short> revents;
    revents.reserve(fds.size());
    for (const pollfd& p : fds) {
        revents.push_back(n > 0 ? p.revents : 0);
    }
    advanceDeliveries(revents, 3);
    if (readable != nullptr && readFd >= 0) {
        *readable = (revents[2] & (POLLIN | POLLERR | POLLHUP)) != 0;
    }
    if (broken_) {
        return Round::Broken;
    }
    return n == 0 && Clock::now() >= deadline ? Round::TimedOut : Round::Progress;
}

void WaylandClipboardSource::advanceDeliveries(const std::vector<short>& revents,
                                               std::size_t first) {
    // Deliveries added during this round (serve() from the dispatch) have no
    // entry in revents yet; they are left for the next round.
    const std::size_t polled = std::min(deliveries_.size(), revents.size() - first);
    const auto now = Clock::now();
    std::vector<Delivery> kept;
    kept.reserve(deliveries_.size());
    for (std::size_t i = 0; i < deliveries_.size(); ++i) {
        Delivery& d = deliveries_[i];
        bool done = false;
        if (i < polled && (revents[first + i] & (POLLOUT | POLLERR | POLLHUP)) != 0) {
            while (d.written < d.bytes.size()) {
                const std::size_t chunk =
                    static_cast<std::size_t>(std::min(d.bytes.size() - d.written, kChunkBytes));
                const ssize_t w =
                    writeWithoutSigpipe(d.fd.get(), d.bytes.constData() + d.written, chunk);
                if (w > 0) {
                    d.written += w;
                    d.step = now + limits_.stepTimeout;
                    continue;
                }
                if (w < 0 && errno == EINTR) {
                    continue;
                }
                done = !(w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
                break;
            }
        }
        done = done || d.written >= d.bytes.size() || now >= d.step || now >= d.overall;
        if (!done) {
            kept.push_back(std::move(d));
        }
    }
    deliveries_ = std::move(kept);
}

ClipboardSource::Wake WaylandClipboardSource::waitForChange(Clock::time_point deadline) {
    for (;;) {
        if (interrupted_) {
            return Wake::Interrupted;
        }
        if (changePending_) {
            changePending_ = false;
            return Wake::Changed;
        }
        if (Clock::now() >= deadline) {
            return Wake::Deadline;
        }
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
    if (current_.proxy == nullptr || !current_.mimeTypes.contains(target)) {
        return {Status::Refused, {}};
    }
    int ends[2];
    if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) < 0) {
        return {Status::Failed, {}};
    }
    UniqueFd readEnd(ends[0]);
    {
        UniqueFd writeEnd(ends[1]);
        wl_proxy* offer = current_.proxy;
        wl_proxy_marshal_flags(offer, kOfferReceive, nullptr, wl_proxy_get_version(offer), 0,
                               target.toUtf8().constData(), writeEnd.get());
        if (wl_display_flush(display_) < 0 && errno != EAGAIN) {
            markBroken();
            return {Status::Failed, {}};
        }
    }  // our copy of the write end is closed: the owner's end alone is open

    const auto start = Clock::now();
    const auto overall = start + limits_.readTimeout;
    auto step = start + limits_.answerTimeout;
    QByteArray bytes;
    for (;;) {
        const auto now = Clock::now();
        if (now >= std::min(step, overall)) {
            return {Status::TimedOut, {}};
        }
        bool readable = false;
        switch (pollOnce(std::min(step, overall), readEnd.get(), &readable)) {
            case Round::Interrupted:
                return {Status::Interrupted, {}};
            case Round::Broken:
                return {Status::Failed, {}};
            case Round::TimedOut:
            case Round::Progress:
                break;
        }
        if (!readable) {
            continue;
        }
        for (;;) {
            const qsizetype room = limits_.maxBytes - bytes.size();
            const qsizetype want = std::min(kChunkBytes, room + 1);
            const qsizetype old = bytes.size();
            bytes.resize(old + want);
            const ssize_t got =
                ::read(readEnd.get(), bytes.data() + old, static_cast<std::size_t>(want));
            bytes.resize(old + std::max<ssize_t>(got, 0));
            if (got > 0) {
                if (bytes.size() > limits_.maxBytes) {
                    return {Status::TooLarge, {}};
                }
                step = Clock::now() + limits_.stepTimeout;
                continue;
            }
            if (got == 0) {
                return {Status::Ok, bytes};
            }
            if (errno == EINTR) {
                continue;
            }
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                break;
            }
            return {Status::Failed, {}};
        }
    }
}

namespace {

const DataControlProtocol kProtocols[] = {
    {"ext_data_control_manager_v1", &ext_data_control_manager_v1_interface,
     &ext_data_control_device_v1_interface, &ext_data_control_source_v1_interface, 1},
    {"zwlr_data_control_manager_v1", &zwlr_data_control_manager_v1_interface,
     &zwlr_data_control_device_v1_interface, &zwlr_data_control_source_v1_interface, 2},
};

const DataControlProtocol* protocolFor(const char* interface) {
    for (const auto& protocol : kProtocols) {
        if (std::strcmp(interface, protocol.managerName) == 0) {
            return &protocol;
        }
    }
    return nullptr;
}

}  // namespace

}  // namespace stashbin
