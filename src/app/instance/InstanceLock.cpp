#include "InstanceLock.h"

namespace stashbin {

InstanceLock::InstanceLock(const QString& lockFile) : lock_(lockFile) {
    // Never stale by age: only a lock whose process is gone (or whose PID now
    // belongs to another program) is taken over.
    lock_.setStaleLockTime(0);
}

InstanceLock::State InstanceLock::tryAcquire() {
    if (lock_.tryLock(0)) {
        return State::Acquired;
    }
    switch (lock_.error()) {
        case QLockFile::LockFailedError:
            return State::HeldByAnother;
        case QLockFile::NoError:
            return State::Acquired;
        case QLockFile::PermissionError:
        case QLockFile::UnknownError:
            break;
    }
    return State::Failed;
}

void InstanceLock::release() {
    lock_.unlock();
}

qint64 InstanceLock::holderPid() const {
    qint64 pid = 0;
    QString host;
    QString application;
    return lock_.getLockInfo(&pid, &host, &application) ? pid : 0;
}

QString InstanceLock::errorText() const {
    return lock_.error() == QLockFile::PermissionError
               ? QStringLiteral("cannot write the lock file %1: permission denied")
                     .arg(lock_.fileName())
               : QStringLiteral("cannot write the lock file %1").arg(lock_.fileName());
}

}  // namespace stashbin
