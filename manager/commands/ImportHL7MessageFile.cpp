#include "manager/commands/ImportHL7MessageFile.h"

#include <fstream>
#include <iterator>

#include "dicom/CharacterSets.h"
#include "dicom/UidGenerator.h"
#include "manager/commands/CommandMessages.h"
#include "manager/dialogs/DialogFactory.h"
#include "manager/dialogs/WorklistRecordFields.h"
#include "manager/ui/Localisation.h"
#include "net/hl7/HL7OrderIntake.h"
#include "platform/Text.h"
#include "worklist/HL7Message.h"
#include "worklist/WorklistDatabase.h"

namespace {

struct ImportAction {
  int previewMode;
  bool (*apply)(WorklistItem&);
  const char* success;
  const char* failure;
};

bool Insert(WorklistItem& record) { return InsertWorklistRecord(record); }
bool Update(WorklistItem& record) { return UpdateWorklistRecord(record); }
bool Delete(WorklistItem& record) { return DeleteWorklistRecord(record); }

// The action of an order control code; null for a code that names none.
const ImportAction* ActionFor(const std::string& orderControl) {
  static const ImportAction kInsert{kImportRecordMode, Insert, "The message was imported successfully",
                                    "The message could not be imported"};
  static const ImportAction kUpdate{kUpdateRecordMode, Update, "The message was updated successfully",
                                    "The message could not be updated"};
  static const ImportAction kDelete{kDeleteRecordMode, Delete, "The message was deleted successfully",
                                    "The message could not be deleted"};
  if (orderControl.empty() || orderControl == "NW") return &kInsert;
  if (orderControl == "SC" || orderControl == "XO" || orderControl == "RE") return &kUpdate;
  if (orderControl == "CA") return &kDelete;
  return nullptr;
}

}  // namespace

int ImportHL7MessageFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return 0;
  std::string bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  if (file.bad() || bytes.empty()) return 0;
  file.close();
  bytes.resize(bytes.find('\0') == std::string::npos ? bytes.size() : bytes.find('\0'));

  const HL7Message message(ConvertMessageFromCharset(bytes, DefaultCharset()));
  const std::string orderControl = message.GetOrderControl();
  WorklistItem record = message.item;
  if (record.IsEmpty()) {
    ShowCommandMessage("This message does not contain HL7 segments", MessageIcon::Error);
    return 1;
  }
  const ImportAction* action = ActionFor(orderControl);
  if (!action) {
    // The translation is filled in, never used as a format: a translated text with another "%"
    // must not read arguments that are not there.
    const std::string text =
        ReplaceAll(TranslateText(g_InterfaceLanguage, "The command %s is not supported"), "%s", orderControl);
    ShowUntranslatedCommandMessage(text, MessageIcon::Error);
    return 1;
  }
  // Only a new order gets a generated Study Instance UID, and the preview already shows it.
  if (action->previewMode == kImportRecordMode && ShouldGenerateStudyUID(record))
    record.STUDY_INSTANCE_UID = GenerateUID(g_StudyUIDRoot.Get());

  if (Dialogs().RunRecordEditor(action->previewMode, record) != IDOK) return 1;
  const bool applied = action->apply(record);
  ShowCommandMessage(applied ? action->success : action->failure,
                     applied ? MessageIcon::Information : MessageIcon::Error);
  return 1;
}
