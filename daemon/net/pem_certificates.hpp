#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "net/certified_key.hpp"
#include "net/tls.hpp"

namespace wardlet::net {

// A certificate chain and its key from two PEM files, read again whenever
// either file changes (device, inode, size or modification time differ from
// the last read; a stat per file per handshake), so a replaced pair takes
// effect at the next handshake. While a file cannot be read or parsed, or the
// key does not match, every handshake fails (the previous pair is not used)
// and one log line tells why, once per broken version of the files. With no
// file names every handshake fails.
class PemCertificateSource final : public CertificateSource {
  public:
    PemCertificateSource(std::string certFile, std::string keyFile);
    ~PemCertificateSource() override;

    Status Select(SSL* ssl) override;

  private:
    struct Stamp;

    const std::string certFile_;
    const std::string keyFile_;
    std::mutex mu_;
    std::unique_ptr<Stamp> stamp_;              // of the files when last read
    std::shared_ptr<const CertifiedKey> pair_;  // what they held; empty when broken
    std::string broken_;                        // why they could not be used
};

}  // namespace wardlet::net
