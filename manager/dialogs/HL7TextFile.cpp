/*
 * Empties the caller's text first and fills it only after a successful read, so no failure leaves
 * an earlier file's text.
 */
#include "manager/dialogs/HL7TextFile.h"

#include "dicom/CharacterSets.h"
#include "worklist/StoreFiles.h"

FileReadResult ReadHL7TextFile(const std::string& path, std::string& text) {
  text.clear();
  std::string bytes;
  const FileReadResult result = ReadUnlessStoreFile(path, bytes);
  if (result == FileReadResult::Read) text = ConvertMessageFromCharset(bytes, DefaultCharset());
  return result;
}
