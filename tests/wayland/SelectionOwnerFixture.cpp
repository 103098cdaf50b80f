// A Wayland clipboard owner that can misbehave, for the reader's tests. It
// sets the selection through data-control (as a clipboard tool does, without
// a window) and serves it until another selection replaces it.
//
//   wayland_selection_owner [OPTION]... TYPE...
//
// Offers the TYPEs; a paste of any of them gets the data:
//   --data TEXT              the data (default: empty)
//   --size N                 N bytes of a letter pattern instead
//   --never-write            nothing at all: the pipe is kept open and never
//                            written, as a frozen program would
//   --chunk N                writes N bytes at a time...
//   --chunk-delay-ms D       ...D apart (the first at once)
//   --stall-after-chunks K   after K pieces the pipe is kept open, unwritten
//
// Prints "ready" once the compositor has the selection, and "asked TYPE" as
// each paste asks for its data. Quits when another selection replaces its
// own, closing the pipes it holds.

#include "ext-data-control-v1-client-protocol.h"
#include "wlr-data-control-unstable-v1-client-protocol.h"

#include <wayland-client.h>

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// One paste being written.
struct Paste {
    int fd = -1;
    std::size_t written = 0;
    int chunks = 0;
    Clock::time_point next;
    bool held = false;  // kept open, never written again
};

struct Owner {
    bool neverWrite = false;
    std::string data;
    std::size_t chunk = 0;  // 0: all at once
    int chunkDelayMs = 0;
    int stallAfterChunks = -1;
    std::vector<Paste> pastes;
    bool cancelled = false;
    wl_seat* seat = nullptr;
    ext_data_control_manager_v1* ext = nullptr;
    zwlr_data_control_manager_v1* wlr = nullptr;
};

void send(Owner* owner, const char* type, int fd) {
    std::printf("asked %s\n", type);
    std::fflush(stdout);
    owner->pastes.push_back({fd, 0, 0, Clock::now(), owner->neverWrite});
}

// Writes the next piece of each paste that is due; closes the finished ones.
void writeDue(Owner* owner) {
    const auto now = Clock::now();
    for (Paste& paste : owner->pastes) {
        if (paste.held || paste.fd < 0 || paste.next > now) {
            continue;
        }
        if (paste.chunks == owner->stallAfterChunks) {
            paste.held = true;
            continue;
        }
        const std::size_t left = owner->data.size() - paste.written;
        const std::size_t size = owner->chunk > 0 ? std::min(owner->chunk, left) : left;
        std::size_t done = 0;
        while (done < size) {
            const ssize_t n =
                write(paste.fd, owner->data.data() + paste.written + done, size - done);
            if (n <= 0) {
                break;
            }
            done += static_cast<std::size_t>(n);
        }
        paste.written += done;
        ++paste.chunks;
        paste.next = now + std::chrono::milliseconds(owner->chunkDelayMs);
        if (done < size || paste.written >= owner->data.size()) {
            close(paste.fd);
            paste.fd = -1;
        }
    }
    std::erase_if(owner->pastes, [](const Paste& p) { return p.fd < 0; });
}

int timeoutMs(const Owner& owner) {
    auto next = Clock::time_point::max();
    for (const Paste& paste : owner.pastes) {
        if (!paste.held) {
            next = std::min(next, paste.next);
        }
    }
    if (next == Clock::time_point::max()) {
        return -1;
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now()).count();
    return static_cast<int>(std::max<decltype(left)>(left, 0));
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
    // A reader that gives up closes its end: the write fails, no signal.
    signal(SIGPIPE, SIG_IGN);
    Owner owner;
    std::vector<std::string> types;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--never-write") {
            owner.neverWrite = true;
        } else if (arg == "--data" && hasValue) {
            owner.data = argv[++i];
        } else if (arg == "--size" && hasValue) {
            owner.data.resize(std::stoul(argv[++i]));
            for (std::size_t k = 0; k < owner.data.size(); ++k) {
                owner.data[k] = static_cast<char>('a' + k % 26);
            }
        } else if (arg == "--chunk" && hasValue) {
            owner.chunk = std::stoul(argv[++i]);
        } else if (arg == "--chunk-delay-ms" && hasValue) {
            owner.chunkDelayMs = std::stoi(argv[++i]);
        } else if (arg == "--stall-after-chunks" && hasValue) {
            owner.stallAfterChunks = std::stoi(argv[++i]);
        } else {
            types.push_back(arg);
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
            [](void* data, ext_data_control_source_v1*, const char* type, int32_t fd) {
                send(static_cast<Owner*>(data), type, fd);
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
            [](void* data, zwlr_data_control_source_v1*, const char* type, int32_t fd) {
                send(static_cast<Owner*>(data), type, fd);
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

    while (!owner.cancelled) {
        writeDue(&owner);
        while (wl_display_prepare_read(display) != 0) {
            wl_display_dispatch_pending(display);
        }
        wl_display_flush(display);
        pollfd fd{wl_display_get_fd(display), POLLIN, 0};
        if (poll(&fd, 1, timeoutMs(owner)) > 0) {
            if (wl_display_read_events(display) < 0) {
                break;
            }
        } else {
            wl_display_cancel_read(display);
        }
        if (wl_display_dispatch_pending(display) < 0) {
            break;
        }
    }
    for (const Paste& paste : owner.pastes) {
        close(paste.fd);
    }
    wl_display_disconnect(display);
    return 0;
}
