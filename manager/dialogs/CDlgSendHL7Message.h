// The HL7 message sender (template 483): one message, typed, loaded from a file or pasted from the
// clipboard, sent in an MLLP frame to the host and port of the profile's section "HL7 Host" (which
// the HL7 host dialog edits too). The dialog stays open after each send, so several messages can go
// in a row; only Close ends it, with IDCANCEL.
#pragma once

#include <string>

#include "manager/app/MessageSink.h"
#include "manager/ui/MCDialogEx.h"

class CDlgSendHL7Message : public MCDialogEx {
  Q_OBJECT
 public:
  static constexpr int kTemplateId = 483;
  static constexpr int kHeaderId = 1146;
  static constexpr int kHostId = 1214;
  static constexpr int kPortId = 1213;
  static constexpr int kMessageId = 1238;
  static constexpr int kSendId = IDOK;
  static constexpr int kLoadFromFileId = 1139;
  static constexpr int kPasteId = 1133;

  explicit CDlgSendHL7Message(QWidget* parent = nullptr);

  std::string m_host;
  unsigned m_port = 0;
  std::string m_message;  // CR LF between its lines, as it is sent

  bool OnInitDialog() override;
  void DoDataExchange(DataExchange& exchange) override;

  // Reads an HL7 file into the message: the MLLP frame bytes become blanks, trailing white space
  // goes, and segments ended by CR alone get CR LF. False, the message unchanged, for a file that
  // cannot be read whole or is empty.
  bool LoadMessageFile(const std::string& path);
  void OnLoadFromFile();
  // The clipboard's text over the whole message.
  void OnPasteFromClipboard();
  // Stores host and port, then sends the message and says whether it went.
  void OnSend();
  // Host, port or message edited: the members follow the fields and "Send" the send rule.
  void OnFieldChange();

  // "Send" is enabled exactly while host, port and message are all given.
  bool SendRuleHolds() const { return !m_host.empty() && m_port != 0 && !m_message.empty(); }

 protected:
  // Button 1 is "Send", which Enter presses, also in the message field.
  void OnOK() override { OnSend(); }

 private:
  void LoadControls();
  // The port field into m_port: an empty field is 0, and so is a value above 65535, which is
  // refused with the range prompt once until the field holds a port again.
  void ReadPort(DataExchange& exchange);
  void UpdateSendButton();

  bool m_loading = false;
  bool m_portRefused = false;
};
