// The service frame: the main routine the dispatcher runs, its control handler and the worker loop
// that does the periodic work while the server core's threads serve the network.
#pragma once

#include <cstdint>

#include "platform/ManualResetEvent.h"

extern ManualResetEvent* g_ServiceStopEvent;

void ServiceMain(int argc, char** argv);
void ServiceCtrlHandler(std::uint32_t control);
std::uint32_t ServiceWorkerThread();

// Every trace begins with the product's service name, also when the service runs under another.
void ServiceTrace(const char* placeAndEvent);
