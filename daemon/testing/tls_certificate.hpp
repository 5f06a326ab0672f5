#pragma once

#include <string>
#include <string_view>

namespace wardlet::testing {

struct TestCertificate {
    std::string certPem;
    std::string keyPem;
};

// A fresh self-signed EC P-256 certificate for "localhost" and 127.0.0.1,
// valid from an hour ago for a day; it is its own CA for a test client.
TestCertificate MakeTestCertificate(std::string_view commonName = "wardlet test");

}  // namespace wardlet::testing
