#include "manager/commands/HL7Delivery.h"

#include "dicom/CharacterSets.h"
#include "manager/ui/DesktopServices.h"
#include "manager/ui/Localisation.h"
#include "net/hl7/Mllp.h"
#include "platform/Text.h"

namespace {

std::string Translated(const char* english) { return TranslateText(g_InterfaceLanguage, english); }

}  // namespace

std::string DefaultCharsetBytes(const std::string& text) {
  std::string bytes = ConvertMessageToCharset(text, DefaultCharset());
  const std::size_t end = bytes.find('\0');
  if (end != std::string::npos) bytes.resize(end);
  return bytes;
}

std::string WithHL7SegmentEnds(const std::string& text) {
  return ReplaceAll(ReplaceAll(text, "\r\n", "\r"), "\n", "\r");
}

std::optional<HL7SendResult> SendHL7Text(const std::string& host, unsigned port, const std::string& text,
                                         std::shared_ptr<TlsContext> tls) {
  HL7SendRun run(host, static_cast<int>(port), MllpFrame(DefaultCharsetBytes(WithHL7SegmentEnds(text))),
                 DefaultCharset(), std::move(tls));
  Desktop().WaitWithInputHeld([&run] { return run.Finished(); });
  if (!run.Finished()) {
    run.Stop();
    run.Join();
    return std::nullopt;
  }
  return run.Join();
}

std::string HL7SendFailureText(const HL7SendResult& result) {
  switch (result.outcome) {
    case HL7SendOutcome::Accepted:
      break;
    case HL7SendOutcome::Refused: {
      // The receiver's own words, as it wrote them: they are not the program's to translate.
      std::string why = result.answer.code.empty() ? std::string("?") : result.answer.code;
      if (!result.answer.text.empty()) why += ": " + result.answer.text;
      return Translated("The receiver refused the message") + "\n" + why;
    }
    case HL7SendOutcome::NoAnswer: {
      const int seconds = (g_HL7SendReceiveTimeoutMs.load() + 999) / 1000;
      return ReplaceAll(Translated("The receiver did not answer within %d seconds"), "%d",
                        std::to_string(seconds));
    }
    case HL7SendOutcome::Broken:
      return Translated("The connection to the receiver broke before it answered");
    case HL7SendOutcome::NotConnected:
      return Translated("The message could not be sent") + "\n" +
             Translated("The connection to the receiver could not be made");
    case HL7SendOutcome::Unreadable:
      return Translated("The receiver's answer is not an HL7 acknowledgement");
  }
  return std::string();
}

std::string HL7RecordLines(const WorklistItem& record) {
  std::string lines = Translated("Patient Name") + ": " + record.PATIENT_NAME + "\n" +
                      Translated("Patient ID") + ": " + record.PATIENT_ID;
  if (!record.ACCESSION_NUMBER.empty())
    lines += "\n" + Translated("Accession Number") + ": " + record.ACCESSION_NUMBER;
  return lines;
}
