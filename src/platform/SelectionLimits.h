#pragma once

#include <QtGlobal>

#include <chrono>

namespace stashbin {

// How long and how much one read of the clipboard may take, whatever the
// window system carries it with: no owner can stretch these.
struct SelectionLimits {
    // Without progress, once the owner has answered (each X11 INCR chunk or
    // server reply, each piece a Wayland owner writes into the pipe): the
    // owner then only copies data it already has, which takes milliseconds;
    // a frozen one is dropped soon.
    std::chrono::milliseconds stepTimeout{1000};
    // For the owner's first answer, which many owners only compute when
    // asked (a Qt program encodes its image as PNG then: about 1.2 s for a 4K
    // image on a busy 2-core machine).
    std::chrono::milliseconds answerTimeout{3000};
    // Whole read: a 128 MiB transfer from a busy owner fits in it (50 MB
    // from xclip takes about 1 s here).
    std::chrono::milliseconds readTimeout{10000};
    // Largest data kept; larger copies give TooLarge.
    qsizetype maxBytes = qsizetype{128} * 1024 * 1024;
};

}  // namespace stashbin
