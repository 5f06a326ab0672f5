#include "net/pem_certificates.hpp"

#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "base/log.hpp"

namespace wardlet::net {
namespace {

std::string opensslError() {
    const unsigned long e = ERR_peek_last_error();
    ERR_clear_error();
    if (e == 0) return "no PEM data";
    const char* reason = ERR_reason_error_string(e);
    return reason ? reason : "unknown error";
}

struct FileStamp {
    bool present = false;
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

    bool operator==(const FileStamp& o) const {
        return present == o.present && err == o.err && dev == o.dev && ino == o.ino &&
               size == o.size && mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec;
    }
};

struct BioDeleter {
    void operator()(BIO* b) const { BIO_free(b); }
};
using BioPtr = std::unique_ptr<BIO, BioDeleter>;

Result<BioPtr> openFile(const std::string& path) {
    BioPtr bio(BIO_new_file(path.c_str(), "r"));
    if (!bio) {
        ERR_clear_error();
        return fail(fmt::format("open {}: {}", path, std::strerror(errno)));
    }
    return bio;
}

}  // namespace

struct PemCertificateSource::Stamp {
    FileStamp cert, key;
    bool operator==(const Stamp&) const = default;
};

struct PemCertificateSource::Pair {
    X509* leaf = nullptr;
    STACK_OF(X509) * chain = nullptr;
    EVP_PKEY* key = nullptr;

    Pair() : chain(sk_X509_new_null()) {}
    ~Pair() {
        X509_free(leaf);
        sk_X509_pop_free(chain, X509_free);
        EVP_PKEY_free(key);
    }
    Pair(const Pair&) = delete;
    Pair& operator=(const Pair&) = delete;

    static Result<std::shared_ptr<const Pair>> load(const std::string& certFile,
                                                    const std::string& keyFile) {
        auto p = std::make_shared<Pair>();
        auto certBio = openFile(certFile);
        if (!certBio) return fail(certBio.error());
        p->leaf = PEM_read_bio_X509(certBio->get(), nullptr, nullptr, nullptr);
        if (!p->leaf) return fail(fmt::format("{}: no certificate: {}", certFile, opensslError()));
        while (X509* more = PEM_read_bio_X509(certBio->get(), nullptr, nullptr, nullptr))
            sk_X509_push(p->chain, more);
        ERR_clear_error();  // the end of the file reads as an error
        auto keyBio = openFile(keyFile);
        if (!keyBio) return fail(keyBio.error());
        p->key = PEM_read_bio_PrivateKey(keyBio->get(), nullptr, nullptr, nullptr);
        if (!p->key) return fail(fmt::format("{}: no private key: {}", keyFile, opensslError()));
        if (X509_check_private_key(p->leaf, p->key) != 1) {
            ERR_clear_error();
            return fail(fmt::format("{} does not match the certificate in {}", keyFile, certFile));
        }
        return std::shared_ptr<const Pair>(std::move(p));
    }
};

PemCertificateSource::PemCertificateSource(std::string certFile, std::string keyFile)
    : certFile_(std::move(certFile)), keyFile_(std::move(keyFile)) {}

PemCertificateSource::~PemCertificateSource() = default;

Status PemCertificateSource::Select(SSL* ssl) {
    if (certFile_.empty() || keyFile_.empty()) return fail("no certificate configured");
    std::shared_ptr<const Pair> pair;
    {
        std::lock_guard lock(mu_);
        Stamp now{FileStamp::of(certFile_), FileStamp::of(keyFile_)};
        if (!stamp_ || !(*stamp_ == now)) {
            stamp_ = std::make_unique<Stamp>(now);
            auto loaded = Pair::load(certFile_, keyFile_);
            if (loaded) {
                pair_ = std::move(*loaded);
                broken_.clear();
            } else {
                pair_.reset();
                broken_ = loaded.error().message();
                base::logf("tls: certificate {} with key {}: {}", certFile_, keyFile_, broken_);
            }
        }
        if (!pair_) return fail(broken_);
        pair = pair_;
    }
    // The SSL takes references of its own, so the pair may be replaced after.
    if (SSL_use_cert_and_key(ssl, pair->leaf, pair->key, pair->chain, 1) != 1) {
        return fail("tls: use certificate: " + opensslError());
    }
    return {};
}

}  // namespace wardlet::net
