// The minimal window of the start-up benchmark as a program of its own,
// linked with Qt Quick alone: what a start costs without the hub's libraries
// (startup_bench's own minimal window loads them, as it is the same program).

#include "minimal_window.h"

int main(int argc, char** argv) {
    QElapsedTimer clock;
    clock.start();
    QGuiApplication app(argc, argv);
    return ostrel::bench::runMinimalWindow(app, clock);
}
