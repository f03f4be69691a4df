/*
 * Keeps a host, a port and a message in step with their fields and sends the message on request.
 * LoadControls carries the members to the fields, and OnFieldChange carries edits back; m_loading
 * stops the second while the first is running. Both end in UpdateSendButton, so the button follows
 * the members. OnSend works from the members, not the fields, which is why each edit has to reach
 * them at once.
 */
#include "manager/dialogs/CDlgSendHL7Message.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include "manager/app/ClientTls.h"
#include "manager/app/ManagerSettings.h"
#include "manager/commands/CommandMessages.h"
#include "manager/commands/HL7Delivery.h"
#include "manager/dialogs/HL7TextFile.h"
#include "manager/ui/CButtonColor.h"
#include "manager/ui/DataExchange.h"
#include "manager/ui/DesktopServices.h"
#include "manager/ui/Localisation.h"
#include "net/hl7/Mllp.h"
#include "platform/Text.h"

namespace {

constexpr const char* kHostSection = "HL7 Host";
constexpr long long kHighestPort = 65535;

}  // namespace

CDlgSendHL7Message::CDlgSendHL7Message(QWidget* parent) : MCDialogEx(kTemplateId, parent, false) {}

bool CDlgSendHL7Message::OnInitDialog() {
  MCDialogEx::OnInitDialog();
  m_host = GetProfileString(kHostSection, "IP Address", "");
  m_port = static_cast<unsigned>(GetProfileInt(kHostSection, "Port", 0));
  // The first load happens before the change signals are connected; later loads rely on m_loading
  // to keep OnFieldChange quiet.
  LoadControls();
  if (auto* header = ControlAs<CButtonColor>(kHeaderId))
    header->SetCaption(TranslateText(g_InterfaceLanguage, "Send HL7 Message"));
  if (auto* load = ControlAs<QPushButton>(kLoadFromFileId))
    connect(load, &QPushButton::clicked, this, [this] { OnLoadFromFile(); });
  if (auto* paste = ControlAs<QPushButton>(kPasteId))
    connect(paste, &QPushButton::clicked, this, [this] { OnPasteFromClipboard(); });
  for (int id : {kHostId, kPortId}) {
    if (auto* field = ControlAs<QLineEdit>(id))
      connect(field, &QLineEdit::textChanged, this, [this] { OnFieldChange(); });
  }
  if (auto* message = ControlAs<QPlainTextEdit>(kMessageId))
    connect(message, &QPlainTextEdit::textChanged, this, [this] { OnFieldChange(); });
  return true;
}

void CDlgSendHL7Message::DoDataExchange(DataExchange& exchange) {
  // Each field loaded reports its change; reading the fields back then would overwrite the members
  // not loaded yet.
  const bool wasLoading = m_loading;
  // Only loading sets the flag. An outer load that has already set it keeps it, because the end of
  // this method restores the former value instead of clearing it.
  m_loading = m_loading || !exchange.SaveAndValidate();
  exchange.Text(kHostId, m_host);
  exchange.UnsignedInteger(kPortId, m_port);
  exchange.Range(kPortId, m_port, 0, kHighestPort);
  exchange.MultilineText(kMessageId, m_message);
  m_loading = wasLoading;
}

void CDlgSendHL7Message::LoadControls() {
  UpdateData(false);
  // Needed after a load, since the change signals that would otherwise update the button are
  // ignored while it runs.
  UpdateSendButton();
}

void CDlgSendHL7Message::UpdateSendButton() {
  if (auto* send = ControlAs<QPushButton>(kSendId)) send->setEnabled(SendRuleHolds());
}

void CDlgSendHL7Message::OnFieldChange() {
  if (m_loading) return;
  // Reads the fields one by one instead of through UpdateData(true), whose range check would not
  // know about m_portRefused; ReadPort keeps the prompt from coming back at each key.
  DataExchange exchange(*this, true);
  exchange.Text(kHostId, m_host);
  exchange.MultilineText(kMessageId, m_message);
  ReadPort(exchange);
  UpdateSendButton();
}

