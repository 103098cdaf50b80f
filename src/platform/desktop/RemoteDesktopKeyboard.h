#pragma once

#include "PasteKeystroke.h"
#include "RestoreTokenFile.h"

#include <QDBusConnection>
#include <QString>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>

class QEventLoop;

namespace stashbin {

// Types a paste keystroke through the XDG desktop portal's RemoteDesktop
// interface (org.freedesktop.portal.Desktop on the session bus), which GNOME
// hands to the window that has the keyboard focus, native Wayland windows
// included.
//
// Each type() opens a keyboard-only session for that one keystroke and closes
// it right after (GNOME shows an indicator while a session is open): in
// order, CreateSession; SelectDevices asking for the keyboard with
// persist_mode 2 and the restore token of the previous session; Start, where
// the desktop asks the user unless the token restores an approval; the keys,
// pressed and released with NotifyKeyboardKeysym; Close. Each request's
// Response is followed on the path the portal documents (from the
// connection's unique name and a token of ours) before the call is sent.
//
// The token Start returns replaces the stored one (`tokenFile`), so the user
// approves once, not at every paste. A refusal (Response 1 or 2), a token the
// portal turns down with an error, or a Start that shares no keyboard drops
// the stored token, so the next type() asks again.
//
// available() tells, once and then from memory (a portal that does not
// answer within kCallTimeout is asked again next time), whether the portal
// can type without a dialog at every paste: the interface's version property
// must be 2 or more (restore tokens and persist_mode came with version 2, in
// xdg-desktop-portal 1.17, released with GNOME 45; Debian 12's 1.16 reports
// 1) and AvailableDeviceTypes must list the keyboard. An approval that comes
// without a restore token (GNOME's dialog leaves "Remember This Selection"
// unticked unless the user ticks it) types this once, with one line saying
// so; the next type() asks again.
//
// Deadlines: each method call waits at most kCallTimeout for its reply, the
// Responses of CreateSession and SelectDevices as long; Start's Response, for
// which the user may have to answer a dialog, waits at most
// `approvalPatience` (a minute by default). On a deadline the request and the
// session are closed, so the dialog goes away.
//
// Threads: available() and type() block: call them on one worker thread,
// never the GUI thread; this object's connection and its waits live there
// (a local event loop runs while a Response is awaited). interrupt() from
// any thread. Create and destroy on any thread while no call runs.
class RemoteDesktopKeyboard {
public:
    static constexpr std::chrono::milliseconds kCallTimeout{5000};
    static constexpr std::chrono::milliseconds kApprovalPatience{60000};
    static constexpr uint kKeyboard = 1;  // the device type bit
    static constexpr uint kPersistUntilRevoked = 2;

    struct Result {
        enum class Outcome {
            Typed,    // the keys went to the desktop
            Refused,  // the user or the desktop said no: nothing typed
            Failed,   // no portal, an error or a deadline: nothing typed
        };
        Outcome outcome = Outcome::Failed;
        QString reason;  // one sentence, for everything but Typed
    };

    // `bus`: the session bus address to use; empty for the session bus of
    // the environment.
    explicit RemoteDesktopKeyboard(RestoreTokenFile tokenFile, QString busAddress = {},
                                   std::chrono::milliseconds approvalPatience = kApprovalPatience);
    ~RemoteDesktopKeyboard();

    RemoteDesktopKeyboard(const RemoteDesktopKeyboard&) = delete;
    RemoteDesktopKeyboard& operator=(const RemoteDesktopKeyboard&) = delete;

    // Whether type() may be asked; when not, `*why` says why in one sentence.
    bool available(QString* why);

    Result type(PasteKey key);

    // Ends a wait in type() at once (it returns Failed) and makes every later
    // call return at once.
    void interrupt();

private:
    struct Response {
        uint code = 2;
        QVariantMap results;
    };

    bool connect(QString* why);
    // Calls `method` of the RemoteDesktop interface as a request and waits
    // for its Response, at most `patience`; nullopt, with `*why`, on an error
    // reply or a deadline. `options` gets the handle token.
    std::optional<Response> request(const QString& method, QVariantList arguments,
                                    QVariantMap options, std::chrono::milliseconds patience,
                                    QString* why, bool* errorReply = nullptr);
    bool call(const QString& path, const QString& interface, const QString& method,
              const QVariantList& arguments, QString* why);
    void closeSession(const QString& session);
    void forgetToken();
    QString nextToken();

    const RestoreTokenFile tokenFile_;
    const QString busAddress_;
    const std::chrono::milliseconds approvalPatience_;
    const QString connectionName_;
    std::optional<QDBusConnection> bus_;  // the worker thread's, once connected
    std::optional<bool> available_;
    QString whyUnavailable_;
    int tokens_ = 0;

    std::atomic<bool> interrupted_{false};
    std::mutex loopMutex_;
    QEventLoop* loop_ = nullptr;  // guarded by loopMutex_: the wait in progress
};

}  // namespace stashbin
