// What the record commands of the main window do with the records of the selected rows: create,
// edit, duplicate, delete, send over MLLP, export as files and copy as HL7 text. The window picks
// the rows and keeps its list current; these functions open the dialogs (through the dialog
// factory), run the store's operations and show the messages.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "worklist/WorklistItem.h"

// MSH-5 and MSH-6 of the orders built during one send or export command; both empty at its start.
struct ReceivingParty {
  std::string application;
  std::string facility;
};

// The record's HL7 text: its MESSAGE while the record still says what that message says (it has not
// been edited since), else an order built for the party. Send and export ask the receiving dialog
// the first time a record to build finds a party value empty; after that (OK or Cancel) an empty
// value becomes "REC_APP".
std::string HL7TextForTransfer(const WorklistItem& record, ReceivingParty& kept);
// The same for the copy command: the dialog for every record to build, "REC_APP" for both values
// unless it closes with OK.
std::string HL7TextForCopy(const WorklistItem& record);

// A new record from the editor, inserted; true when stored.
bool CreateRecord();
// What came of an edit: the editor closed without OK, the operator's changes stored, or the row
// not written (gone meanwhile, or the database not to be written): then the list is out of date.
enum class RecordEdit { Cancelled, Updated, NotUpdated };
// The record in the editor; after OK the texts the operator changed are written into its own row
// (by key), so that what an order changed in the row meanwhile stays; a row gone meanwhile is not
// made again. `onUpdated` gets the row as stored before the success message is shown.
RecordEdit EditRecord(const WorklistItem& record, const std::function<void(const WorklistItem&)>& onUpdated);
// An edited copy of the source inserted as a new row (" (copy)" after the name when neither name nor
// patient id changed); `onStored` gets it, with the key of the row that holds it, before the message.
bool DuplicateRecord(const WorklistItem& source, const std::function<void(const WorklistItem&)>& onStored);

// "Are you sure?"; true on Yes.
bool ConfirmDeleteRecords();
// Deletes the one row with the record's key.
void DeleteRecordsByKey(const WorklistItem& record);

// Asks for the host, then sends each record's HL7 text in an MLLP frame, waiting for each answer
// with the window answering. A record the receiver did not take (its answer, none, a broken or
// refused connection) is named in a box, after which the user may go on or stop; the end says how
// many were taken.
void SendRecords(const std::vector<WorklistItem>& records);
// Saves each record's HL7 text as a file the user names; a cancelled save dialog ends the command.
void ExportRecords(const std::vector<WorklistItem>& records);
// PATIENT_NAME, " (ACCESSION_NUMBER)" when there is one, ".txt"; "^", "/" and control characters
// become blanks, so the proposal is always a bare file name.
std::string ExportFileNameProposal(const WorklistItem& record);
// The record's HL7 text on the clipboard, as it survives the default character set.
void CopyRecordToClipboard(const WorklistItem& record);
