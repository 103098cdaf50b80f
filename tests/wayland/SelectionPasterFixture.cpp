// A Wayland program that pastes the clipboard and never reads what it gets,
// for the tests of serving our own content. It asks through data-control
// (as a clipboard tool does, without a window).
//
//   wayland_selection_paster TIMES TYPE
//
// Asks the selection's owner TIMES times for TYPE, each into a pipe of its
// own whose read end it keeps and never reads. Once every pipe has either
// data waiting (the owner is writing: "accepted") or was closed without any
// (the owner refused: "refused"), prints "accepted A refused R" and holds
// the pipes until it is killed. Prints "no selection" and quits when the
// clipboard is empty, "undecided" when the owner has done neither within
// 10 s.

#include "ext-data-control-v1-client-protocol.h"
#include "wlr-data-control-unstable-v1-client-protocol.h"

#include <wayland-client.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

struct Paster {
    wl_seat* seat = nullptr;
    ext_data_control_manager_v1* ext = nullptr;
    zwlr_data_control_manager_v1* wlr = nullptr;
    void* selection = nullptr;  // the current offer, of either protocol
};

void global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
            std::uint32_t) {
    auto* paster = static_cast<Paster*>(data);
    if (std::strcmp(interface, wl_seat_interface.name) == 0 && paster->seat == nullptr) {
        paster->seat =
            static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    } else if (std::strcmp(interface, ext_data_control_manager_v1_interface.name) == 0) {
        paster->ext = static_cast<ext_data_control_manager_v1*>(
            wl_registry_bind(registry, name, &ext_data_control_manager_v1_interface, 1));
    } else if (std::strcmp(interface, zwlr_data_control_manager_v1_interface.name) == 0) {
        paster->wlr = static_cast<zwlr_data_control_manager_v1*>(
            wl_registry_bind(registry, name, &zwlr_data_control_manager_v1_interface, 1));
    }
}

void globalRemove(void*, wl_registry*, std::uint32_t) {}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: wayland_selection_paster TIMES TYPE\n");
        return 2;
    }
    const int times = std::atoi(argv[1]);
    const char* type = argv[2];
    Paster paster;
    wl_display* display = wl_display_connect(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "selection paster: no Wayland display\n");
        return 1;
    }
    static const wl_registry_listener registryListener{global, globalRemove};
    wl_registry_add_listener(wl_display_get_registry(display), &registryListener, &paster);
    wl_display_roundtrip(display);
    if (paster.seat == nullptr || (paster.ext == nullptr && paster.wlr == nullptr)) {
        std::fprintf(stderr, "selection paster: no seat or no data-control\n");
        return 1;
    }
    // The device announces the present selection; its offers' types are
    // not needed.
    if (paster.ext != nullptr) {
        static const ext_data_control_device_v1_listener listener{
            [](void*, ext_data_control_device_v1*, ext_data_control_offer_v1*) {},
            [](void* data, ext_data_control_device_v1*, ext_data_control_offer_v1* offer) {
                static_cast<Paster*>(data)->selection = offer;
            },
            [](void*, ext_data_control_device_v1*) {},
            [](void*, ext_data_control_device_v1*, ext_data_control_offer_v1*) {}};
        auto* device = ext_data_control_manager_v1_get_data_device(paster.ext, paster.seat);
        ext_data_control_device_v1_add_listener(device, &listener, &paster);
    } else {
        static const zwlr_data_control_device_v1_listener listener{
            [](void*, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1*) {},
            [](void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
                static_cast<Paster*>(data)->selection = offer;
            },
            [](void*, zwlr_data_control_device_v1*) {},
            [](void*, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1*) {}};
        auto* device = zwlr_data_control_manager_v1_get_data_device(paster.wlr, paster.seat);
        zwlr_data_control_device_v1_add_listener(device, &listener, &paster);
    }
    wl_display_roundtrip(display);
    if (paster.selection == nullptr) {
        std::printf("no selection\n");
        return 1;
    }

    std::vector<int> readEnds;
    for (int i = 0; i < times; ++i) {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0) {
            std::perror("selection paster: pipe");
            return 1;
        }
        if (paster.ext != nullptr) {
            ext_data_control_offer_v1_receive(
                static_cast<ext_data_control_offer_v1*>(paster.selection), type, ends[1]);
        } else {
            zwlr_data_control_offer_v1_receive(
                static_cast<zwlr_data_control_offer_v1*>(paster.selection), type, ends[1]);
        }
        close(ends[1]);
        readEnds.push_back(ends[0]);
    }
    wl_display_roundtrip(display);

    // Each pipe: data waiting, or closed with none.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::vector<int> verdict(readEnds.size(), 0);  // 1 accepted, -1 refused
    for (;;) {
        int accepted = 0, refused = 0;
        for (std::size_t i = 0; i < readEnds.size(); ++i) {
            if (verdict[i] == 0) {
                pollfd fd{readEnds[i], POLLIN, 0};
                if (poll(&fd, 1, 0) > 0) {
                    int waiting = 0;
                    ioctl(readEnds[i], FIONREAD, &waiting);
                    verdict[i] = waiting > 0 ? 1 : -1;
                }
            }
            accepted += verdict[i] > 0;
            refused += verdict[i] < 0;
        }
        if (accepted + refused == times) {
            std::printf("accepted %d refused %d\n", accepted, refused);
            std::fflush(stdout);
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            std::printf("undecided\n");
            std::fflush(stdout);
            return 1;
        }
        usleep(10 * 1000);
    }
    for (;;) {
        pause();
    }
}
