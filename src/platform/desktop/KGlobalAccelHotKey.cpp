/*
 * Registers the shortcut through a chain of asynchronous D-Bus calls, each started by the handler
 * of the one before: grab(), afterRegister(), afterDefault(), afterActive(), afterComponent().
 * call() sends each step and turns an error into a NoDisplay outcome, which ends the chain.
 * registered_ marks the chain as completed and lost_ as broken; the later callbacks check them, so
 * a late reply or signal does nothing after a failure. Presses arrive as a D-Bus signal, followed
 * only once the component's path is known.
 */
#include "KGlobalAccelHotKey.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QKeySequence>

#include <array>

namespace {

// A key sequence as the service sends it: a structure of exactly four Qt key
// codes (modifiers included), unused ones zero.
struct WireKeySequence {
    std::array<int, 4> keys{};
};

// The element type is given to beginArray() because D-Bus writes an array's type ahead of its
// elements. One sequence has the signature (ai), a list of them a(ai).
QDBusArgument& operator<<(QDBusArgument& argument, const WireKeySequence& sequence) {
    argument.beginStructure();
    argument.beginArray(QMetaType::fromType<int>());
    for (const int key : sequence.keys) {
        argument << key;
    }
    argument.endArray();
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, WireKeySequence& sequence) {
    sequence = {};
    argument.beginStructure();
    argument.beginArray();
    // Reads to the end of the array even past four keys, so that endArray() finds nothing left
    // over. Two keys received leave the last two at zero; a fifth is read and dropped.
    for (std::size_t i = 0; !argument.atEnd(); ++i) {
        int key = 0;
        argument >> key;
        if (i < sequence.keys.size()) {
            sequence.keys[i] = key;
        }
    }
    argument.endArray();
    argument.endStructure();
    return argument;
}

}  // namespace

Q_DECLARE_METATYPE(WireKeySequence)

namespace stashbin {

namespace {

const QString kPath = QStringLiteral("/kglobalaccel");
const QString kInterface = QStringLiteral("org.kde.KGlobalAccel");
const QString kComponentInterface = QStringLiteral("org.kde.kglobalaccel.Component");

// What the service's setShortcutKeys flags mean.
constexpr uint kIsDefault = 1;   // sets the default keys, not the active ones
constexpr uint kSetPresent = 2;  // the action's owner is running

// Meta+Shift+V as a Qt key code.
constexpr int kPreferredKeys = int(Qt::META) | int(Qt::SHIFT) | int(Qt::Key_V);

// A list with one sequence, its first key set and the other three zero. The QVariant holds the
// registered list type, which is what lets QtDBus marshal it as a call argument.
QVariant preferredKeys() {
    WireKeySequence sequence;
    sequence.keys[0] = kPreferredKeys;
    return QVariant::fromValue(QList<WireKeySequence>{sequence});
}

}  // namespace

KGlobalAccelHotKey::KGlobalAccelHotKey(QDBusConnection bus, Settled onSettled)
    : bus_(std::move(bus)), onSettled_(std::move(onSettled)) {
    // QtDBus needs the element and the list registered before either is marshalled, so this comes
    // ahead of the first call that carries keys.
    qDBusRegisterMetaType<WireKeySequence>();
    qDBusRegisterMetaType<QList<WireKeySequence>>();
}

KGlobalAccelHotKey::~KGlobalAccelHotKey() {
    // The shortcut stays listed in System Settings, shown as belonging to a
    // program that is not running; a press no longer goes anywhere.
    if (registered_ && !lost_) {
        // Reached only when the chain completed and the service is still there; after a loss there
        // is nobody to tell.
        QDBusMessage message = QDBusMessage::createMethodCall(
            QString::fromLatin1(kService), kPath, kInterface, QStringLiteral("setInactive"));
        message << actionId();
        bus_.send(message);
    }
}

HotKeyGrab::Status KGlobalAccelHotKey::grab(std::function<void()> onPress) {
    onPress_ = std::move(onPress);
    // The inner braces make the four names one string-list argument, not four separate arguments.
    call(QStringLiteral("doRegister"), {actionId()}, &KGlobalAccelHotKey::afterRegister);
    return Status::Pending;
}

bool KGlobalAccelHotKey::isCombination(quint32, quint32) const {
    return false;
}

QStringList KGlobalAccelHotKey::actionId() const {
    // Component and action: the unique names, then the ones System Settings shows.
    return {QString::fromLatin1(kComponent), QString::fromLatin1(kAction),
            QStringLiteral("Stashbin"), tr("Show clipboard history")};
}

// Sends one step and runs `next` on its successful reply. `next` can therefore read the reply's
// arguments without checking for an error, but not assume that there are any.
void KGlobalAccelHotKey::call(const QString& method, const QVariantList& arguments,
                              void (KGlobalAccelHotKey::*next)(QDBusPendingCallWatcher&)) {
    QDBusMessage message =
        QDBusMessage::createMethodCall(QString::fromLatin1(kService), kPath, kInterface, method);
    message.setArguments(arguments);
    // Being a child of this object, the watcher goes with it, so no reply reaches a destroyed
    // object.
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(message), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, next](QDBusPendingCallWatcher* finished) {
                finished->deleteLater();
                // Tested before the error, so that a failure already reported is not reported
                // again.
                if (lost_) {
                    return;
                }
                if (finished->isError()) {
                    settle(Status::NoDisplay,
                           tr("KDE's global shortcut service did not take the shortcut: %1")
                               .arg(finished->error().message()));
                    return;
                }
                (this->*next)(*finished);
            });
}

