#pragma once

#include <QString>
#include <QStringView>

#include <string_view>

namespace stashbin {

// The keystroke that pastes the clipboard into a window, chosen by the
// window's class: on X11 the class part of WM_CLASS, for a native Wayland
// window its app_id (sway gives XWayland windows their X class as app_id).
//
// Ordinary programs paste with Ctrl+V. Terminal emulators keep Ctrl+V for the
// program running in them and paste the clipboard with Ctrl+Shift+V. xterm and
// urxvt have no clipboard-paste key by default: their Shift+Insert pastes the
// primary selection, so the entry must be put on PRIMARY as well
// (`fromPrimary`).
//
// Threads: stateless; any thread.
enum class PasteKey { CtrlV, CtrlShiftV, ShiftInsert };

struct PasteKeystroke {
    PasteKey key = PasteKey::CtrlV;
    bool fromPrimary = false;  // the key pastes PRIMARY: set it to the entry too

    friend bool operator==(const PasteKeystroke&, const PasteKeystroke&) = default;
};

// One terminal emulator: its window class or app_id, compared without regard
// to case, and its keystroke. Add a row for another terminal here. Checked
// against the real program (tests/paste/paste_keystroke.sh on X11,
// tests/wayland/paste_on_wayland.sh on sway): the rows marked so; the others
// follow the program's documented default key.
struct TerminalPasteRow {
    std::string_view windowClass;
    PasteKeystroke keystroke;
};

inline constexpr PasteKeystroke kCtrlShiftV{PasteKey::CtrlShiftV, false};
inline constexpr PasteKeystroke kShiftInsertPrimary{PasteKey::ShiftInsert, true};

inline constexpr TerminalPasteRow kTerminalPasteKeys[] = {
    // X11 classes (Alacritty, kitty, Terminator and xfce4-terminal keep
    // theirs as their Wayland app_id).
    {"XTerm", kShiftInsertPrimary},  // checked
    {"UXTerm", kShiftInsertPrimary},
    {"URxvt", kShiftInsertPrimary},   // checked
    {"Gnome-terminal", kCtrlShiftV},  // checked
    {"konsole", kCtrlShiftV},         // checked
    {"Xfce4-terminal", kCtrlShiftV},  // checked
    {"Tilix", kCtrlShiftV},           // checked
    {"Terminator", kCtrlShiftV},      // checked
    {"Alacritty", kCtrlShiftV},       // checked
    {"kitty", kCtrlShiftV},           // checked
    {"Lxterminal", kCtrlShiftV},
    {"Mate-terminal", kCtrlShiftV},
    {"org.wezfurlong.wezterm", kCtrlShiftV},  // also its Wayland app_id
    // Wayland app_ids
    {"foot", kCtrlShiftV},                   // checked
    {"footclient", kCtrlShiftV},             // foot's client windows
    {"gnome-terminal-server", kCtrlShiftV},  // checked: GNOME Terminal 3.46 under sway
    {"org.gnome.Terminal", kCtrlShiftV},     // checked: GNOME Terminal 3.56 under sway
    {"org.gnome.Console", kCtrlShiftV},
    {"org.gnome.Ptyxis", kCtrlShiftV},
    {"org.kde.konsole", kCtrlShiftV},
    {"com.gexperts.Tilix", kCtrlShiftV},
    {"com.mitchellh.ghostty", kCtrlShiftV},
};

// The row's keystroke for `windowClass`, else Ctrl+V.
inline PasteKeystroke pasteKeystrokeFor(QStringView windowClass) {
    for (const TerminalPasteRow& row : kTerminalPasteKeys) {
        const QString name = QString::fromLatin1(row.windowClass.data(),
                                                 static_cast<qsizetype>(row.windowClass.size()));
        if (windowClass.compare(name, Qt::CaseInsensitive) == 0) {
            return row.keystroke;
        }
    }
    return {};
}

// "Ctrl+V", "Ctrl+Shift+V", "Shift+Insert": for messages and tests.
inline QString pasteKeyName(PasteKey key) {
    switch (key) {
        case PasteKey::CtrlV:
            return QStringLiteral("Ctrl+V");
        case PasteKey::CtrlShiftV:
            return QStringLiteral("Ctrl+Shift+V");
        case PasteKey::ShiftInsert:
            return QStringLiteral("Shift+Insert");
    }
    return {};
}

}  // namespace stashbin
