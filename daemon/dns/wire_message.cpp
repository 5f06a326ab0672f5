/*
 * Reads DNS messages and patches them in place. parse checks the questions and records once and
 * leaves offsets and counts in Info, which the later functions use to walk the same buffer.
 * Patching TTLs, the ID or letter case keeps the length, so those offsets still apply. stripOpt
 * shortens the message and updates Info to match; addOpt lengthens it without an Info, so parse
 * again afterwards.
 */
#include "dns/wire_message.hpp"

#include <algorithm>

namespace wardlet::dns::wire {

bool readHeader(std::span<const std::uint8_t> msg, Header& h) {
    if (msg.size() < kHeaderSize) return false;
    h.id = get16(msg, 0);
    h.flags = get16(msg, 2);
    h.qdcount = get16(msg, 4);
    h.ancount = get16(msg, 6);
    h.nscount = get16(msg, 8);
    h.arcount = get16(msg, 10);
    return true;
}

// Does not check the size: msg must already hold kHeaderSize bytes.
void writeHeader(std::span<std::uint8_t> msg, const Header& h) {
    put16(msg, 0, h.id);
    put16(msg, 2, h.flags);
    put16(msg, 4, h.qdcount);
    put16(msg, 6, h.ancount);
    put16(msg, 8, h.nscount);
    put16(msg, 10, h.arcount);
}

WireError readRecord(std::span<const std::uint8_t> msg, std::size_t off, Section s, Record& r) {
    r.section = s;
    r.start = off;
    std::size_t p = 0;
    // With no target the name is checked and skipped; p becomes the offset just past it in the
    // record, even if it ends in a pointer.
    if (auto e = readName(msg, off, nullptr, p); e != WireError::kOk) return e;
    if (p + 10 > msg.size()) return WireError::kShort;
    r.fixedOff = p;
    r.type = get16(msg, p);
    r.klass = get16(msg, p + 2);
    r.ttl = get32(msg, p + 4);
    r.rdlen = get16(msg, p + 8);
    r.rdataOff = p + 10;
    // The ten fixed bytes were checked above; this keeps the RDATA inside the message too. On
    // failure r is left partly filled.
    if (r.rdataOff + r.rdlen > msg.size()) return WireError::kShort;
    r.end = r.rdataOff + r.rdlen;
    return WireError::kOk;
}

WireError parse(std::span<const std::uint8_t> msg, Info& info) {
    info = Info{};
    if (!readHeader(msg, info.header)) return WireError::kShort;
    std::size_t off = kHeaderSize;
    for (std::uint16_t i = 0; i < info.header.qdcount; ++i) {
        std::size_t p = 0;
        // Later questions are checked and skipped; the first alone is stored.
        Name* target = i == 0 ? &info.question.name : nullptr;
        if (auto e = readName(msg, off, target, p); e != WireError::kOk) return e;
        if (p + 4 > msg.size()) return WireError::kShort;
        if (i == 0) {
            info.question.type = get16(msg, p);
            info.question.klass = get16(msg, p + 2);
            info.hasQuestion = true;
        }
        off = p + 4;
    }
    // Set before the walk, which has only msg and info to find the records by.
    info.questionEnd = off;
    std::size_t total = std::size_t{info.header.ancount} + info.header.nscount + info.header.arcount;
    std::size_t seen = 0;
    auto e = forEachRecord(msg, info, [&](const Record& r) {
        ++seen;
        // The first OPT in the additional section wins. OPT reuses the class as the UDP size and
        // the TTL as flags: 0x01008000 gives extended rcode 1, version 0 and DO set.
        if (r.type == type::OPT && r.section == Section::Additional && !info.opt.present) {
            Opt& o = info.opt;
            o.present = true;
            o.start = r.start;
            o.end = r.end;
            o.udpSize = r.klass;
            o.extRcode = static_cast<std::uint8_t>(r.ttl >> 24);
            o.version = static_cast<std::uint8_t>(r.ttl >> 16);
            o.doBit = (r.ttl & kOptDO) != 0;
            o.last = seen == total;
        }
        // Ends up just past the last record. Bytes after it are not an error, so end can be less
        // than msg.size().
        info.end = r.end;
    });
    if (e != WireError::kOk) return e;
    if (total == 0) info.end = info.questionEnd;
    return WireError::kOk;
}

std::size_t udpLimit(const Info& req) {
    // Advertised sizes below 512 count as 512, as does a missing OPT record.
    if (req.opt.present && req.opt.udpSize > kMinUDPSize) return req.opt.udpSize;
    return kMinUDPSize;
}

std::uint32_t minTTL(std::span<const std::uint8_t> msg, const Info& info) {
    bool any = false;
    std::uint32_t m = 0;
    forEachRecord(msg, info, [&](const Record& r) {
        if (r.section == Section::Additional || r.type == type::OPT) return;
        // any marks the first record, since a TTL of 0 is a valid minimum and cannot mean "none
        // yet".
        if (!any || r.ttl < m) m = r.ttl;
        any = true;
    });
    return any ? m : kDefaultMinTTL;
}

void setID(std::span<std::uint8_t> msg, std::uint16_t id) {
    if (msg.size() >= 2) put16(msg, 0, id);
}

namespace {

template <class F>
void patchTTLs(std::span<std::uint8_t> msg, const Info& info, F&& change) {
    forEachRecord(msg, info, [&](const Record& r) {
        // An OPT record's TTL field holds the extended rcode, version and DO bit, so changing it
        // would corrupt them.
        if (r.type == type::OPT) return;
        put32(msg, r.fixedOff + 4, change(r.ttl));
    });
}

}  // namespace

void shiftTTL(std::span<std::uint8_t> msg, const Info& info, std::uint32_t age) {
    // Stops at 1 instead of wrapping: with age 17, a TTL of 300 becomes 283, and 17 or less
    // becomes 1.
    patchTTLs(msg, info, [age](std::uint32_t ttl) { return ttl > age ? ttl - age : 1u; });
}

void setTTL(std::span<std::uint8_t> msg, const Info& info, std::uint32_t ttl) {
    patchTTLs(msg, info, [ttl](std::uint32_t) { return ttl; });
}

// Rewrites the question in msg to the client's spelling and returns false if the names differ
// beyond case. info is not changed and keeps the old spelling.
bool matchQuestionCase(std::span<std::uint8_t> msg, const Info& info, const Name& client) {
    if (!info.hasQuestion || !equalFold(info.question.name, client)) return false;
    if (info.question.name == client) return true;
    // Same labels, same lengths: overwrite each label's bytes where the message keeps them,
    // following pointers exactly as readName does.
    std::size_t pos = kHeaderSize;
    std::size_t src = 0;
    // The hop limit ends the loop when pointers form a cycle.
    for (int hops = 0; pos < msg.size() && hops <= kMaxPointers;) {
        std::uint8_t c = msg[pos];
        if ((c & 0xC0) == 0xC0) {
            if (pos + 1 >= msg.size()) return false;
            pos = (static_cast<std::size_t>(c & 0x3F) << 8) | msg[pos + 1];
            ++hops;
            continue;
        }
        if (c == 0 || src >= client.len || pos + 1 + c > msg.size()) break;
        // Both names store a length byte before each label. The lengths are equal, so the + 1 on
        // each side skips them and copies just the letters.
        std::copy_n(client.bytes.begin() + src + 1, c, msg.begin() + pos + 1);
        src += c + 1u;
        pos += c + 1u;
    }
    return true;
}

void stripOpt(Bytes& msg, Info& info) {
    if (!info.opt.present) return;
    // Count the additional records that stay: those before the OPT record.
    std::uint16_t keep = 0;
    forEachRecord(msg, info, [&](const Record& r) {
        if (r.section == Section::Additional && r.start < info.opt.start) ++keep;
    });
    // Cuts everything from the OPT record on, including any records behind it, which is why keep
    // counts just those in front.
    msg.resize(info.opt.start);
    info.header.arcount = keep;
    put16(msg, 10, keep);
    info.end = msg.size();
    info.opt = Opt{};
}

WireError addOpt(Bytes& msg, std::uint16_t udpSize, bool doBit) {
    if (msg.size() < kHeaderSize) return WireError::kShort;
    std::uint16_t ar = get16(msg, 10);
    // One more record would wrap the 16-bit count to 0. Both limits are tested before msg is
    // touched, so an error leaves it unchanged.
    if (ar == 0xFFFF) return WireError::kTooBig;
    if (msg.size() + 11 > kMaxMessage) return WireError::kTooBig;
    const std::uint8_t opt[11] = {0,  // root owner
                                  0, static_cast<std::uint8_t>(type::OPT),
                                  static_cast<std::uint8_t>(udpSize >> 8), static_cast<std::uint8_t>(udpSize),
                                  0, 0, static_cast<std::uint8_t>(doBit ? 0x80 : 0), 0,
                                  0, 0};
    // Goes at the very end of the buffer, so msg must end with its last record; stray bytes there
    // would be read as the start of this one.
    msg.insert(msg.end(), std::begin(opt), std::end(opt));
    put16(msg, 10, static_cast<std::uint16_t>(ar + 1));
    return WireError::kOk;
}

}  // namespace wardlet::dns::wire