void KGlobalAccelHotKey::afterRegister(QDBusPendingCallWatcher&) {
    // The service leaving the bus from now on loses the registration.
    serviceWatcher_ = new QDBusServiceWatcher(QString::fromLatin1(kService), bus_,
                                              QDBusServiceWatcher::WatchForUnregistration, this);
    // Connected before the remaining calls are sent, so a departure after the last reply is not
    // missed.
    connect(serviceWatcher_, &QDBusServiceWatcher::serviceUnregistered, this,
            &KGlobalAccelHotKey::onServiceGone);
    call(QStringLiteral("setShortcutKeys"), {actionId(), preferredKeys(), kIsDefault},
         &KGlobalAccelHotKey::afterDefault);
}

void KGlobalAccelHotKey::afterDefault(QDBusPendingCallWatcher&) {
    // Without NoAutoloading: keys the user chose in System Settings win over
    // these, and the answer is the keys in force.
    call(QStringLiteral("setShortcutKeys"), {actionId(), preferredKeys(), kSetPresent},
         &KGlobalAccelHotKey::afterActive);
}

// Turns the keys in the reply into text for the user. A sequence of four zeros is empty and
// skipped, so activeKeys_ stays empty when the service gave no keys; Meta+Shift+V alone gives
// "Meta+Shift+V", and several sequences are joined with commas.
void KGlobalAccelHotKey::afterActive(QDBusPendingCallWatcher& reply) {
    QStringList keys;
    const QList<QVariant> arguments = reply.reply().arguments();
    if (!arguments.isEmpty()) {
        const auto sequences = qdbus_cast<QList<WireKeySequence>>(arguments.first());
        for (const WireKeySequence& sequence : sequences) {
            const QKeySequence keySequence(sequence.keys[0], sequence.keys[1], sequence.keys[2],
                                           sequence.keys[3]);
            if (!keySequence.isEmpty()) {
                keys << keySequence.toString(QKeySequence::PortableText);
            }
        }
    }
    activeKeys_ = keys.join(QStringLiteral(", "));
    call(QStringLiteral("getComponent"), {QString::fromLatin1(kComponent)},
         &KGlobalAccelHotKey::afterComponent);
}

void KGlobalAccelHotKey::afterComponent(QDBusPendingCallWatcher& reply) {
    const QList<QVariant> arguments = reply.reply().arguments();
    componentPath_ =
        arguments.isEmpty() ? QString() : arguments.first().value<QDBusObjectPath>().path();
    // Without a path or a signal connection presses could never arrive, so this counts as a
    // failure even though the service accepted the keys.
    if (componentPath_.isEmpty() ||
        !bus_.connect(QString::fromLatin1(kService), componentPath_, kComponentInterface,
                      QStringLiteral("globalShortcutPressed"), this,
                      SLOT(onShortcutPressed(QString, QString, qlonglong)))) {
        settle(Status::NoDisplay,
               tr("KDE's global shortcut service named no component to follow for Stashbin"));
        return;
    }
    // Set before settle(), and also when no keys were given: the action is registered either way,
    // so the destructor must mark it inactive and onServiceGone() must report a loss.
    registered_ = true;
    if (activeKeys_.isEmpty()) {
        settle(Status::HeldElsewhere,
               tr("Meta+Shift+V belongs to another global shortcut; give \"Show clipboard "
                  "history\" its keys in System Settings → Shortcuts → Stashbin"));
    } else {
        settle(Status::Grabbed, activeKeys_);
    }
}

void KGlobalAccelHotKey::onShortcutPressed(const QString& component, const QString& action,
                                           qlonglong) {
    // The signal covers the whole component, so the action's name is compared too.
    if (!lost_ && component == QLatin1String(kComponent) && action == QLatin1String(kAction) &&
        onPress_) {
        onPress_();
    }
}

void KGlobalAccelHotKey::onServiceGone() {
    // While the chain is still running, the pending call's error reports the loss instead;
    // reporting here as well would do it twice.
    if (registered_ && !lost_) {
        settle(Status::NoDisplay, tr("KDE's global shortcut service left the session"));
    }
}

void KGlobalAccelHotKey::settle(Status outcome, const QString& detail) {
    if (outcome == Status::NoDisplay) {
        // Set before onSettled_ runs, so whatever the callback sets off already sees the grab as
        // lost. Other outcomes leave the signal connected.
        lost_ = true;
        if (!componentPath_.isEmpty()) {
            bus_.disconnect(QString::fromLatin1(kService), componentPath_, kComponentInterface,
                            QStringLiteral("globalShortcutPressed"), this,
                            SLOT(onShortcutPressed(QString, QString, qlonglong)));
        }
    }
    if (onSettled_) {
        onSettled_(outcome, detail);
    }
}

}  // namespace stashbin
