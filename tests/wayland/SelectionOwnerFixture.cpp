// A Wayland clipboard owner that can misbehave, for the reader's tests. It
// sets the selection through data-control (as a clipboard tool does, without
// a window) and serves it until another selection replaces it.
//
//   wayland_selection_owner [--never-write] [--data TEXT] TYPE...
//
// Offers the TYPEs; a paste of any of them gets TEXT, or, with --never-write,
// nothing at all: the pipe is kept open and never written, as a frozen
// program would. Prints "ready" once the compositor has the selection.

#include "ext-data-control-v1-client-protocol.h"
#include "wlr-data-control-unstable-v1-client-protocol.h"

#include <wayland-client.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Owner {
    bool neverWrite = false;
    std::string data;
    std::vector<int> heldFds;
    bool cancelled = false;
    wl_seat* seat = nullptr;
    ext_data_control_manager_v1* ext = nullptr;
    zwlr_data_control_manager_v1* wlr = nullptr;
};

void send(Owner* owner, int fd) {
    if (owner->neverWrite) {
        owner->heldFds.push_back(fd);
        return;
    }
    std::size_t done = 0;
    while (done < owner->data.size()) {
        const ssize_t n = write(fd, owner->data.data() + done, owner->data.size() - done);
        if (n <= 0) {
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    close(fd);
}

void global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
            std::uint32_t) {
    auto* owner = static_cast<Owner*>(data);
    if (std::strcmp(interface, wl_seat_interface.name) == 0 && owner->seat == nullptr) {
        owner->seat =
            static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    } else if (std::strcmp(interface, ext_data_control_manager_v1_interface.name) == 0) {
        owner->ext = static_cast<ext_data_control_manager_v1*>(
            wl_registry_bind(registry, name, &ext_data_control_manager_v1_interface, 1));
    } else if (std::strcmp(interface, zwlr_data_control_manager_v1_interface.name) == 0) {
        owner->wlr = static_cast<zwlr_data_control_manager_v1*>(
            wl_registry_bind(registry, name, &zwlr_data_control_manager_v1_interface, 1));
    }
}

void globalRemove(void*, wl_registry*, std::uint32_t) {}

}  // namespace

int main(int argc, char** argv) {
    Owner owner;
    std::vector<std::string> types;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--never-write") == 0) {
            owner.neverWrite = true;
        } else if (std::strcmp(argv[i], "--data") == 0 && i + 1 < argc) {
            owner.data = argv[++i];
        } else {
            types.emplace_back(argv[i]);
        }
    }
    wl_display* display = wl_display_connect(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "selection owner: no Wayland display\n");
        return 1;
    }
    static const wl_registry_listener registryListener{global, globalRemove};
    wl_registry_add_listener(wl_display_get_registry(display), &registryListener, &owner);
    wl_display_roundtrip(display);
    if (owner.seat == nullptr || (owner.ext == nullptr && owner.wlr == nullptr)) {
        std::fprintf(stderr, "selection owner: no seat or no data-control\n");
        return 1;
    }

    if (owner.ext != nullptr) {
        static const ext_data_control_source_v1_listener listener{
            [](void* data, ext_data_control_source_v1*, const char*, int32_t fd) {
                send(static_cast<Owner*>(data), fd);
            },
            [](void* data, ext_data_control_source_v1*) {
                static_cast<Owner*>(data)->cancelled = true;
            }};
        auto* source = ext_data_control_manager_v1_create_data_source(owner.ext);
        ext_data_control_source_v1_add_listener(source, &listener, &owner);
        for (const auto& type : types) {
            ext_data_control_source_v1_offer(source, type.c_str());
        }
        auto* device = ext_data_control_manager_v1_get_data_device(owner.ext, owner.seat);
        ext_data_control_device_v1_set_selection(device, source);
    } else {
        static const zwlr_data_control_source_v1_listener listener{
            [](void* data, zwlr_data_control_source_v1*, const char*, int32_t fd) {
                send(static_cast<Owner*>(data), fd);
            },
            [](void* data, zwlr_data_control_source_v1*) {
                static_cast<Owner*>(data)->cancelled = true;
            }};
        auto* source = zwlr_data_control_manager_v1_create_data_source(owner.wlr);
        zwlr_data_control_source_v1_add_listener(source, &listener, &owner);
        for (const auto& type : types) {
            zwlr_data_control_source_v1_offer(source, type.c_str());
        }
        auto* device = zwlr_data_control_manager_v1_get_data_device(owner.wlr, owner.seat);
        zwlr_data_control_device_v1_set_selection(device, source);
    }
    wl_display_roundtrip(display);
    std::printf("ready\n");
    std::fflush(stdout);
    while (!owner.cancelled && wl_display_dispatch(display) >= 0) {
    }
    for (const int fd : owner.heldFds) {
        close(fd);
    }
    wl_display_disconnect(display);
    return 0;
}
