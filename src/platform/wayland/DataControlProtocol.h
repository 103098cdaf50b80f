#pragma once

#include <cstdint>

struct wl_interface;
struct wl_proxy;
struct wl_registry;

namespace stashbin {

// The two data-control protocols, the standard ext_data_control_manager_v1
// and the wlroots zwlr_data_control_manager_v1 it replaces, spoken through one
// code path: both have the same requests and events in the same order, so
// the generic proxy calls with one table of opcodes (which the generated
// headers confirm for both) serve either. Every proxy is passed as wl_proxy,
// as libwayland calls the handlers with them.
//
// Threads: the calls only queue requests; they are made on the thread that
// runs the proxies' connection. The objects are constant tables.
class DataControlProtocol {
public:
    // The event handlers, laid out as the protocols' listeners (events in
    // opcode order). A listener must outlive the proxy it is added to.
    struct DeviceListener {
        void (*dataOffer)(void* data, wl_proxy* device, wl_proxy* offer);
        void (*selection)(void* data, wl_proxy* device, wl_proxy* offer);
        void (*finished)(void* data, wl_proxy* device);
        void (*primarySelection)(void* data, wl_proxy* device, wl_proxy* offer);
    };
    struct SourceListener {
        void (*send)(void* data, wl_proxy* source, const char* mimeType, std::int32_t fd);
        void (*cancelled)(void* data, wl_proxy* source);
    };
    struct OfferListener {
        void (*offer)(void* data, wl_proxy* offer, const char* mimeType);
    };

    // The protocol whose manager global is named `interface`, or null.
    static const DataControlProtocol* forInterface(const char* interface);

    // The manager's interface name, as the registry announces it.
    const char* managerName() const { return managerName_; }
    // Whether this protocol is to be used rather than `other` when the
    // compositor offers both (the standard one first).
    bool betterThan(const DataControlProtocol& other) const { return rank_ < other.rank_; }

    // Binds the manager global `name`, which the registry announced at
    // `offeredVersion`, at the highest version both sides know.
    wl_proxy* bindManager(wl_registry* registry, std::uint32_t name,
                          std::uint32_t offeredVersion) const;
    // The data device of `seat`, its events handed to `listener`.
    wl_proxy* getDevice(wl_proxy* manager, wl_proxy* seat, const DeviceListener& listener,
                        void* data) const;
    // A new data source without types, its events handed to `listener`.
    wl_proxy* createSource(wl_proxy* manager, const SourceListener& listener, void* data) const;

    static void offer(wl_proxy* source, const char* mimeType);
    // Makes `source` the selection; null clears it.
    static void setSelection(wl_proxy* device, wl_proxy* source);
    // Whether `device` can set the primary selection (the standard protocol
    // from its first version, the wlroots one from version 2).
    bool hasPrimarySelection(wl_proxy* device) const;
    // Makes `source` the primary selection; null clears it. Only where
    // hasPrimarySelection().
    static void setPrimarySelection(wl_proxy* device, wl_proxy* source);
    static void listenToOffer(wl_proxy* offer, const OfferListener& listener, void* data);
    // Asks the offer's owner to write its data for `mimeType` into `fd` (a
    // pipe's write end; libwayland sends a copy, the caller closes its own).
    static void receive(wl_proxy* offer, const char* mimeType, int fd);

    static void destroyManager(wl_proxy* manager);
    static void destroyDevice(wl_proxy* device);
    static void destroySource(wl_proxy* source);
    static void destroyOffer(wl_proxy* offer);

    constexpr DataControlProtocol(int rank, const char* managerName, const wl_interface* manager,
                                  const wl_interface* device, const wl_interface* source,
                                  std::uint32_t maxVersion, std::uint32_t primarySince)
        : rank_(rank),
          managerName_(managerName),
          manager_(manager),
          device_(device),
          source_(source),
          maxVersion_(maxVersion),
          primarySince_(primarySince) {}

private:
    int rank_;  // lower is better
    const char* managerName_;
    const wl_interface* manager_;
    const wl_interface* device_;
    const wl_interface* source_;
    std::uint32_t maxVersion_;
    std::uint32_t primarySince_;
};

}  // namespace stashbin