void CDlgSendHL7Message::ReadPort(DataExchange& exchange) {
  auto* field = ControlAs<QLineEdit>(kPortId);
  if (!field) return;
  // An empty text gives 0 and "70000" is parsed and refused. "1234567" has 7 characters and counts
  // as 65536 without being parsed, which keeps std::stoll from throwing on a very long number.
  const std::string text = Trim(field->text().toStdString());
  // The field takes digits only; more of them than any port has are just as much out of range.
  const long long value = text.empty() ? 0 : text.size() > 6 ? kHighestPort + 1 : std::stoll(text);
  if (value <= kHighestPort) {
    m_port = static_cast<unsigned>(value);
    // A valid or empty field ends the refusal, so the next value out of range prompts again.
    m_portRefused = false;
    return;
  }
  // Sending to the last port that was valid, while the field shows another, would be sending
  // somewhere the user did not ask for.
  m_port = 0;
  if (m_portRefused) return;
  // Set before the prompt appears, so a change reported while it is open does not raise a second
  // one.
  m_portRefused = true;
  exchange.Range(kPortId, value, 0, kHighestPort);
}

bool CDlgSendHL7Message::LoadMessageFile(const std::string& path) {
  std::string text;
  // The file is read into a local text, so a failure leaves m_message and the fields as they were.
  if (ReadHL7TextFile(path, text) != FileReadResult::Read) return false;
  for (char& c : text) {
    if (c == kMllpStartByte || c == kMllpEndByte) c = ' ';
  }
  // Runs after the frame bytes have become blanks; an end byte near the end of the file would
  // otherwise stop the trimming there.
  text = TrimRight(text);
  // Only a text without any CR LF is converted: "A\rB" becomes "A\r\nB", whereas "A\r\nB" would
  // turn into "A\r\n\nB".
  if (text.find("\r\n") == std::string::npos) text = ReplaceAll(std::move(text), "\r", "\r\n");
  m_message = std::move(text);
  LoadControls();
  // What is sent is what the field shows, a lone CR among CR LF ends included.
  OnFieldChange();
  return true;
}

void CDlgSendHL7Message::OnLoadFromFile() {
  const std::optional<std::string> path = Desktop().GetOpenFileName({"", "", kHL7FilesFilter, ""});
  if (!path) return;
  LoadMessageFile(*path);
  // The focus moves to the message whether or not the file could be loaded; after a failure the
  // old message is still there.
  if (QWidget* message = Control(kMessageId)) message->setFocus(Qt::OtherFocusReason);
}

void CDlgSendHL7Message::OnPasteFromClipboard() {
  auto* message = ControlAs<QPlainTextEdit>(kMessageId);
  if (!message) return;
  // Replacing a selection keeps the field's undo history, which setPlainText would discard, so the
  // user can take a paste back.
  message->selectAll();
  message->insertPlainText(QString::fromStdString(Desktop().ClipboardText()));
  message->ensureCursorVisible();
  OnFieldChange();
}

void CDlgSendHL7Message::OnSend() {
  // Host and port are stored first, so they are remembered even when the message is empty or the
  // sending fails.
  WriteProfileString(kHostSection, "IP Address", m_host);
  WriteProfileInt(kHostSection, "Port", static_cast<int>(m_port));
  if (m_message.empty()) return;
  std::shared_ptr<TlsContext> tls;
  if (!ClientTlsFor(kHL7HostProfileSection, tls)) return;
  const std::optional<HL7SendResult> result = SendHL7Text(m_host, m_port, m_message, tls);
  if (!result) return;  // the program is ending
  if (result->outcome == HL7SendOutcome::Accepted)
    ShowDialogMessage("The message was sent successfully", MessageIcon::Information);
  else
    ShowUntranslatedCommandMessage(HL7SendFailureText(*result), MessageIcon::Error);
}
