#include "PasteKeymap.h"

#include "XkbKeymap.h"

#include <QFile>

#include <xkbcommon/xkbcommon-keysyms.h>

#include <fcntl.h>
#include <sys/mman.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace stashbin {

std::unique_ptr<PasteKeymap> PasteKeymap::create(QString* error) {
    const XkbContextPtr context(xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES));
    if (!context) {
        *error = QStringLiteral("libxkbcommon could not be set up");
        return nullptr;
    }
    // Named in full: the environment's XKB_DEFAULT_* settings do not apply.
    const xkb_rule_names names{"evdev", "pc105", "us", "", ""};
    const XkbKeymapPtr keymap(
        xkb_keymap_new_from_names(context.get(), &names, XKB_KEYMAP_COMPILE_NO_FLAGS));
    if (!keymap) {
        *error = QStringLiteral(
            "libxkbcommon could not compile a US keyboard map "
            "(is xkb-data installed?)");
        return nullptr;
    }
    std::unique_ptr<PasteKeymap> result(new PasteKeymap);
    const std::optional<std::uint32_t> control = evdevCodeOf(keymap.get(), XKB_KEY_Control_L);
    const std::optional<std::uint32_t> shift = evdevCodeOf(keymap.get(), XKB_KEY_Shift_L);
    const std::optional<std::uint32_t> v = evdevCodeOf(keymap.get(), XKB_KEY_v);
    const std::optional<std::uint32_t> insert = evdevCodeOf(keymap.get(), XKB_KEY_Insert);
    const xkb_mod_index_t controlIndex = xkb_keymap_mod_get_index(keymap.get(), XKB_MOD_NAME_CTRL);
    const xkb_mod_index_t shiftIndex = xkb_keymap_mod_get_index(keymap.get(), XKB_MOD_NAME_SHIFT);
    if (!control || !shift || !v || !insert || controlIndex == XKB_MOD_INVALID ||
        shiftIndex == XKB_MOD_INVALID || controlIndex >= 32 || shiftIndex >= 32) {
        *error = QStringLiteral("the US keyboard map lacks a key to paste with");
        return nullptr;
    }
    result->control_ = *control;
    result->shift_ = *shift;
    result->v_ = *v;
    result->insert_ = *insert;
    result->controlMask_ = 1u << controlIndex;
    result->shiftMask_ = 1u << shiftIndex;

    const std::unique_ptr<char, decltype(&std::free)> text(
        xkb_keymap_get_as_string(keymap.get(), XKB_KEYMAP_FORMAT_TEXT_V1), &std::free);
    if (!text) {
        *error = QStringLiteral("libxkbcommon could not write the keyboard map");
        return nullptr;
    }
    const std::size_t size = std::strlen(text.get()) + 1;
    result->fd_.reset(memfd_create("stashbin-keymap", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (!result->fd_) {
        *error =
            QStringLiteral("memfd_create: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return nullptr;
    }
    QFile file;
    if (!file.open(result->fd_.get(), QIODevice::WriteOnly, QFileDevice::DontCloseHandle) ||
        file.write(text.get(), static_cast<qint64>(size)) != static_cast<qint64>(size) ||
        !file.flush()) {
        *error =
            QStringLiteral("the keyboard map could not be written: %1").arg(file.errorString());
        return nullptr;
    }
    // The compositor maps the file: it must never shrink or change under it.
    fcntl(result->fd_.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
    result->size_ = static_cast<std::uint32_t>(size);
    return result;
}

// Modifiers come first and the pasting key last, each with the mask in force once it is down. For
// CtrlShiftV with masks 4 and 1 that is 4, 5, 5.
std::vector<PasteKeymap::Key> PasteKeymap::keysOf(PasteKey key) const {
    switch (key) {
        case PasteKey::CtrlV:
            return {{control_, controlMask_}, {v_, controlMask_}};
        case PasteKey::CtrlShiftV:
            return {{control_, controlMask_},
                    {shift_, controlMask_ | shiftMask_},
                    {v_, controlMask_ | shiftMask_}};
        case PasteKey::ShiftInsert:
            return {{shift_, shiftMask_}, {insert_, shiftMask_}};
    }
    // A value that no case names gives no keys.
    return {};
}

}  // namespace stashbin
