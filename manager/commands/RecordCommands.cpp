#include "manager/commands/RecordCommands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "dicom/CharacterSets.h"
#include "manager/app/ClientTls.h"
#include "manager/commands/CommandMessages.h"
#include "manager/commands/HL7Delivery.h"
#include "manager/dialogs/DialogFactory.h"
#include "manager/dialogs/WorklistRecordFields.h"
#include "manager/ui/DesktopServices.h"
#include "manager/ui/Localisation.h"
#include "net/hl7/HL7OrderIntake.h"
#include "platform/ServerState.h"
#include "platform/Text.h"
#include "worklist/HL7Message.h"
#include "worklist/HL7OrderBuilder.h"
#include "worklist/StoreFiles.h"
#include "worklist/WorklistDatabase.h"

namespace {

constexpr const char* kDefaultReceivingParty = "REC_APP";

// The key of the stored row the record equals (an insert that found one inserts nothing); 0 when none.
std::int64_t KeyOfEqualRow(const WorklistItem& record) {
  WorklistDatabase database;
  if (!database.Open(g_ServerStrings[kServerDatabasePath])) return 0;
  std::vector<WorklistItem> rows;
  database.SelectItems(BuildSamePatientSelect(record), rows);
  for (const WorklistItem& row : rows)
    if (row == record) return row.WORKLIST_PRKEY;
  return 0;
}

// Writes the whole file: created or emptied, owner read and write on top of the umask's mode, never
// writable by the world. False when it cannot be created or written, or is one of the store's.
bool WriteExportFile(const std::string& path, const std::string& bytes) {
  const int fd = OpenUnlessStoreFile(path, O_WRONLY | O_CREAT | O_TRUNC, 0666).Release();
  if (fd < 0) return false;
  bool written = true;
  for (std::size_t done = 0; done < bytes.size() && written;) {
    const ssize_t count = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (count > 0) {
      done += static_cast<std::size_t>(count);
    } else if (count < 0 && errno != EINTR) {
      written = false;
    }
  }
  struct stat status {};
  if (::fstat(fd, &status) == 0) ::fchmod(fd, ((status.st_mode & 07777) | S_IRUSR | S_IWUSR) & ~S_IWOTH);
  return ::close(fd) == 0 && written;
}

// Whether the record still says what its stored message says: an order of the message maps to its
// very texts, as the store keeps them (station AE title trimmed, a Study Instance UID the message
// does not give made by the store). A record edited since would otherwise go out with the values
// the operator corrected away.
bool SaysWhatItsMessageSays(const WorklistItem& record) {
  const HL7Message message(record.MESSAGE);
  for (const HL7Order& order : message.orders) {
    WorklistItem stored = order.item;
    stored.SCHEDULED_STATION_AE_TITLE = Trim(stored.SCHEDULED_STATION_AE_TITLE);
    stored.STUDY_INSTANCE_UID = Trim(stored.STUDY_INSTANCE_UID);
    if (stored.STUDY_INSTANCE_UID.empty()) stored.STUDY_INSTANCE_UID = record.STUDY_INSTANCE_UID;
    if (stored == record) return true;
  }
  return false;
}

// The stored message, when the record still says what it says.
bool SendsItsStoredMessage(const WorklistItem& record) {
  return !record.MESSAGE.empty() && SaysWhatItsMessageSays(record);
}

}  // namespace

std::string HL7TextForTransfer(const WorklistItem& record, ReceivingParty& kept) {
  if (SendsItsStoredMessage(record)) return record.MESSAGE;
  if (kept.application.empty() || kept.facility.empty()) {
    Dialogs().RunReceiving(kept.application, kept.facility);
    if (kept.application.empty()) kept.application = kDefaultReceivingParty;
    if (kept.facility.empty()) kept.facility = kDefaultReceivingParty;
  }
  return BuildHL7OrderMessage(record, kept.application, kept.facility);
}

std::string HL7TextForCopy(const WorklistItem& record) {
  if (SendsItsStoredMessage(record)) return record.MESSAGE;
  ReceivingParty party{kDefaultReceivingParty, kDefaultReceivingParty};
  std::string application, facility;
  if (Dialogs().RunReceiving(application, facility) == IDOK) party = {application, facility};
  return BuildHL7OrderMessage(record, party.application, party.facility);
}

bool CreateRecord() {
  WorklistItem record;
  if (Dialogs().RunRecordEditor(kCreateRecordMode, record) != IDOK) return false;
  if (!InsertWorklistRecord(record)) {
    ShowCommandMessage("The record could not be imported", MessageIcon::Error);
    return false;
  }
  ShowCommandMessage("The record was created successfully", MessageIcon::Information);
  return true;
}

RecordEdit EditRecord(const WorklistItem& record, const std::function<void(const WorklistItem&)>& onUpdated) {
  WorklistItem edited = record;
  if (Dialogs().RunRecordEditor(kEditRecordMode, edited) != IDOK) return RecordEdit::Cancelled;
  // By the record's own key: the search by its fields could pick another row of the same patient.
  // Only what the operator changed: an order acknowledged while the editor was open stays.
  if (!UpdateWorklistRecordByKey(record, edited)) {
    ShowCommandMessage("The record could not be updated", MessageIcon::Error);
    return RecordEdit::NotUpdated;
  }
  if (onUpdated) onUpdated(edited);
  ShowCommandMessage("The record was updated successfully", MessageIcon::Information);
  return RecordEdit::Updated;
}

