// Builds an HL7 v2.3.1 new-order message (ORM^O01, order control NW) from a worklist record, placing
// each exported column where g_HL7FieldMapping says the parser reads it: the medical alerts and
// allergies one AL1 segment per value, as the parser reads every AL1 (TakesEveryAL1).
#pragma once

#include <ctime>
#include <string>

#include "worklist/WorklistItem.h"

// MSH-3 and MSH-4 of built messages ("Sending Application", "Sending Facility"). Set by the manager's
// start-up and setup dialog and read by the builder, all on the manager's window thread.
extern std::string g_SendingApplication;
extern std::string g_SendingFacility;

// The whole message, every segment ended by CR LF, stamped with the local time of the call (MSH-7),
// named by a new control id (MSH-10, which the receiver's answer echoes in MSA-2), and saying in
// MSH-18 the default character set, in which the callers convert it to bytes.
std::string BuildHL7OrderMessage(const WorklistItem& item, const std::string& receivingApplication,
                                 const std::string& receivingFacility);
// The same, stamped with the given local time.
std::string BuildHL7OrderMessage(const WorklistItem& item, const std::string& receivingApplication,
                                 const std::string& receivingFacility, const std::tm& localTime);
// The same with the given control id and the character set (a DICOM defined term) its bytes will be in.
std::string BuildHL7OrderMessage(const WorklistItem& item, const std::string& receivingApplication,
                                 const std::string& receivingFacility, const std::tm& localTime,
                                 const std::string& controlId, const std::string& characterSet);

// A message control id no other message of this or another run has: the local time to the second
// and six base-36 digits of a counter that starts at random, 20 characters, as MSH-10 may hold.
std::string NewHL7MessageControlId();

// Puts a value into a field slot: component 0 replaces the whole field; a component c of 1 or more
// replaces the c-th "^" component, adding empty components as needed. An empty value leaves the
// slot as it is, and a value holding "^" spans several components from c on.
void PlaceHL7Component(std::string& slot, int component, const std::string& value);

// A value with the characters that would split its field or segment written as HL7 escape sequences:
// "|" \F\, "~" \R\, "&" \T\, "\" \E\, CR \X0D\, LF \X0A\. "^" stays: a stored name's components are
// the message's components. A receiver decodes them back into the stored text.
std::string EscapeHL7Value(const std::string& value);
