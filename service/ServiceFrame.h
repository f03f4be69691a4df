// The service frame: the main routine the dispatcher runs, its control handler and the worker loop
// that does the periodic work while the server core's threads serve the network.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/ManualResetEvent.h"

extern ManualResetEvent* g_ServiceStopEvent;

// How often the worker does its slow work (the preparation the start left for a lock, the
// clean-up), in milliseconds. Test programs lower it.
inline constexpr int kServiceSlowWorkMs = 5000;
extern std::atomic<int> g_ServiceSlowWorkMs;

void ServiceMain(int argc, char** argv);
void ServiceCtrlHandler(std::uint32_t control);
std::uint32_t ServiceWorkerThread();

// Every trace begins with the product's service name, also when the service runs under another.
void ServiceTrace(const char* placeAndEvent);
