// The open HL7 connections. Senders keep an MLLP connection open and send each order after the
// previous answer, so most connections are quiet most of the time: one thread waits on all the
// quiet ones at once (epoll) and hands a connection to a connection thread when its next message
// arrives (HL7ConnectionThread); the thread hands it back when the connection falls quiet again. A
// quiet connection thus costs a descriptor and a few bytes, not a thread, and a connection quiet for
// g_HL7IdleTimeoutMs is closed.
#pragma once

#include <memory>

class HL7Connection;

namespace HL7KeptConnections {

// Takes a connection the HL7 listener has accepted; it waits for its first message.
void Accept(std::unique_ptr<HL7Connection> connection);

// At a stop: closes the quiet connections and wakes the busy ones, which their threads then close
// (an order being applied is still stored; its answer finds the connection closed). Connections
// accepted afterwards are served again.
void CloseAll();

// At shut-down, once no connection thread runs: closes what is left and ends the waiting thread.
void EndWaiting();

// Connections open now, quiet or busy.
int Open();

}  // namespace HL7KeptConnections
