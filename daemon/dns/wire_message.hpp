#pragma once

// DNS wire codec: reading and patching whole messages on raw bytes.
//
// Public API (namespace wardlet::dns::wire):
//   Header                      the 12-byte header; qr(), opcode(), rcode(), tc(), rd(), cd() ...
//   readHeader(msg, h)          false when msg is shorter than a header
//   Info / parse(msg, info)     validate a whole message without allocating: header, first
//                               question (name decoded into a fixed buffer), every record
//                               walked (names checked, rdata inside the message), the EDNS0
//                               OPT record of the additional section found (size, DO bit)
//   Record / forEachRecord(msg, info, f)   f(const Record&) for every answer, authority and
//                               additional record, OPT included (check r.type)
//   udpLimit(info)              the reply size a UDP client accepts: its OPT size, else 512;
//                               never below 512
//   minTTL(msg, info)           smallest TTL of answer and authority records (OPT skipped),
//                               30 when there is none
//   setID / shiftTTL / setTTL   patch a private copy in place; TTL changes skip OPT
//   matchQuestionCase(msg, info, client)   overwrite the question name's letters with the
//                               client's spelling of the same name (equalFold required)
//   stripOpt(msg, info)         remove the OPT record (a reply to a client that sent none)
//   addOpt(msg, udpSize, doBit) append an OPT record (the message must have none)
//
// Every function here is safe on hostile input: offsets are checked before each read and
// names follow pointers only backwards, a bounded number of times.

#include <cstddef>
#include <cstdint>
#include <span>

#include "dns/wire_name.hpp"
#include "dns/wire_types.hpp"

namespace wardlet::dns::wire {

inline std::uint16_t get16(std::span<const std::uint8_t> m, std::size_t off) {
    return static_cast<std::uint16_t>((m[off] << 8) | m[off + 1]);
}
inline std::uint32_t get32(std::span<const std::uint8_t> m, std::size_t off) {
    return (static_cast<std::uint32_t>(m[off]) << 24) | (static_cast<std::uint32_t>(m[off + 1]) << 16) |
           (static_cast<std::uint32_t>(m[off + 2]) << 8) | m[off + 3];
}
inline void put16(std::span<std::uint8_t> m, std::size_t off, std::uint16_t v) {
    m[off] = static_cast<std::uint8_t>(v >> 8);
    m[off + 1] = static_cast<std::uint8_t>(v);
}
inline void put32(std::span<std::uint8_t> m, std::size_t off, std::uint32_t v) {
    m[off] = static_cast<std::uint8_t>(v >> 24);
    m[off + 1] = static_cast<std::uint8_t>(v >> 16);
    m[off + 2] = static_cast<std::uint8_t>(v >> 8);
    m[off + 3] = static_cast<std::uint8_t>(v);
}

struct Header {
    std::uint16_t id = 0;
    std::uint16_t flags = 0;
    std::uint16_t qdcount = 0, ancount = 0, nscount = 0, arcount = 0;

    bool qr() const { return flags & flag::QR; }
    std::uint8_t opcode() const { return static_cast<std::uint8_t>((flags >> 11) & 0xF); }
    std::uint8_t rcode() const { return static_cast<std::uint8_t>(flags & 0xF); }
    bool aa() const { return flags & flag::AA; }
    bool tc() const { return flags & flag::TC; }
    bool rd() const { return flags & flag::RD; }
    bool ra() const { return flags & flag::RA; }
    bool ad() const { return flags & flag::AD; }
    bool cd() const { return flags & flag::CD; }
};

bool readHeader(std::span<const std::uint8_t> msg, Header& h);
void writeHeader(std::span<std::uint8_t> msg, const Header& h);

struct Question {
    Name name;  // as the message spells it
    std::uint16_t type = 0;
    std::uint16_t klass = 0;
};

enum class Section : std::uint8_t { Answer, Authority, Additional };

struct Record {
    Section section = Section::Answer;
    std::size_t start = 0;     // first byte of the owner name
    std::size_t fixedOff = 0;  // the type field, just past the owner name
    std::uint16_t type = 0;
    std::uint16_t klass = 0;
    std::uint32_t ttl = 0;
    std::size_t rdataOff = 0;
    std::uint16_t rdlen = 0;
    std::size_t end = 0;  // just past the rdata
};

struct Opt {
    bool present = false;
    std::size_t start = 0, end = 0;
    std::uint16_t udpSize = 0;  // as advertised (the class field)
    std::uint8_t extRcode = 0;
    std::uint8_t version = 0;
    bool doBit = false;
    bool last = false;  // it is the message's final record
};

struct Info {
    Header header;
    bool hasQuestion = false;
    Question question;  // the first question
    std::size_t questionEnd = kHeaderSize;  // just past every question
    std::size_t end = kHeaderSize;          // just past the last record
    Opt opt;                                // the first OPT of the additional section
    std::uint16_t answers() const { return header.ancount; }
};

WireError parse(std::span<const std::uint8_t> msg, Info& info);

// Reads the record at off (a validated message, or a check is made).
WireError readRecord(std::span<const std::uint8_t> msg, std::size_t off, Section s, Record& r);

// Calls f for each record after the questions; stops at the first malformed one.
template <class F>
WireError forEachRecord(std::span<const std::uint8_t> msg, const Info& info, F&& f) {
    std::size_t off = info.questionEnd;
    const std::uint16_t counts[3] = {info.header.ancount, info.header.nscount, info.header.arcount};
    for (int s = 0; s < 3; ++s) {
        for (std::uint16_t i = 0; i < counts[s]; ++i) {
            Record r;
            if (auto e = readRecord(msg, off, static_cast<Section>(s), r); e != WireError::kOk) return e;
            f(r);
            off = r.end;
        }
    }
    return WireError::kOk;
}

std::size_t udpLimit(const Info& req);

inline constexpr std::uint32_t kDefaultMinTTL = 30;
std::uint32_t minTTL(std::span<const std::uint8_t> msg, const Info& info);

void setID(std::span<std::uint8_t> msg, std::uint16_t id);
// TTL = TTL - age when TTL > age, else 1.
void shiftTTL(std::span<std::uint8_t> msg, const Info& info, std::uint32_t age);
void setTTL(std::span<std::uint8_t> msg, const Info& info, std::uint32_t ttl);

bool matchQuestionCase(std::span<std::uint8_t> msg, const Info& info, const Name& client);

// Removes the OPT record; when other records follow it they are dropped too (they are
// additional data, and moving them could break their compression pointers). Updates info.
void stripOpt(Bytes& msg, Info& info);
WireError addOpt(Bytes& msg, std::uint16_t udpSize, bool doBit);

}  // namespace wardlet::dns::wire
