#pragma once

#include <QString>
#include <QStringView>

namespace stashbin {

// "Show clipboard history" as a custom keyboard shortcut in GNOME's own
// settings (GNOME 43–47, which offer no global shortcuts portal): an entry of
// org.gnome.settings-daemon.plugins.media-keys custom-keybindings, whose
// name, command and binding live at a path of the relocatable schema
// org.gnome.settings-daemon.plugins.media-keys.custom-keybinding. GNOME's
// settings daemon then runs the command wherever the keys are pressed, and
// the user sees and changes it in Settings → Keyboard → View and Customize
// Shortcuts → Custom Shortcuts.
//
// It is added once: a marker file in the data directory remembers that it
// was, so a shortcut the user removed or changed is left so. It is added only
// when no binding holds Super+Shift+V: none of the custom shortcuts, and no key
// of GNOME's own shortcut schemas (media keys, window manager, shell, mutter),
// accelerators compared whatever their modifiers' order, spelling
// (<Mod4>/<Super>, <Primary>/<Control>...) and the key's case. Nothing else
// in the settings is written.
//
// Threads: `ensure` blocks (it reads the settings database and waits until
// GNOME's settings service has stored the write, at most the session bus's
// call timeout): call it on a thread of ours, never the GUI thread. It keeps
// no state between calls; the rest are pure.
class GnomeCustomShortcut {
public:
    static constexpr const char* kName = "Show clipboard history";
    static constexpr const char* kBinding = "<Super><Shift>v";

    struct Outcome {
        enum class Kind {
            Added,        // just added; `path`, `binding` and `name` say what
            InPlace,      // a custom shortcut runs stashbin --toggle; `binding`, `name`: which
            Declined,     // added once before and since removed by the user: left so
            Taken,        // another binding holds the keys; `heldBy` names it
            Unavailable,  // no GNOME schemas or settings database here
            Failed,       // `reason` says why (the marker, or a write that did not hold)
        };
        Kind kind = Kind::Unavailable;
        QString name;
        QString binding;
        QString path;
        QString heldBy;
        QString reason;
    };

    // Adds the shortcut running `command`, or says why not. `markerPath` is
    // the file that remembers it was added (written before the settings, and
    // removed again when the write does not hold).
    static Outcome ensure(const QString& markerPath, const QString& command);

    // Whether a GTK accelerator ("<Super><Shift>v", "<Shift><Mod4>V") is
    // Super+Shift+V, with no other modifier.
    static bool isSuperShiftV(QStringView accelerator);

    // Whether a shortcut's command runs stashbin --toggle (any path to a
    // program named stashbin).
    static bool runsToggle(QStringView command);
};

}  // namespace stashbin
