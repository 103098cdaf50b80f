/*
 * Sends the requests of either data-control protocol through libwayland's generic proxy calls. The
 * registry's interface name selects a table entry, whose interfaces then type the manager, device
 * and source proxies; the opcodes are shared. Each new proxy takes its version from its parent, so
 * the version agreed in bindManager() decides later what a device can do. A source is created,
 * given its types and only then made a selection. Proxies are raw pointers that the caller ends
 * with the matching destroy call.
 */
#include "DataControlProtocol.h"

#include "ext-data-control-v1-client-protocol.h"
#include "wlr-data-control-unstable-v1-client-protocol.h"

#include <wayland-client.h>

#include <algorithm>
#include <cstring>

namespace stashbin {
namespace {

// Opcodes are positions in the protocol's request list. They are taken from the standard
// protocol's header and compared below with the wlroots one, so a single constant serves both.
constexpr std::uint32_t kManagerCreateDataSource = EXT_DATA_CONTROL_MANAGER_V1_CREATE_DATA_SOURCE;
constexpr std::uint32_t kManagerGetDataDevice = EXT_DATA_CONTROL_MANAGER_V1_GET_DATA_DEVICE;
constexpr std::uint32_t kManagerDestroy = EXT_DATA_CONTROL_MANAGER_V1_DESTROY;
constexpr std::uint32_t kDeviceSetSelection = EXT_DATA_CONTROL_DEVICE_V1_SET_SELECTION;
constexpr std::uint32_t kDeviceSetPrimarySelection =
    EXT_DATA_CONTROL_DEVICE_V1_SET_PRIMARY_SELECTION;
constexpr std::uint32_t kDeviceDestroy = EXT_DATA_CONTROL_DEVICE_V1_DESTROY;
constexpr std::uint32_t kSourceOffer = EXT_DATA_CONTROL_SOURCE_V1_OFFER;
constexpr std::uint32_t kSourceDestroy = EXT_DATA_CONTROL_SOURCE_V1_DESTROY;
constexpr std::uint32_t kOfferReceive = EXT_DATA_CONTROL_OFFER_V1_RECEIVE;
constexpr std::uint32_t kOfferDestroy = EXT_DATA_CONTROL_OFFER_V1_DESTROY;
// A mismatch would send a different request from the one meant, so it stops the build.
static_assert(kManagerCreateDataSource == ZWLR_DATA_CONTROL_MANAGER_V1_CREATE_DATA_SOURCE &&
              kManagerGetDataDevice == ZWLR_DATA_CONTROL_MANAGER_V1_GET_DATA_DEVICE &&
              kManagerDestroy == ZWLR_DATA_CONTROL_MANAGER_V1_DESTROY &&
              kDeviceSetSelection == ZWLR_DATA_CONTROL_DEVICE_V1_SET_SELECTION &&
              kDeviceSetPrimarySelection == ZWLR_DATA_CONTROL_DEVICE_V1_SET_PRIMARY_SELECTION &&
              kDeviceDestroy == ZWLR_DATA_CONTROL_DEVICE_V1_DESTROY &&
              kSourceOffer == ZWLR_DATA_CONTROL_SOURCE_V1_OFFER &&
              kSourceDestroy == ZWLR_DATA_CONTROL_SOURCE_V1_DESTROY &&
              kOfferReceive == ZWLR_DATA_CONTROL_OFFER_V1_RECEIVE &&
              kOfferDestroy == ZWLR_DATA_CONTROL_OFFER_V1_DESTROY);
// The listeners are cast to plain arrays of function pointers, so the compiler checks no types
// there. Equal sizes show that each struct has as many handlers as the generated ones; their order
// and signatures have to be kept in step by hand.
static_assert(
    sizeof(DataControlProtocol::DeviceListener) == sizeof(ext_data_control_device_v1_listener) &&
    sizeof(DataControlProtocol::SourceListener) == sizeof(ext_data_control_source_v1_listener) &&
    sizeof(DataControlProtocol::OfferListener) == sizeof(ext_data_control_offer_v1_listener) &&
    sizeof(DataControlProtocol::DeviceListener) == sizeof(zwlr_data_control_device_v1_listener) &&
    sizeof(DataControlProtocol::SourceListener) == sizeof(zwlr_data_control_source_v1_listener) &&
    sizeof(DataControlProtocol::OfferListener) == sizeof(zwlr_data_control_offer_v1_listener));

// Best first: the standard protocol, then the wlroots one it replaces.
const DataControlProtocol kProtocols[] = {
    {0, "ext_data_control_manager_v1", &ext_data_control_manager_v1_interface,
     &ext_data_control_device_v1_interface, &ext_data_control_source_v1_interface, 1,
     EXT_DATA_CONTROL_DEVICE_V1_SET_PRIMARY_SELECTION_SINCE_VERSION},
    {1, "zwlr_data_control_manager_v1", &zwlr_data_control_manager_v1_interface,
     &zwlr_data_control_device_v1_interface, &zwlr_data_control_source_v1_interface, 2,
     ZWLR_DATA_CONTROL_DEVICE_V1_SET_PRIMARY_SELECTION_SINCE_VERSION},
};

// The proxy keeps the address of the listener, not a copy, which is why it is taken by reference
// and must not be a temporary. The handlers receive `data` back as their first argument.
template <typename Listener>
void listen(wl_proxy* proxy, const Listener& listener, void* data) {
    // libwayland takes any listener as an array of function pointers.
    wl_proxy_add_listener(
        proxy, reinterpret_cast<void (**)(void)>(const_cast<Listener*>(&listener)), data);
}

// Sends the destructor request and frees the proxy in the same call, so the pointer must not be
// used afterwards.
void destroyRequest(wl_proxy* proxy, std::uint32_t opcode) {
    wl_proxy_marshal_flags(proxy, opcode, nullptr, wl_proxy_get_version(proxy),
                           WL_MARSHAL_FLAG_DESTROY);
}

}  // namespace

// Meant to be asked about each global the registry announces; null marks one that is neither
// protocol. The result points into the constant table, so it stays valid and is not freed.
const DataControlProtocol* DataControlProtocol::forInterface(const char* interface) {
    for (const auto& protocol : kProtocols) {
        if (std::strcmp(interface, protocol.managerName_) == 0) {
            return &protocol;
        }
    }
    return nullptr;
}

// Asking for more than the compositor announced is a protocol error, hence the minimum. A wlroots
// manager offered at version 3 is bound at 2, the most known here; one offered at 1 is bound at 1
// and its devices then have no primary selection.
wl_proxy* DataControlProtocol::bindManager(wl_registry* registry, std::uint32_t name,
                                           std::uint32_t offeredVersion) const {
    return static_cast<wl_proxy*>(
        wl_registry_bind(registry, name, manager_, std::min(offeredVersion, maxVersion_)));
}

wl_proxy* DataControlProtocol::getDevice(wl_proxy* manager, wl_proxy* seat,
                                         const DeviceListener& listener, void* data) const {
    // The null stands in the argument list for the new object's id, which libwayland fills in;
    // `device_` gives the new proxy its interface and so its events.
    wl_proxy* device = wl_proxy_marshal_flags(manager, kManagerGetDataDevice, device_,
                                              wl_proxy_get_version(manager), 0, nullptr, seat);
    // Added before control returns to the event loop, so the device's first events find their
    // handlers.
    listen(device, listener, data);
    return device;
}

// Follows the pattern of getDevice(), but the request has no argument besides the new id. The
// source belongs to the manager's client as a whole and is tied to a device only by setSelection()
// or setPrimarySelection().
wl_proxy* DataControlProtocol::createSource(wl_proxy* manager, const SourceListener& listener,
                                            void* data) const {
    wl_proxy* source = wl_proxy_marshal_flags(manager, kManagerCreateDataSource, source_,
                                              wl_proxy_get_version(manager), 0, nullptr);
    listen(source, listener, data);
    return source;
}

// Called once for each type, before the source is made a selection; adding a type later is a
// protocol error.
void DataControlProtocol::offer(wl_proxy* source, const char* mimeType) {
    wl_proxy_marshal_flags(source, kSourceOffer, nullptr, wl_proxy_get_version(source), 0,
                           mimeType);
}

// A source can be set only once: for the same content in the primary selection too, create a
// second source.
void DataControlProtocol::setSelection(wl_proxy* device, wl_proxy* source) {
    wl_proxy_marshal_flags(device, kDeviceSetSelection, nullptr, wl_proxy_get_version(device), 0,
                           source);
}

// Looks at the version the device really has, not the highest one known: with `primarySince_` 2, a
// device from a manager bound at 1 gives false.
bool DataControlProtocol::hasPrimarySelection(wl_proxy* device) const {
    return wl_proxy_get_version(device) >= primarySince_;
}

// On a device too old for this request the compositor would raise a protocol error, which ends the
// whole connection.
void DataControlProtocol::setPrimarySelection(wl_proxy* device, wl_proxy* source) {
    wl_proxy_marshal_flags(device, kDeviceSetPrimarySelection, nullptr,
                           wl_proxy_get_version(device), 0, source);
}

// The offer proxy is made by libwayland when dataOffer arrives, so unlike a device or source it
// has no listener yet. Add it inside that handler, because the offer's type events follow at once.
void DataControlProtocol::listenToOffer(wl_proxy* offer, const OfferListener& listener,
                                        void* data) {
    listen(offer, listener, data);
}

// Nothing reaches `fd` until the connection is flushed, so flush before waiting on the pipe's read
// end.
void DataControlProtocol::receive(wl_proxy* offer, const char* mimeType, int fd) {
    wl_proxy_marshal_flags(offer, kOfferReceive, nullptr, wl_proxy_get_version(offer), 0, mimeType,
                           fd);
}

void DataControlProtocol::destroyManager(wl_proxy* manager) {
    destroyRequest(manager, kManagerDestroy);
}

void DataControlProtocol::destroyDevice(wl_proxy* device) {
    destroyRequest(device, kDeviceDestroy);
}

void DataControlProtocol::destroySource(wl_proxy* source) {
    destroyRequest(source, kSourceDestroy);
}

void DataControlProtocol::destroyOffer(wl_proxy* offer) {
    destroyRequest(offer, kOfferDestroy);
}

}  // namespace stashbin
