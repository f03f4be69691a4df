// A stored name in the form a C-FIND answers it, which the search also finds it by: a modality
// that queries again with the name it was shown finds the same step.
#pragma once

#include <string>
#include <string_view>

// The name as the answer's person-name value holds it. One an order brought (`cameFromHL7`) is an
// HL7 XPN, family^given^middle^suffix^prefix^degree^type...: DICOM's five components are
// family^given^middle^prefix^suffix, the degree after the suffix, the name type and what follows
// no part of the name; one without components is a family name, blanks and all, and one already in
// DICOM's groups stays as it is. One typed by hand with blanks between its parts has "^" between
// them; one that already has its components or its groups keeps its blanks. Trimmed either way.
std::string AnsweredPersonName(const std::string& stored, bool cameFromHL7);

// Whether AnsweredPersonName can give another text than `stored`: false only where it plainly
// cannot, read in one pass without a copy (a search compares the answered form of every row it
// reads, and most names are answered as they are stored). An HL7 name of three components or fewer
// without white space at a component's edge, a typed one with its components or groups and no white
// space around it, are answered as stored.
bool AnswerMayDiffer(std::string_view stored, bool cameFromHL7);
