/*
 * Keeps the certificate pair from two PEM files ready for handshakes. Select stats both files
 * under mu_, reloads the pair when the stamp differs from the stored one, and installs it on the
 * SSL after releasing the lock. A failed load is remembered as well as a good one: its stamp
 * stays, and later handshakes get the stored error until a stamp changes.
 */
#include "net/pem_certificates.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "base/file_io.hpp"
#include "base/log.hpp"

namespace wardlet::net {
namespace {

struct FileStamp {
    bool present = false;
    // Compared too, so a stat failure that turns from ENOENT into EACCES counts as a change.
    int err = 0;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    timespec mtime{};

    static FileStamp of(const std::string& path) {
        FileStamp s;
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) {
            s.err = errno;
            return s;
        }
        s.present = true;
        s.dev = st.st_dev;
        s.ino = st.st_ino;
        s.size = st.st_size;
        s.mtime = st.st_mtim;
        return s;
    }

    // Written out because timespec has no operator==; Stamp can default its own on top of this
    // one.
    bool operator==(const FileStamp& o) const {
        return present == o.present && err == o.err && dev == o.dev && ino == o.ino &&
               size == o.size && mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec;
    }
};

Result<std::string> readAll(const std::string& path) {
    base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return fail(base::sysError("open", path, errno));
    return base::readFd(fd.get(), path);
}

}  // namespace

struct PemCertificateSource::Stamp {
    FileStamp cert, key;
    bool operator==(const Stamp&) const = default;
};

namespace {

Result<std::shared_ptr<const CertifiedKey>> load(const std::string& certFile,
                                                 const std::string& keyFile) {
    auto chain = readAll(certFile);
    if (!chain) return fail(chain.error());
    auto key = readAll(keyFile);
    if (!key) return fail(key.error());
    return CertifiedKey::FromPem(*chain, *key, certFile + " and " + keyFile);
}

}  // namespace

PemCertificateSource::PemCertificateSource(std::string certFile, std::string keyFile)
    : certFile_(std::move(certFile)), keyFile_(std::move(keyFile)) {}

// Defined here, where Stamp is complete, as unique_ptr needs to delete it.
PemCertificateSource::~PemCertificateSource() = default;

Status PemCertificateSource::Select(SSL* ssl) {
    if (certFile_.empty() || keyFile_.empty()) return fail("no certificate configured");
    std::shared_ptr<const CertifiedKey> pair;
    {
        std::lock_guard lock(mu_);
        // Taken before the files are read: a file replaced in between leaves an older stamp here,
        // so the next handshake loads again.
        Stamp now{FileStamp::of(certFile_), FileStamp::of(keyFile_)};
        if (!stamp_ || !(*stamp_ == now)) {
            // Stored before the outcome is known, so a broken pair is neither parsed nor logged
            // again at each handshake.
            stamp_ = std::make_unique<Stamp>(now);
            auto loaded = load(certFile_, keyFile_);
            if (loaded) {
                pair_ = std::move(*loaded);
                broken_.clear();
            } else {
                pair_.reset();
                broken_ = loaded.error().message();
                base::logf("tls: certificate: {}", broken_);
            }
        }
        if (!pair_) return fail(broken_);
        pair = pair_;
    }
    // The SSL takes references of its own, so the pair may be replaced after.
    return pair->Use(ssl);
}

}  // namespace wardlet::net
