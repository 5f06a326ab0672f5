#pragma once

// Messages and conversions shared by the DNS-over-HTTPS tests.

#include <string>

#include "base/base64url.hpp"
#include "dns/wire_message.hpp"
#include "testing/fake_upstream.hpp"

namespace wardlet::dns::test {

inline std::string text(const wire::Bytes& b) { return std::string(b.begin(), b.end()); }

inline std::string base64URL(const wire::Bytes& b) { return base::encodeBase64URL(text(b)); }

// A query for example.com and example.org in one message (QDCOUNT 2).
inline wire::Bytes withTwoQuestions() {
    wire::Bytes q = wardlet::testing::makeQuery("example.com", 1, 9);
    wire::Bytes second = wardlet::testing::makeQuery("example.org", 1, 9);
    q.insert(q.end(), second.begin() + wire::kHeaderSize, second.end());
    q[5] = 2;
    return q;
}

}  // namespace wardlet::dns::test
