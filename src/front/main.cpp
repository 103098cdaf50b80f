/*
 * Exits with run()'s status, unless execv has replaced the process first.
 */
#include "FrontDoor.h"

int main(int argc, char* argv[]) {
    return stashbin::FrontDoor(argc, argv, stashbin::FrontDoor::installedApplication()).run();
}
