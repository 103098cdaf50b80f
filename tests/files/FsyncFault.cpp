// Preloaded into a process under test (LD_PRELOAD): fsync() and fdatasync()
// fail with EIO while the file named by $STASHBIN_FSYNC_FAULT exists, and do
// their real work otherwise. So a test switches faults on and off between
// calls by creating and removing that file.
#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace {

bool faulty() {
    const char* flag = std::getenv("STASHBIN_FSYNC_FAULT");
    return flag != nullptr && ::access(flag, F_OK) == 0;
}

template <class Function>
Function real(const char* name) {
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int fsync(int fd) {
    if (faulty()) {
        errno = EIO;
        return -1;
    }
    static const auto next = real<int (*)(int)>("fsync");
    return next(fd);
}

extern "C" int fdatasync(int fd) {
    if (faulty()) {
        errno = EIO;
        return -1;
    }
    static const auto next = real<int (*)(int)>("fdatasync");
    return next(fd);
}
