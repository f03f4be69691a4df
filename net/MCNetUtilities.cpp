#include "net/MCNetUtilities.h"

MCNetUtilities::MCNetUtilities() : uidRoot("1.2.300") {}

std::uint16_t MCNetUtilities::ReadUInt16BE(const std::uint8_t* bytes)
{
    return static_cast<std::uint16_t>((bytes[0] << 8) | bytes[1]);
}

std::uint32_t MCNetUtilities::ReadUInt32BE(const std::uint8_t* bytes)
{
    return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) |
           std::uint32_t{bytes[3]};
}
