// Builds an HL7 v2.3.1 new-order message (ORM^O01, order control NW) from a worklist record, placing
// each exported column where g_HL7FieldMapping says the parser reads it.
#pragma once

#include <ctime>
#include <string>

#include "worklist/WorklistItem.h"

// MSH-3 and MSH-4 of built messages ("Sending Application", "Sending Facility"). Set by the manager's
// start-up and setup dialog and read by the builder, all on the manager's window thread.
extern std::string g_SendingApplication;
extern std::string g_SendingFacility;

// The whole message, every segment ended by CR LF, stamped with the local time of the call.
std::string BuildHL7OrderMessage(const WorklistItem& item, const std::string& receivingApplication,
                                 const std::string& receivingFacility);
// The same, stamped with the given local time (MSH-7).
std::string BuildHL7OrderMessage(const WorklistItem& item, const std::string& receivingApplication,
                                 const std::string& receivingFacility, const std::tm& localTime);

// Puts a value into a field slot: component 0 replaces the whole field; a component c of 1 or more
// replaces the c-th "^" component, adding empty components as needed. An empty value leaves the
// slot as it is, and a value holding "^" spans several components from c on.
void PlaceHL7Component(std::string& slot, int component, const std::string& value);

// A value with the characters that would split its field or segment written as HL7 escape sequences:
// "|" \F\, "~" \R\, "&" \T\, "\" \E\, CR \X0D\, LF \X0A\. "^" stays: a stored name's components are
// the message's components. A receiver decodes them back into the stored text.
std::string EscapeHL7Value(const std::string& value);
