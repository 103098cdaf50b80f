#pragma once

#include <QLockFile>
#include <QString>

namespace stashbin {

// The lock that makes one process the instance of a data directory.
//
// A lock file whose process no longer exists (killed, crashed) is taken over;
// one held by a live process of this program is never taken, however old it
// is. Released when this object is destroyed (the kernel's view of the file is
// not involved: a lock left by a process that died is recognised by its PID).
//
// Not thread-safe; one owner.
class InstanceLock {
public:
    enum class State {
        Acquired,       // this process is the instance
        HeldByAnother,  // another live process is; see holderPid()
        Failed,         // the lock file cannot be written; see errorText()
    };

    explicit InstanceLock(const QString& lockFile);

    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // Tries once, without waiting.
    State tryAcquire();

    // Releases a lock acquired by tryAcquire (destruction does it too).
    void release();

    // The PID recorded in a lock held by another process, or 0 when it
    // cannot be read.
    qint64 holderPid() const;

    QString errorText() const;

private:
    QLockFile lock_;
};

}  // namespace stashbin
