// An HL7 text sent from the manager's windows to the HL7 host: in the default character set, framed
// for MLLP, connected, sent and answered on a thread of its own while the window keeps answering
// (its paints and the window manager's pings, never the user's input, which waits), and the
// receiver's answer put in the operator's words.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "net/hl7/HL7Sender.h"
#include "worklist/WorklistItem.h"

class TlsContext;

// The text's bytes in the default character set, up to its first NUL: what goes into a frame or an
// exported file.
std::string DefaultCharsetBytes(const std::string& text);

// The text with every segment ended by CR alone, as HL7 ends segments on the wire: the editors and
// the builder end lines with CR LF, whose LF a strict receiver reads as the next segment's first byte.
std::string WithHL7SegmentEnds(const std::string& text);

// Sends the text and waits for the receiver's answer with the window's input held. None when the
// program was told to end meanwhile: the send is then stopped, and nothing more should be shown.
std::optional<HL7SendResult> SendHL7Text(const std::string& host, unsigned port, const std::string& text,
                                         std::shared_ptr<TlsContext> tls);

// Why a send that was not accepted failed, in the interface language: the receiver's code and MSA-3
// text for a refusal, no answer within the time-out, a broken or refused connection.
std::string HL7SendFailureText(const HL7SendResult& result);

// The record a message was made from, in the interface language: its patient name, patient ID and
// accession number, one a line.
std::string HL7RecordLines(const WorklistItem& record);
