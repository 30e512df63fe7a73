#pragma once

#include <QEventLoop>
#include <QObject>

#include <cstdio>
#include <cstdlib>

// Runs the GUI thread's event loop until `done` holds, checked after each `signal` of `sender`. The
// loop sleeps between events, as the application's own does; a timed processEvents() would not,
// since Qt drops WaitForMoreEvents there, and its spinning would take a core from the workers.
template <typename Sender, typename Signal, typename Done>
void runUntil(const Sender* sender, Signal signal, Done done) {
    QEventLoop loop;
    QObject::connect(sender, signal, &loop, [&] {
        if (done()) {
            loop.quit();
        }
    });
    if (!done()) {
        loop.exec();
    }
}

// Ends a benchmark at once with `status`, its output flushed. The run is timed from outside, whole:
// the offscreen platform reads the font configuration only to tear its font database down (about
// 0.1 s), which no run in the application pays.
[[noreturn]] inline void benchEnded(int status) {
    std::fflush(nullptr);
    std::_Exit(status);
}
