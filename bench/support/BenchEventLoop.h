#pragma once

#include <QEventLoop>
#include <QObject>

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
