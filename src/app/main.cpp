#include "Launcher.h"

#include <malloc.h>

int main(int argc, char* argv[]) {
    // Large transient buffers (an image read from the clipboard, a picture
    // decoded for a thumbnail) are made and freed on worker threads. glibc
    // keeps freed blocks in each thread's arena and raises its mmap threshold
    // after freeing a mapped block, so a few images would leave tens of MB
    // resident for good. A fixed threshold has every block of 1 MiB or more
    // mapped on its own and handed back to the system when freed.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    return stashbin::Launcher(argc, argv).run();
}
