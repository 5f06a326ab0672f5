#include "dns/wire_build.hpp"

#include <algorithm>
#include <cstring>

namespace wardlet::dns::wire {

namespace {

// Header of a reply to req: ID, QR, opcode, and RD/CD for standard queries.
Header replyHeader(const Info& req, std::uint8_t rc) {
    Header h;
    h.id = req.header.id;
    std::uint8_t op = req.header.opcode();
    h.flags = static_cast<std::uint16_t>(flag::QR | (op << 11) | rc);
    if (op == opcode::Query) h.flags |= req.header.flags & (flag::RD | flag::CD);
    h.qdcount = req.hasQuestion ? 1 : 0;
    return h;
}

void appendQuestion(const Question& q, Bytes& out) {
    auto w = q.name.wire();
    out.insert(out.end(), w.begin(), w.end());
    out.push_back(static_cast<std::uint8_t>(q.type >> 8));
    out.push_back(static_cast<std::uint8_t>(q.type));
    out.push_back(static_cast<std::uint8_t>(q.klass >> 8));
    out.push_back(static_cast<std::uint8_t>(q.klass));
}

void startReply(const Header& h, const Info& req, Bytes& out) {
    out.assign(kHeaderSize, 0);
    writeHeader(out, h);
    if (req.hasQuestion) appendQuestion(req.question, out);
}

void endReply(const Info& req, Bytes& out) {
    // Far below the size limits: a question and at most one small record.
    if (req.opt.present) (void)addOpt(out, kOwnUDPSize, req.opt.doBit);
}

// One A 0.0.0.0 or AAAA :: record answering the first question.
void appendSinkholeRecord(std::uint16_t qt, Bytes& out) {
    std::uint16_t rdlen = qt == type::A ? 4 : 16;
    // Owner: a pointer to the question name at offset 12, so it is the client's spelling.
    const std::uint8_t fixed[12] = {0xC0, 0x0C,
                                    static_cast<std::uint8_t>(qt >> 8), static_cast<std::uint8_t>(qt),
                                    0, static_cast<std::uint8_t>(klass::IN),
                                    0, 0, 0, static_cast<std::uint8_t>(kSinkholeTTL),
                                    0, static_cast<std::uint8_t>(rdlen)};
    out.insert(out.end(), std::begin(fixed), std::end(fixed));
    out.insert(out.end(), rdlen, 0);  // 0.0.0.0 or ::
}

}  // namespace

void buildErrorReply(const Info& req, std::uint8_t rc, Bytes& out) {
    startReply(replyHeader(req, rc), req, out);
    endReply(req, out);
}

void buildSinkhole(const Info& req, Bytes& out) {
    Header h = replyHeader(req, rcode::NoError);
    std::uint16_t qt = req.question.type;
    bool addr = req.hasQuestion && (qt == type::A || qt == type::AAAA);
    h.ancount = addr ? 1 : 0;
    startReply(h, req, out);
    if (addr) appendSinkholeRecord(qt, out);
    endReply(req, out);
}

WireError truncateTo(Bytes& msg, std::size_t size) {
    size = std::clamp(size, kMinUDPSize, kMaxMessage);
    if (msg.size() <= size) return WireError::kOk;
    Info info;
    if (auto e = parse(msg, info); e != WireError::kOk) return e;
    const Opt opt = info.opt;
    std::size_t optLen = opt.present ? opt.end - opt.start : 0;
    bool optKept = false;  // OPT lies inside the kept prefix, in its place
    bool stopped = false;
    std::size_t cut = info.questionEnd;
    std::uint16_t kept[3] = {0, 0, 0};
    forEachRecord(msg, info, [&](const Record& r) {
        if (stopped) return;
        bool isOpt = opt.present && r.start == opt.start;
        std::size_t need = r.end + ((optKept || isOpt || !opt.present) ? 0 : optLen);
        if (need > size) {
            stopped = true;
            return;
        }
        optKept = optKept || isOpt;
        cut = r.end;
        ++kept[static_cast<int>(r.section)];
    });
    std::size_t total = std::size_t{info.header.ancount} + info.header.nscount + info.header.arcount;
    std::size_t dropped = total - kept[0] - kept[1] - kept[2];
    if (opt.present && !optKept) {
        // Move the OPT record right after the kept records, with a root owner name; when
        // even that does not fit, keep it without its options.
        std::size_t p = 0;
        readName(msg, opt.start, nullptr, p);  // parse() validated it
        std::size_t body = opt.end - p;        // type, class, TTL, rdlen, rdata
        bool room = cut + 1 + body <= size;
        std::size_t len = room ? body : 10;
        msg[cut] = 0;
        std::memmove(msg.data() + cut + 1, msg.data() + p, len);
        if (!room) put16(msg, cut + 1 + 8, 0);
        msg.resize(cut + 1 + len);
        ++kept[2];
        --dropped;
    } else {
        msg.resize(cut);
    }
    Header h = info.header;
    h.ancount = kept[0];
    h.nscount = kept[1];
    h.arcount = kept[2];
    if (dropped > 0) h.flags |= flag::TC;
    writeHeader(msg, h);
    return WireError::kOk;
}

WireError buildQuery(const Name& name, std::uint16_t qtype, std::uint16_t id, QueryOptions opts,
                     Bytes& out) {
    if (name.empty()) return WireError::kBadText;
    Header h;
    h.id = id;
    h.flags = static_cast<std::uint16_t>((opts.rd ? flag::RD : 0) | (opts.cd ? flag::CD : 0));
    h.qdcount = 1;
    out.assign(kHeaderSize, 0);
    writeHeader(out, h);
    appendQuestion(Question{name, qtype, klass::IN}, out);
    if (opts.udpSize > 0) return addOpt(out, opts.udpSize, opts.doBit);
    return WireError::kOk;
}

}  // namespace wardlet::dns::wire
