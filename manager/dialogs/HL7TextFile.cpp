#include "manager/dialogs/HL7TextFile.h"

#include "dicom/CharacterSets.h"

FileReadResult ReadHL7TextFile(const std::string& path, std::string& text) {
  text.clear();
  std::string bytes;
  const FileReadResult result = ReadFileBytes(path, bytes);
  if (result == FileReadResult::Read) text = ConvertMessageFromCharset(bytes, DefaultCharset());
  return result;
}
