#include "GnomeCustomShortcut.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

// `signals` names a member in GLib's headers and is a Qt keyword; this file
// uses no Qt signals.
#undef signals
#include <gio/gio.h>
#define G_SETTINGS_ENABLE_BACKEND
#include <gio/gsettingsbackend.h>

namespace stashbin {
namespace {

constexpr const char* kMediaKeys = "org.gnome.settings-daemon.plugins.media-keys";
constexpr const char* kCustomSchema =
    "org.gnome.settings-daemon.plugins.media-keys.custom-keybinding";
constexpr const char* kCustomList = "custom-keybindings";
constexpr const char* kCustomPrefix =
    "/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/";
// GNOME's own schemas whose keys are accelerators (or lists of them).
constexpr const char* kBuiltInSchemas[] = {
    kMediaKeys,
    "org.gnome.desktop.wm.keybindings",
    "org.gnome.shell.keybindings",
    "org.gnome.mutter.keybindings",
    "org.gnome.mutter.wayland.keybindings",
};

struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct SchemaUnref {
    void operator()(GSettingsSchema* schema) const { g_settings_schema_unref(schema); }
};
struct VariantUnref {
    void operator()(GVariant* value) const { g_variant_unref(value); }
};
struct StrvFree {
    void operator()(gchar** strings) const { g_strfreev(strings); }
};
using SettingsPtr = std::unique_ptr<GSettings, GObjectUnref>;
using SchemaPtr = std::unique_ptr<GSettingsSchema, SchemaUnref>;
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;
using StrvPtr = std::unique_ptr<gchar*, StrvFree>;

SchemaPtr lookupSchema(const char* id) {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (!source) {
        return nullptr;
    }
    return SchemaPtr(g_settings_schema_source_lookup(source, id, TRUE));
}

SettingsPtr settingsFor(GSettingsSchema* schema, const char* path = nullptr) {
    return SettingsPtr(g_settings_new_full(schema, nullptr, path));
}

QString stringOf(GSettings* settings, const char* key) {
    gchar* value = g_settings_get_string(settings, key);
    QString text = QString::fromUtf8(value);
    g_free(value);
    return text;
}

QStringList stringsOf(GSettings* settings, const char* key) {
    StrvPtr values(g_settings_get_strv(settings, key));
    QStringList list;
    for (gchar** value = values.get(); value && *value; ++value) {
        list.append(QString::fromUtf8(*value));
    }
    return list;
}

// GSettings aborts on a malformed path: only well-formed ones are opened.
bool isValidPath(const QString& path) {
    return path.startsWith(QLatin1Char('/')) && path.endsWith(QLatin1Char('/')) &&
           !path.contains(QLatin1String("//"));
}

// One custom shortcut as the settings hold it.
struct Custom {
    QString path;
    QString name;
    QString command;
    QString binding;
};

std::vector<Custom> customShortcuts(GSettingsSchema* schema, const QStringList& paths) {
    std::vector<Custom> shortcuts;
    for (const QString& path : paths) {
        if (!isValidPath(path)) {
            continue;
        }
        const QByteArray utf8 = path.toUtf8();
        SettingsPtr entry = settingsFor(schema, utf8.constData());
        shortcuts.push_back({path, stringOf(entry.get(), "name"), stringOf(entry.get(), "command"),
                             stringOf(entry.get(), "binding")});
    }
    return shortcuts;
}

// The first of GNOME's own bindings that holds Super+Shift+V, as
// "schema key", or nothing.
std::optional<QString> builtInHolder() {
    for (const char* id : kBuiltInSchemas) {
        SchemaPtr schema = lookupSchema(id);
        if (!schema) {
            continue;
        }
        SettingsPtr settings = settingsFor(schema.get());
        StrvPtr keys(g_settings_schema_list_keys(schema.get()));
        for (gchar** key = keys.get(); key && *key; ++key) {
            if (qstrcmp(*key, kCustomList) == 0) {
                continue;
            }
            VariantPtr value(g_settings_get_value(settings.get(), *key));
            QStringList accelerators;
            if (g_variant_is_of_type(value.get(), G_VARIANT_TYPE_STRING)) {
                accelerators.append(QString::fromUtf8(g_variant_get_string(value.get(), nullptr)));
            } else if (g_variant_is_of_type(value.get(), G_VARIANT_TYPE_STRING_ARRAY)) {
                accelerators = stringsOf(settings.get(), *key);
            }
            for (const QString& accelerator : accelerators) {
                if (GnomeCustomShortcut::isSuperShiftV(accelerator)) {
                    return QStringLiteral("%1 %2").arg(QLatin1String(id), QString::fromUtf8(*key));
                }
            }
        }
    }
    return std::nullopt;
}

// The first customN path that is neither listed nor holds values of its own
// (an entry removed from the list may keep them).
QString freePath(GSettingsSchema* schema, const QStringList& listed) {
    for (int n = 0;; ++n) {
        const QString path = QStringLiteral("%1custom%2/").arg(QLatin1String(kCustomPrefix)).arg(n);
        if (listed.contains(path)) {
            continue;
        }
        const QByteArray utf8 = path.toUtf8();
        SettingsPtr entry = settingsFor(schema, utf8.constData());
        bool used = false;
        for (const char* key : {"name", "command", "binding"}) {
            if (GVariant* own = g_settings_get_user_value(entry.get(), key)) {
                g_variant_unref(own);
                used = true;
            }
        }
        if (!used) {
            return path;
        }
    }
}

// Whether dconf's service, which stores what GSettings writes, is on the
// session bus or can be started there; nothing but a reply is waited for, and
// that at most the bus's call timeout.
bool dconfServiceReachable() {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) {
        return false;
    }
    const std::unique_ptr<GDBusConnection, GObjectUnref> owned(bus);
    constexpr const char* kService = "ca.desrt.dconf";
    auto ask = [bus](const char* method, GVariant* arguments) {
        return VariantPtr(g_dbus_connection_call_sync(
            bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method,
            arguments, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr));
    };
    if (VariantPtr owner = ask("NameHasOwner", g_variant_new("(s)", kService))) {
        gboolean has = FALSE;
        g_variant_get(owner.get(), "(b)", &has);
        if (has) {
            return true;
        }
    }
    VariantPtr activatable = ask("ListActivatableNames", nullptr);
    if (!activatable) {
        return false;
    }
    VariantPtr names(g_variant_get_child_value(activatable.get(), 0));
    gsize count = 0;
    const std::unique_ptr<const gchar*, decltype(&g_free)> list(
        g_variant_get_strv(names.get(), &count), &g_free);
    for (gsize i = 0; i < count; ++i) {
        if (qstrcmp(list.get()[i], kService) == 0) {
            return true;
        }
    }
    return false;
}

// A main context of its own for the calling thread while it lives.
class ThreadContext {
public:
    ThreadContext() : context_(g_main_context_new()) {
        g_main_context_push_thread_default(context_);
    }
    ~ThreadContext() {
        g_main_context_pop_thread_default(context_);
        g_main_context_unref(context_);
    }
    ThreadContext(const ThreadContext&) = delete;
    ThreadContext& operator=(const ThreadContext&) = delete;

private:
    GMainContext* context_;
};

bool writeMarker(const QString& markerPath, const QString& path, QString* error) {
    QDir().mkpath(QFileInfo(markerPath).absolutePath());
    QSaveFile file(markerPath);
    if (!file.open(QIODevice::WriteOnly) || file.write(path.toUtf8() + '\n') < 0 ||
        !file.commit()) {
        *error = QStringLiteral("cannot write %1: %2").arg(markerPath, file.errorString());
        return false;
    }
    QFile::setPermissions(markerPath, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return true;
}

}  // namespace

bool GnomeCustomShortcut::isSuperShiftV(QStringView accelerator) {
    bool super = false;
    bool shift = false;
    QStringView rest = accelerator.trimmed();
    while (rest.startsWith(QLatin1Char('<'))) {
        const qsizetype end = rest.indexOf(QLatin1Char('>'));
        if (end < 0) {
            return false;
        }
        const QString modifier = rest.mid(1, end - 1).toString().toLower();
        rest = rest.mid(end + 1);
        if (modifier == QLatin1String("super") || modifier == QLatin1String("mod4")) {
            super = true;
        } else if (modifier == QLatin1String("shift")) {
            shift = true;
        } else {
            return false;  // Control, Primary, Alt, Meta, Hyper...: another combination
        }
    }
    return super && shift && rest.compare(QLatin1String("v"), Qt::CaseInsensitive) == 0;
}

bool GnomeCustomShortcut::runsToggle(QStringView command) {
    const QStringList words = command.toString().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    return words.size() == 2 && QFileInfo(words[0]).fileName() == QLatin1String("stashbin") &&
           words[1] == QLatin1String("--toggle");
}

GnomeCustomShortcut::Outcome GnomeCustomShortcut::ensure(const QString& markerPath,
                                                         const QString& command) {
    // What the settings objects would announce goes to a context of this
    // call's own, never iterated, not to the GUI thread's.
    const ThreadContext context;
    Outcome outcome;
    SchemaPtr mediaKeys = lookupSchema(kMediaKeys);
    SchemaPtr customSchema = lookupSchema(kCustomSchema);
    if (!mediaKeys || !customSchema || !g_settings_schema_has_key(mediaKeys.get(), kCustomList)) {
        outcome.kind = Outcome::Kind::Unavailable;
        outcome.reason = QStringLiteral("GNOME's keyboard shortcut schemas are not installed");
        return outcome;
    }
    const std::unique_ptr<GSettingsBackend, GObjectUnref> backend(g_settings_backend_get_default());
    if (qstrcmp(G_OBJECT_TYPE_NAME(backend.get()), "GMemorySettingsBackend") == 0) {
        outcome.kind = Outcome::Kind::Unavailable;
        outcome.reason = QStringLiteral("no settings database (dconf) to write to");
        return outcome;
    }
    if (qstrcmp(G_OBJECT_TYPE_NAME(backend.get()), "DConfSettingsBackend") == 0 &&
        !dconfServiceReachable()) {
        outcome.kind = Outcome::Kind::Unavailable;
        outcome.reason = QStringLiteral("dconf's service is not on the session bus");
        return outcome;
    }
    SettingsPtr settings = settingsFor(mediaKeys.get());
    const QStringList listed = stringsOf(settings.get(), kCustomList);
    const std::vector<Custom> customs = customShortcuts(customSchema.get(), listed);

    QFile marker(markerPath);
    if (marker.exists()) {
        // Added before: whatever the user made of it since stays.
        QString added;
        if (marker.open(QIODevice::ReadOnly)) {
            added = QString::fromUtf8(marker.readAll()).trimmed();
        }
        for (const Custom& custom : customs) {
            if (custom.path == added || runsToggle(custom.command)) {
                outcome.kind = Outcome::Kind::InPlace;
                outcome.name = custom.name;
                outcome.binding = custom.binding;
                outcome.path = custom.path;
                return outcome;
            }
        }
        outcome.kind = Outcome::Kind::Declined;
        return outcome;
    }
    for (const Custom& custom : customs) {
        if (runsToggle(custom.command)) {  // the user's own
            outcome.kind = Outcome::Kind::InPlace;
            outcome.name = custom.name;
            outcome.binding = custom.binding;
            outcome.path = custom.path;
            return outcome;
        }
    }
    for (const Custom& custom : customs) {
        if (isSuperShiftV(custom.binding)) {
            outcome.kind = Outcome::Kind::Taken;
            outcome.heldBy = QStringLiteral("GNOME's custom shortcut \"%1\"").arg(custom.name);
            return outcome;
        }
    }
    if (const std::optional<QString> holder = builtInHolder()) {
        outcome.kind = Outcome::Kind::Taken;
        outcome.heldBy = QStringLiteral("GNOME's shortcut %1").arg(*holder);
        return outcome;
    }

    const QString path = freePath(customSchema.get(), listed);
    if (!writeMarker(markerPath, path, &outcome.reason)) {
        outcome.kind = Outcome::Kind::Failed;
        return outcome;
    }
    const QByteArray pathUtf8 = path.toUtf8();
    SettingsPtr entry = settingsFor(customSchema.get(), pathUtf8.constData());
    g_settings_set_string(entry.get(), "name", kName);
    g_settings_set_string(entry.get(), "command", command.toUtf8().constData());
    g_settings_set_string(entry.get(), "binding", kBinding);
    // Listed last, once its values are there: the settings daemon reads the
    // entry when the list names it.
    std::vector<QByteArray> utf8;
    for (const QString& each : listed) {
        utf8.push_back(each.toUtf8());
    }
    utf8.push_back(pathUtf8);
    std::vector<const gchar*> list;
    for (const QByteArray& each : utf8) {
        list.push_back(each.constData());
    }
    list.push_back(nullptr);
    g_settings_set_strv(settings.get(), kCustomList, list.data());
    // Waits until the settings service has answered; a write it refused is
    // then no longer seen.
    g_settings_sync();
    SettingsPtr check = settingsFor(mediaKeys.get());
    if (!stringsOf(check.get(), kCustomList).contains(path) ||
        stringOf(entry.get(), "binding") != QLatin1String(kBinding)) {
        QFile::remove(markerPath);
        outcome.kind = Outcome::Kind::Failed;
        outcome.reason = QStringLiteral("GNOME's settings service did not store it");
        return outcome;
    }
    outcome.kind = Outcome::Kind::Added;
    outcome.name = QString::fromUtf8(kName);
    outcome.binding = QString::fromUtf8(kBinding);
    outcome.path = path;
    return outcome;
}

}  // namespace stashbin
