#include "AppDelegate.h"
#include "DisplayPlatform.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    if (!stashbin::selectX11Platform()) {
        return 1;
    }
    QApplication application(argc, argv);
    application.setQuitOnLastWindowClosed(false);
    stashbin::AppDelegate delegate;
    if (!delegate.applicationDidFinishLaunching()) {
        return 1;
    }
    return QApplication::exec();
}
