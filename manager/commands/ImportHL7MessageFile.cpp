#include "manager/commands/ImportHL7MessageFile.h"

#include "dicom/UidGenerator.h"
#include "manager/commands/CommandMessages.h"
#include "manager/dialogs/DialogFactory.h"
#include "manager/dialogs/WorklistRecordFields.h"
#include "manager/ui/Localisation.h"
#include "net/hl7/HL7OrderIntake.h"
#include "platform/Text.h"
#include "worklist/HL7Message.h"
#include "worklist/StoreFiles.h"
#include "worklist/WorklistDatabase.h"

namespace {

struct ImportAction {
  int previewMode;
  const char* success;
  const char* failure;
};

// The action of an order control code; null for a code that names none.
const ImportAction* ActionFor(const std::string& orderControl) {
  static const ImportAction kInsert{kImportRecordMode, "The message was imported successfully",
                                    "The message could not be imported"};
  static const ImportAction kUpdate{kUpdateRecordMode, "The message was updated successfully",
                                    "The message could not be updated"};
  static const ImportAction kDelete{kDeleteRecordMode, "The message was deleted successfully",
                                    "The message could not be deleted"};
  if (orderControl.empty() || orderControl == "NW") return &kInsert;
  if (orderControl == "SC" || orderControl == "XO" || orderControl == "RE") return &kUpdate;
  if (orderControl == "CA") return &kDelete;
  return nullptr;
}

}  // namespace

int ImportHL7MessageFile(const std::string& path) {
  std::string bytes;
  if (ReadUnlessStoreFile(path, bytes) != FileReadResult::Read) return 0;

  // Read as the HL7 port and the monitored folder read a message: in its MSH-18's character set,
  // every order of it, refused whole for what they refuse.
  HL7Message message = ReadReceivedHL7Message(bytes);
  bytes = std::string();
  if (message.msh.empty() || (message.Refusal() == nullptr && message.item.IsEmpty())) {
    ShowCommandMessage("This message does not contain HL7 segments", MessageIcon::Error);
    return 1;
  }
  if (const HL7Refusal* refusal = message.Refusal()) {
    ShowUntranslatedCommandMessage(TranslateText(g_InterfaceLanguage, "The message could not be imported") +
                                       "\n" + TranslateText(g_InterfaceLanguage, std::string(refusal->text)),
                                   MessageIcon::Error);
    return 1;
  }
  std::vector<HL7Order>& orders = message.orders;
  for (const HL7Order& order : orders) {
    if (ActionFor(order.orderControl) != nullptr) continue;
    // The translation is filled in, never used as a format: a translated text with another "%"
    // must not read arguments that are not there.
    const std::string text = ReplaceAll(TranslateText(g_InterfaceLanguage, "The command %s is not supported"),
                                        "%s", order.orderControl);
    ShowUntranslatedCommandMessage(text, MessageIcon::Error);
    return 1;
  }
  // Each order in its own preview; the message is applied only when every one was confirmed.
  for (HL7Order& order : orders) {
    const ImportAction* action = ActionFor(order.orderControl);
    // Only a new order gets a generated Study Instance UID, and the preview already shows it.
    if (action->previewMode == kImportRecordMode && ShouldGenerateStudyUID(order.item))
      order.item.STUDY_INSTANCE_UID = GenerateUID(g_StudyUIDRoot.Get());
    if (Dialogs().RunRecordEditor(action->previewMode, order.item) != IDOK) return 1;
  }
  const ImportAction* action = ActionFor(orders.front().orderControl);
  const bool applied = ApplyHL7Orders(orders) == nullptr;
  ShowCommandMessage(applied ? action->success : action->failure,
                     applied ? MessageIcon::Information : MessageIcon::Error);
  return 1;
}
