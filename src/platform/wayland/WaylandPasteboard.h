#pragma once

#include "Pasteboard.h"

namespace stashbin {

class WaylandClipboardSource;

// The Wayland clipboard as the popup writes to it: each write is handed to
// the WaylandClipboardSource, which sets the selection from its own thread
// and serves the pastes there, so no call here waits on the compositor or on
// a program that pastes. X11 programs get the content through XWayland.
//
// Text is offered as text/plain;charset=utf-8, UTF8_STRING, TEXT, STRING and
// text/plain (all UTF-8); an image under its one MIME type; copied files as
// text/uri-list and x-special/gnome-copied-files, with their text as a text. The primary
// selection is set through data-control too, where the compositor has it
// there (ext_data_control_manager_v1, zwlr_data_control_manager_v1 from
// version 2: sway, KWin).
//
// Threads: any thread (the popup calls it on the GUI thread). `source` must
// outlive this object.
class WaylandPasteboard final : public Pasteboard {
public:
    explicit WaylandPasteboard(WaylandClipboardSource& source) : source_(source) {}

    void clear() override;
    // False, setting nothing, once the Wayland connection broke.
    bool writeText(const QString& text) override;
    bool writeImage(const QByteArray& encoded, const QString& mimeType) override;
    // The lists under their types, the text as writeText() offers it.
    bool writeFiles(const QByteArray& uriList, const QByteArray& gnomeCopiedFiles,
                    const QString& text) override;
    // False, setting nothing, where the compositor's data-control has no
    // primary selection (see WaylandClipboardSource::publishPrimary()), or
    // once the connection broke.
    bool writePrimaryText(const QString& text) override;
    std::uint64_t changeCount() const override;

private:
    WaylandClipboardSource& source_;
};

}  // namespace stashbin
