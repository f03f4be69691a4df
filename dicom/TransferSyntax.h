// The three transfer syntaxes the data model encodes: their codes, as Encode and Decode take them,
// and their UIDs, as association negotiation names them.
#pragma once

#include <cstdint>
#include <string_view>

// Codes 3 to 6 are read and written as explicit VR little endian; command sets always use implicit
// VR little endian.
inline constexpr std::uint8_t kImplicitVRLittleEndian = 0;
inline constexpr std::uint8_t kExplicitVRLittleEndian = 1;
inline constexpr std::uint8_t kExplicitVRBigEndian = 2;

inline constexpr const char* kImplicitVRLittleEndianUid = "1.2.840.10008.1.2";
inline constexpr const char* kExplicitVRLittleEndianUid = "1.2.840.10008.1.2.1";
inline constexpr const char* kExplicitVRBigEndianUid = "1.2.840.10008.1.2.2";

// The code a data set in the transfer syntax `uid` is read and written with: any syntax other than
// the two implicit and big-endian ones (explicit VR little endian, a compressed one, none) is read
// as explicit VR little endian.
inline std::uint8_t TransferSyntaxCodeOf(std::string_view uid) {
  if (uid == kImplicitVRLittleEndianUid) return kImplicitVRLittleEndian;
  if (uid == kExplicitVRBigEndianUid) return kExplicitVRBigEndian;
  return kExplicitVRLittleEndian;
}