bool DuplicateRecord(const WorklistItem& source, const std::function<void(const WorklistItem&)>& onStored) {
  WorklistItem copy = source;
  if (Dialogs().RunRecordEditor(kEditRecordMode, copy) != IDOK) return false;
  if (copy.PATIENT_NAME == source.PATIENT_NAME && copy.PATIENT_ID == source.PATIENT_ID)
    copy.PATIENT_NAME += " (copy)";
  // The copy must never carry the source's key: a later delete or edit by key would hit the source.
  copy.WORKLIST_PRKEY = 0;
  if (!InsertWorklistRecord(copy)) {
    ShowCommandMessage("The record could not be created", MessageIcon::Error);
    return false;
  }
  if (copy.WORKLIST_PRKEY == 0) copy.WORKLIST_PRKEY = KeyOfEqualRow(copy);
  if (onStored) onStored(copy);
  ShowCommandMessage("The record was created successfully", MessageIcon::Information);
  return true;
}

bool ConfirmDeleteRecords() {
  return ShowCommandMessage("The selected record(s) will be deleted.\nAre you sure?", MessageIcon::Question,
                            MessageButtons::YesNo) == IDYES;
}

void DeleteRecordsByKey(const WorklistItem& record) {
  WorklistDatabase database;
  if (!database.Open(g_ServerStrings[kServerDatabasePath])) {
    ShowCommandMessage("The SQL database is not accessible", MessageIcon::Error);
    return;
  }
  database.DeleteItemByKey(record.WORKLIST_PRKEY);
}

void SendRecords(const std::vector<WorklistItem>& records) {
  std::string host;
  unsigned port = 0;
  if (Dialogs().RunHL7Host(host, port) != IDOK) return;
  std::shared_ptr<TlsContext> tls;
  if (!ClientTlsFor(kHL7HostProfileSection, tls)) return;
  ReceivingParty kept;
  std::size_t accepted = 0;
  for (const WorklistItem& record : records) {
    const std::optional<HL7SendResult> result =
        SendHL7Text(host, port, HL7TextForTransfer(record, kept), tls);
    if (!result) return;  // the program is ending
    if (result->outcome == HL7SendOutcome::Accepted) {
      ++accepted;
      continue;
    }
    // Among several, the box names the record the receiver did not take.
    std::string text = HL7SendFailureText(*result);
    if (records.size() > 1) text += "\n\n" + HL7RecordLines(record);
    if (ShowUntranslatedCommandMessage(text, MessageIcon::Error, MessageButtons::OkCancel) == IDCANCEL)
      return;
  }
  if (accepted == 0) return;
  if (records.size() == 1) {
    ShowCommandMessage("The message was sent successfully", MessageIcon::Information);
    return;
  }
  const std::string count = std::to_string(accepted), all = std::to_string(records.size());
  if (accepted == records.size()) {
    ShowUntranslatedCommandMessage(
        ReplaceAll(TranslateText(g_InterfaceLanguage, "The %d messages were sent successfully"), "%d", all),
        MessageIcon::Information);
    return;
  }
  ShowUntranslatedCommandMessage(
      ReplaceAll(ReplaceAll(TranslateText(g_InterfaceLanguage, "%1 of %2 messages were sent successfully"),
                            "%1", count),
                 "%2", all),
      MessageIcon::Warning);
}

std::string ExportFileNameProposal(const WorklistItem& record) {
  std::string name = record.PATIENT_NAME;
  if (!record.ACCESSION_NUMBER.empty()) name += " (" + record.ACCESSION_NUMBER + ")";
  for (char& c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '^' || c == '/' || byte < 0x20 || byte == 0x7F) c = ' ';
  }
  return name + ".txt";
}

void ExportRecords(const std::vector<WorklistItem>& records) {
  ReceivingParty kept;
  for (const WorklistItem& record : records) {
    const std::string text = HL7TextForTransfer(record, kept);
    FileDialogRequest request;
    request.initialPath = ExportFileNameProposal(record);
    request.filter = "Text Files (*.txt)|*.txt||";
    const std::optional<std::string> path = Desktop().GetSaveFileName(request);
    if (!path) return;
    if (!WriteExportFile(*path, DefaultCharsetBytes(text)))
      ShowCommandMessage("The file could not be created", MessageIcon::Error);
  }
}

void CopyRecordToClipboard(const WorklistItem& record) {
  std::string text = HL7TextForCopy(record);
  const std::string charset = DefaultCharset();
  // The clipboard holds Unicode text; other sets give what survives them, as their bytes would say.
  if (charset != "ISO_IR 192") text = ConvertMessageFromCharset(DefaultCharsetBytes(text), charset);
  Desktop().SetClipboardText(text);
}
