/*
 * Sends an HL7 text to a receiver as one MLLP frame in the default character set and words what
 * came of it. SendHL7Text prepares the bytes, starts the run and waits on the desktop until it
 * finishes; HL7SendFailureText then turns the result into text for the user. The general sentences
 * go through the interface language, while the receiver's own words and the protocol details
 * beneath them stay untranslated.
 */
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
  // The message ends at the first NUL, so neither it nor what follows enters the frame.
  const std::size_t end = bytes.find('\0');
  if (end != std::string::npos) bytes.resize(end);
  return bytes;
}

// CR LF is replaced first; the other order would turn it into two CRs and so add an empty segment.
std::string WithHL7SegmentEnds(const std::string& text) {
  return ReplaceAll(ReplaceAll(text, "\r\n", "\r"), "\n", "\r");
}

std::optional<HL7SendResult> SendHL7Text(const std::string& host, unsigned port, const std::string& text,
                                         std::shared_ptr<TlsContext> tls) {
  HL7SendRun run(host, static_cast<int>(port), MllpFrame(DefaultCharsetBytes(WithHL7SegmentEnds(text))),
                 DefaultCharset(), std::move(tls));
  Desktop().WaitWithInputHeld([&run] { return run.Finished(); });
  // The wait can return with the run still going. It is then stopped and joined before the local
  // run goes out of scope, and no value tells the caller that there is no result.
  if (!run.Finished()) {
    run.Stop();
    run.Join();
    return std::nullopt;
  }
  return run.Join();
}

namespace {

// The receiver's own words, as it wrote them: they are not the program's to translate.
std::string AnswerWords(const HL7Answer& answer) {
  std::string words = answer.code.empty() ? std::string("?") : answer.code;
  if (!answer.text.empty()) words += ": " + answer.text;
  return words;
}

}  // namespace

// Empty for an accepted message, so an empty text means there is no failure to show.
std::string HL7SendFailureText(const HL7SendResult& result) {
  switch (result.outcome) {
    case HL7SendOutcome::Accepted:
      break;
    case HL7SendOutcome::Refused:
      return Translated("The receiver refused the message") + "\n" + AnswerWords(result.answer);
    // An answer that is not this message's whole acknowledgement is told with the words it holds
    // and, in HL7's terms beneath, what is wrong with it, as the DICOM clients tell theirs.
    case HL7SendOutcome::OtherMessage:
      return Translated("The receiver's answer is not an HL7 acknowledgement") + "\n" +
             AnswerWords(result.answer) + "\n" +
             (result.answer.controlId.empty()
                  ? Format("MSA-2 is empty: it names no message (MSH-10 sent: \"%s\")",
                           EscapeControlCharacters(result.sentControlId).c_str())
                  : Format("MSA-2 \"%s\" names another message than the MSH-10 sent, \"%s\"",
                           EscapeControlCharacters(result.answer.controlId).c_str(),
                           EscapeControlCharacters(result.sentControlId).c_str()));
    // Each missing block adds its own line, so an answer lacking both gets two; the receiver's
    // words appear only if an acknowledgement was found in it.
    case HL7SendOutcome::NotWhole: {
      std::string text = Translated("The receiver's answer is not an HL7 acknowledgement");
      if (result.answer.found) text += "\n" + AnswerWords(result.answer);
      if (!result.startBlock) text += "\nNo MLLP start block (0x0B)";
      if (!result.endBlock) text += "\nNo MLLP end block (0x1C 0x0D): the answer was cut short";
      return text;
    }
    case HL7SendOutcome::NoAnswer: {
      // Rounded up to whole seconds: 1500 ms is told as 2, and 1 ms as 1 rather than 0.
      const int seconds = (g_HL7SendReceiveTimeoutMs.load() + 999) / 1000;
      // The number is put in as plain text after translation, so a translated sentence is not used
      // as a format string.
      return ReplaceAll(Translated("The receiver did not answer within %d seconds"), "%d",
                        std::to_string(seconds));
    }
    case HL7SendOutcome::Broken:
      return Translated("The connection to the receiver broke before it answered");
    case HL7SendOutcome::NotConnected:
      return Translated("The message could not be sent") + "\n" +
             Translated("The connection to the receiver could not be made");
    case HL7SendOutcome::Unreadable:
      if (result.answerBytes.size() > kHL7AnswerLimit)
        return Translated("The receiver's answer is not an HL7 acknowledgement") + "\n" +
               Format("No MLLP end block within %zu bytes", kHL7AnswerLimit);
      return Translated("The receiver's answer is not an HL7 acknowledgement");
  }
  return std::string();
}

// Names the record by patient name and ID, even when these are empty; the accession number gets a
// line only when there is one.
std::string HL7RecordLines(const WorklistItem& record) {
  std::string lines = Translated("Patient Name") + ": " + record.PATIENT_NAME + "\n" +
                      Translated("Patient ID") + ": " + record.PATIENT_ID;
  if (!record.ACCESSION_NUMBER.empty())
    lines += "\n" + Translated("Accession Number") + ": " + record.ACCESSION_NUMBER;
  return lines;
}
