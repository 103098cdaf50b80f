#pragma once

#include "UniqueFd.h"

#include <QObject>
#include <QSocketNotifier>

#include <csignal>
#include <memory>

namespace stashbin {

// Turns SIGTERM, SIGINT and SIGHUP into a Qt signal on the main thread, so the
// process can stop as after any other request: leave the event loop and tear
// down in order, finishing the save in progress.
//
// The handlers only write the signal's number into a pipe (async-signal-safe);
// a QSocketNotifier reads it on the thread that created this object. A signal
// whose disposition was "ignore" when this object was made (SIGHUP under
// nohup) stays ignored. After the first delivery the previous dispositions
// are back, so a second Ctrl-C ends a process whose stopping hangs.
//
// At most one at a time in a process; create and destroy it on the main
// thread, after the application object. Destruction restores the previous
// dispositions.
class TerminationSignals final : public QObject {
    Q_OBJECT

public:
    TerminationSignals();
    ~TerminationSignals() override;

    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

    // False when the pipe could not be made; the signals then keep their
    // default effect.
    bool isActive() const { return notifier_ != nullptr; }

signals:
    void received(int signalNumber);

private:
    void onReadable();
    void restore();

    UniqueFd readEnd_;
    std::unique_ptr<QSocketNotifier> notifier_;
    struct sigaction previous_[3] = {};
    bool installed_[3] = {};
};

}  // namespace stashbin
