// The threads that serve accepted connections. Every DICOM association has a thread of its own for
// as long as it lasts, and an HL7 connection one for as long as messages keep arriving on it. A
// thread whose work has ended waits a while for the next before it ends, because starting a thread
// costs the listener more than a short association costs its thread, and a listener that starts
// threads one by one caps the rate of new associations.
#pragma once

#include <functional>

namespace ConnectionThreads {

// How long a thread without a connection waits for one before it ends, and how many wait at most.
inline constexpr int kIdleWaitMs = 5000;
inline constexpr int kMaxIdleThreads = 32;

// Runs `serve` on a waiting thread, or on a new one when none waits. False when no thread could
// be started; `serve` has then not run.
bool Run(std::function<void()> serve);

// At shut-down: ends the threads that wait for a connection, and those whose connection ends within
// `servingMs`, and returns once they have ended. A thread still serving then goes on; it is joined
// by a later Run or EndWaiting.
void EndWaiting(int servingMs = 0);

// Threads that wait for a connection now.
int Waiting();

}  // namespace ConnectionThreads
