#include "Launcher.h"

int main(int argc, char* argv[]) {
    return stashbin::Launcher(argc, argv).run();
}
