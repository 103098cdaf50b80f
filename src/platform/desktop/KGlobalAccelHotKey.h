#pragma once

#include "HotKeyGrab.h"

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

class QDBusPendingCallWatcher;
class QDBusServiceWatcher;

namespace stashbin {

// "Show clipboard history" registered with KDE's global shortcut service
// (org.kde.kglobalaccel on the session bus: hosted by KWin, or kglobalaccel5
// started on demand), so that the user sees and changes it in System Settings
// → Shortcuts, under Stashbin.
//
// `grab` sends the registration and returns Pending at once; every call is
// asynchronous. In order: the action is registered (component "stashbin",
// action "show-history"), Meta+Shift+V is set as its default and then as its
// active shortcut (a shortcut the user changed in System Settings is kept:
// the service answers with the stored one), and the component's
// globalShortcutPressed signal is followed. The outcome goes to `onSettled`:
// Grabbed with the active keys as text, HeldElsewhere when the service gave
// the action no keys (another shortcut holds Meta+Shift+V), NoDisplay with
// the reason when a call failed (no service, an error reply, no answer within
// the bus's call timeout). A service that leaves the bus after that reports
// NoDisplay once more. Each press of the shortcut calls `onPress` once.
//
// isCombination is always false: presses that reach a window of ours while
// the popup holds the keyboard are the X11 grab's to recognise, which the
// caller keeps for that.
//
// Destroying it marks the action inactive with the service (sent, not
// waited for), drops the pending calls and calls nothing afterwards.
//
// Threads: main thread only; needs a running event loop for the answers.
class KGlobalAccelHotKey final : public QObject, public HotKeyGrab {
    Q_OBJECT

public:
    static constexpr const char* kService = "org.kde.kglobalaccel";
    static constexpr const char* kComponent = "stashbin";
    static constexpr const char* kAction = "show-history";

    KGlobalAccelHotKey(QDBusConnection bus, Settled onSettled);
    ~KGlobalAccelHotKey() override;

    KGlobalAccelHotKey(const KGlobalAccelHotKey&) = delete;
    KGlobalAccelHotKey& operator=(const KGlobalAccelHotKey&) = delete;

    Status grab(std::function<void()> onPress) override;
    bool isCombination(quint32 nativeScanCode, quint32 nativeModifiers) const override;

private slots:
    // The component's signal; connected by name, as QtDBus requires.
    void onShortcutPressed(const QString& component, const QString& action, qlonglong timestamp);

private:
    QStringList actionId() const;
    void call(const QString& method, const QVariantList& arguments,
              void (KGlobalAccelHotKey::*next)(QDBusPendingCallWatcher&));
    void afterRegister(QDBusPendingCallWatcher& reply);
    void afterDefault(QDBusPendingCallWatcher& reply);
    void afterActive(QDBusPendingCallWatcher& reply);
    void afterComponent(QDBusPendingCallWatcher& reply);
    void onServiceGone();
    void settle(Status outcome, const QString& detail);

    QDBusConnection bus_;
    Settled onSettled_;
    std::function<void()> onPress_;
    QString activeKeys_;  // the keys the service gave, as text; empty until then
    QString componentPath_;
    QDBusServiceWatcher* serviceWatcher_ = nullptr;  // a child
    bool registered_ = false;                        // Grabbed or HeldElsewhere was reported
    bool lost_ = false;                              // NoDisplay was reported: nothing more
};

}  // namespace stashbin
