// The main thread's queue of steps, run by the main thread's event loop (Qt's).
#pragma once

#include <exception>
#include <functional>
#include <string>

namespace vcl {

// Any thread. Appends a step and wakes the main thread's loop; the caller does not wait.
// Steps run on the main thread one at a time, in the order posted, between its other events.
// Once the main loop has ended, queued steps are dropped and later ones are dropped at once.
void QueueToMainThread(std::function<void()> step);

// Any thread. From HoldMainThreadWake to ReleaseMainThreadWake the steps that this thread
// posts are queued in order as ever, but wake the main loop only at the release, once for
// them all: a thread that answers a client can post first and pay for the wake-up after.
// The release does nothing without a hold.
void HoldMainThreadWake();
void ReleaseMainThreadWake();

// True on the thread that made the application object (QCoreApplication).
bool IsMainThread();

// Main thread. Marks the main loop as ended: the queue then drops every step.
void MainLoopEnded();
bool HasMainLoopEnded();

// Main thread. Runs every queued step now (the loop does this by itself; tests use it).
void RunQueuedSteps();

// Tests only: a main loop that has ended runs again; queued steps are dropped.
void ResetMainLoopForTest();

// The application's default handling of an exception that leaves an event handler, a timer
// handler or a TWAIN event (main thread): the handler installed by the window layer shows a
// message box titled with the application title; without one the text goes to stderr.
void HandleException(std::exception_ptr e);
void SetExceptionHandler(std::function<void(const std::string& message)> handler);

// Application title: the caption of every message box.
std::string ApplicationTitle();
void SetApplicationTitle(std::string title);

}  // namespace vcl
