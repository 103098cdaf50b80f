#pragma once

#include "HotKeyGrab.h"

#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <functional>

class QDBusPendingCallWatcher;

namespace stashbin {

// "Show clipboard history" bound through the XDG desktop portal's
// GlobalShortcuts interface (org.freedesktop.portal.Desktop on the session
// bus; GNOME 48 and later, Plasma 6, Hyprland), with Super+Shift+V as the
// preferred trigger. The desktop decides the trigger, may ask the user, and
// lets the user change it in its own settings.
//
// `grab` returns Pending at once; every call is asynchronous. In order: the
// interface's version property is read (an error means the portal offers no
// global shortcuts), a session is created, and one BindShortcuts request binds
// the shortcut "show-history". Each request's Response signal is followed on
// the request path the portal documents (built from this connection's unique
// name and a token of ours) before the call is sent, so an early answer is not
// missed. The outcome goes to `onSettled`: Grabbed with the desktop's
// description of the trigger (empty when it gave none), or NoDisplay: without
// a reason when there is no portal or it has no GlobalShortcuts (the usual
// case on many desktops), with one for an error reply, no answer within the
// bus's call timeout, or a request the user or the desktop turned down. The
// session is kept for the life of this object; a session the desktop closes
// later, or a portal that leaves the bus, reports NoDisplay once more. Every
// Activated signal of the session's "show-history" calls `onPress`.
//
// isCombination is always false: presses that reach a window of ours while
// the popup holds the keyboard are the X11 grab's to recognise, which the
// caller keeps for that.
//
// Destroying it closes the session (sent, not waited for) and calls nothing
// afterwards.
//
// Threads: main thread only; needs a running event loop for the answers.
class PortalHotKey final : public QObject, public HotKeyGrab {
    Q_OBJECT

public:
    static constexpr const char* kShortcutId = "show-history";
    // The trigger asked for, in the notation of the XDG shortcuts format.
    static constexpr const char* kPreferredTrigger = "LOGO+SHIFT+v";

    PortalHotKey(QDBusConnection bus, Settled onSettled);
    ~PortalHotKey() override;

    PortalHotKey(const PortalHotKey&) = delete;
    PortalHotKey& operator=(const PortalHotKey&) = delete;

    Status grab(std::function<void()> onPress) override;
    bool isCombination(quint32 nativeScanCode, quint32 nativeModifiers) const override;

private slots:
    // Signals, connected by name as QtDBus requires.
    void onResponse(uint response, const QVariantMap& results);
    void onActivated(const QDBusObjectPath& session, const QString& shortcutId,
                     qulonglong timestamp, const QVariantMap& options);
    void onSessionClosed(const QVariantMap& details);

private:
    enum class Step { Version, CreateSession, BindShortcuts, Bound };

    void afterVersion(QDBusPendingCallWatcher& reply);
    // Sends `method` on the GlobalShortcuts interface as a request whose
    // Response signal carries the answer; `options` gets the handle token.
    void sendRequest(const QString& method, QVariantList arguments, QVariantMap options);
    void followResponse(const QString& requestPath);
    void unfollowResponse();
    void afterCreateSession(const QVariantMap& results);
    void afterBindShortcuts(const QVariantMap& results);
    void settle(Status outcome, const QString& detail);
    void closeSession();
    QString nextToken();

    QDBusConnection bus_;
    Settled onSettled_;
    std::function<void()> onPress_;
    Step step_ = Step::Version;
    QString requestPath_;  // the request whose Response is followed; empty if none
    QString sessionPath_;  // the open session; empty before and after
    int tokens_ = 0;
    bool lost_ = false;  // NoDisplay was reported: nothing more
};

}  // namespace stashbin
