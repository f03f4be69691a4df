/*
 * Answers a C-FIND-RQ from two command sets derived from the request at construction: one reused
 * for each match, one for the closing response. The Append methods encode them into the caller's
 * buffer, while the other methods only rewrite fields in the stored sets. A change therefore shows
 * only in responses appended after it, and where several methods set the final status, the last
 * call wins.
 */
#include "net/MCNetCFindSCP.h"

namespace {
constexpr std::uint16_t kCFindResponse = 0x8020;
}

MCNetCFindSCP::MCNetCFindSCP(const MCNetFieldArray& request) : pending_(request), final_(request) {
  DeriveResponse(pending_, kCFindResponse, kDataSetFollows, kStatusPending);
  DeriveResponse(final_, kCFindResponse, kNoDataSet, kStatusSuccess);
}

bool MCNetCFindSCP::AppendPending(MCNetData& out, MCNetFieldArray& match, std::uint8_t dataSetSyntax,
                                  std::uint8_t contextId, std::uint32_t peerMaxPduLength) {
  // The command set must precede its data set. If the second append fails, the command may already
  // stand in the buffer, so after false its end can be half a response.
  return AppendCommand(out, pending_, contextId, peerMaxPduLength) &&
         AppendDataSet(out, match, dataSetSyntax, contextId, peerMaxPduLength);
}

void MCNetCFindSCP::WarnOfUnmatchedKeys() { SetUInt16(pending_, 0x0000, kStatus, kStatusPendingWithWarning); }

void MCNetCFindSCP::FailFinal(const std::string& comment) {
  SetUInt16(final_, 0x0000, kStatus, kStatusUnableToProcess);
  SetText(final_, 0x0000, kErrorComment, comment);
}

void MCNetCFindSCP::RefuseForLackOfResources(const std::string& comment) {
  SetUInt16(final_, 0x0000, kStatus, kStatusOutOfResources);
  SetText(final_, 0x0000, kErrorComment, comment);
}

void MCNetCFindSCP::RefuseFinal() { SetUInt16(final_, 0x0000, kStatus, kStatusSopClassNotSupported); }

void MCNetCFindSCP::RefuseIdentifier(std::uint16_t group, std::uint16_t element, const std::string& comment) {
  SetUInt16(final_, 0x0000, kStatus, kStatusIdentifierDoesNotMatch);
  // The tag is stored as two little endian 16-bit numbers, group first: (0040,0100) becomes 40 00
  // 00 01.
  const std::uint8_t tag[4] = {static_cast<std::uint8_t>(group & 0xFF), static_cast<std::uint8_t>(group >> 8),
                               static_cast<std::uint8_t>(element & 0xFF),
                               static_cast<std::uint8_t>(element >> 8)};
  MCNetField offending;
  offending.SetValue(0x0000, kOffendingElement, sizeof tag, tag);
  final_.SetField(&offending);
  SetText(final_, 0x0000, kErrorComment, comment);
}

void MCNetCFindSCP::RefuseUnreadableIdentifier(const std::string& comment) {
  SetUInt16(final_, 0x0000, kStatus, kStatusIdentifierDoesNotMatch);
  SetText(final_, 0x0000, kErrorComment, comment);
}

void MCNetCFindSCP::CancelFinal() { SetUInt16(final_, 0x0000, kStatus, kStatusCancel); }

bool MCNetCFindSCP::AppendFinal(MCNetData& out, std::uint8_t contextId, std::uint32_t peerMaxPduLength) {
  return AppendCommand(out, final_, contextId, peerMaxPduLength);
}
