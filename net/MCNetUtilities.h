// Common base of the upper-layer classes: the association negotiator and the response builders.
#pragma once

#include <cstdint>
#include <string>

class MCNetUtilities {
public:
    virtual ~MCNetUtilities() = default;

    // Every multi-byte integer of the upper layer travels big-endian.
    static std::uint16_t ReadUInt16BE(const std::uint8_t* bytes);
    static std::uint32_t ReadUInt32BE(const std::uint8_t* bytes);

    // Root of the UIDs the derived classes make themselves (film boxes).
    std::string uidRoot;

protected:
    MCNetUtilities();
};
