// The MLLP order server: what a connection thread does with an HL7 connection whose next message
// is arriving.
#pragma once

class HL7Connection;

// Serves the messages that have arrived on the connection, one after another in the order sent:
// each is applied to the worklist, acknowledged when that is wanted and then kept as a raw message
// file (named at its receipt, written behind its answer).
// True when the connection stays open for its next message (it has fallen quiet after a handled
// message); false when it must close: the peer closed or failed, or a message had no end block, was
// over the size limit or cut short by the budget of what is being received, held no "MSH" or gave
// an empty item (those get no answer).
bool HL7ConnectionThread(HL7Connection& connection);
