#pragma once

// DNS wire codec: shared constants, the owned message type and type mnemonics.
//
// Public API (namespace wardlet::dns::wire):
//   Bytes                       an owned DNS message in wire form (std::vector<uint8_t>)
//   WireError / errorText(e)    why a message or name was refused; kOk is success
//   type::A, type::AAAA, ...    record type numbers; klass::IN; rcode::NoError, ...
//   TypeName(t)                 "A", "HTTPS", ...; empty text for a type without a mnemonic
//   TypeFromText(s)             mnemonic (any case), "TYPE123" or "123"; nullopt when neither
//
// The codec headers deliberately avoid <expected> so that the fuzz target builds with
// compilers whose standard library lacks it; errors are WireError values.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace wardlet::dns::wire {

using Bytes = std::vector<std::uint8_t>;

enum class WireError : std::uint8_t {
    kOk = 0,
    kShort,            // the message ends inside a field
    kBadLabel,         // a label length byte with the reserved 0x40/0x80 bits
    kNameTooLong,      // more than 255 bytes once decompressed, or a label over 63
    kBadPointer,       // a compression pointer that does not point strictly backwards
    kTooManyPointers,  // a name that follows more pointers than any real name needs
    kBadText,          // a name in text form that cannot be encoded
    kTooBig,           // the result would exceed 65535 bytes
};

const char* errorText(WireError e);

inline constexpr std::size_t kHeaderSize = 12;
inline constexpr std::size_t kMinUDPSize = 512;
inline constexpr std::size_t kMaxMessage = 65535;

namespace type {
inline constexpr std::uint16_t A = 1, NS = 2, CNAME = 5, SOA = 6, PTR = 12, MX = 15, TXT = 16,
                               AAAA = 28, SRV = 33, OPT = 41, DS = 43, RRSIG = 46, DNSKEY = 48,
                               SVCB = 64, HTTPS = 65, ANY = 255, CAA = 257;
}

namespace klass {
inline constexpr std::uint16_t IN = 1;
}

namespace rcode {
inline constexpr std::uint8_t NoError = 0, FormErr = 1, ServFail = 2, NXDomain = 3, NotImp = 4,
                              Refused = 5;
}

namespace opcode {
inline constexpr std::uint8_t Query = 0, Notify = 4, Update = 5;
}

// Header flag bits of the second 16-bit word.
namespace flag {
inline constexpr std::uint16_t QR = 0x8000, AA = 0x0400, TC = 0x0200, RD = 0x0100, RA = 0x0080,
                               AD = 0x0020, CD = 0x0010;
}

// The EDNS0 DO bit inside the OPT record's TTL field.
inline constexpr std::uint32_t kOptDO = 0x8000;

std::string_view TypeName(std::uint16_t t);
std::optional<std::uint16_t> TypeFromText(std::string_view s);

}  // namespace wardlet::dns::wire
