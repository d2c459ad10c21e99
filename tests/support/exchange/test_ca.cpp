/*
 * Builds a CA and a server certificate in memory with OpenSSL and returns both, with the server
 * key, as PEM text. make_test_certificates sets the order: a key, a certificate filled in but
 * unsigned, its extensions, and the signature last, because the signature covers everything before
 * it. The CA must be complete first, since the server certificate takes its issuer name and key
 * identifier from it. OpenSSL failures become exceptions, and unique_ptr owners free the objects
 * on those paths too.
 */
#include "tests/support/exchange/test_ca.hpp"

#include <atomic>
#include <fstream>
#include <memory>
#include <stdexcept>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace zdr::test {

namespace {

struct bio_free {
    void operator()(BIO* p) const noexcept { BIO_free(p); }
};
struct pkey_free {
    void operator()(EVP_PKEY* p) const noexcept { EVP_PKEY_free(p); }
};
struct x509_free {
    void operator()(X509* p) const noexcept { X509_free(p); }
};
struct ext_free {
    void operator()(X509_EXTENSION* p) const noexcept { X509_EXTENSION_free(p); }
};

using bio_ptr = std::unique_ptr<BIO, bio_free>;
using pkey_ptr = std::unique_ptr<EVP_PKEY, pkey_free>;
using x509_ptr = std::unique_ptr<X509, x509_free>;

// Takes the oldest entry off OpenSSL's error queue of this thread and throws it together with the
// name of the step.
[[noreturn]] void fail(const char* step)
{
    char buf[256] = {};
    ERR_error_string_n(ERR_get_error(), buf, sizeof buf);
    throw std::runtime_error(std::string{"test CA: "} + step + ": " + buf);
}

// OpenSSL reports failure as 0 or a negative value, while X509_sign returns the signature size on
// success, so anything above zero passes.
void check(int rc, const char* step)
{
    if (rc <= 0) fail(step);
}

pkey_ptr make_key()
{
    pkey_ptr key{EVP_EC_gen("P-256")};
    if (!key) fail("EVP_EC_gen");
    return key;
}

void add_extension(X509* cert, X509* issuer, int nid, const char* value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The context tells the extension code where to find keys: "hash" is computed from the
    // subject's public key, "keyid" is taken from the issuer. For the CA both are the same
    // certificate.
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    std::unique_ptr<X509_EXTENSION, ext_free> ext{X509V3_EXT_conf_nid(nullptr, &ctx, nid, value)};
    if (!ext) fail("X509V3_EXT_conf_nid");
    // The certificate stores its own copy, so `ext` still frees the original; -1 appends at the
    // end.
    check(X509_add_ext(cert, ext.get(), -1), "X509_add_ext");
}

// Returns an unsigned certificate, so that the caller can still add extensions before it signs. A
// null `issuer` makes the certificate its own issuer.
x509_ptr make_certificate(EVP_PKEY* key, const char* common_name, X509* issuer, EVP_PKEY* issuer_key)
{
    // Shared by all calls in the process, so two certificates never get the same serial number:
    // the first call of make_test_certificates uses 1000 for the CA and 1001 for the server.
    static std::atomic<long> serial{1000};
    x509_ptr cert{X509_new()};
    if (!cert) fail("X509_new");
    // The version field counts from zero: 2 means X.509 v3, the version that allows extensions.
    check(X509_set_version(cert.get(), 2), "X509_set_version");
    check(ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial.fetch_add(1)), "serial");
    if (!X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600)) fail("notBefore");
    // Both limits are offsets in seconds from the current time; this one is 2,592,000.
    if (!X509_gmtime_adj(X509_getm_notAfter(cert.get()), 30L * 24 * 3600)) fail("notAfter");
    check(X509_set_pubkey(cert.get(), key), "X509_set_pubkey");
    X509_NAME* name = X509_get_subject_name(cert.get());
    check(X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("zandora tests"),
                                     -1, -1, 0),
          "subject O");
    check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1,
                                     -1, 0),
          "subject CN");
    X509* signer = issuer ? issuer : cert.get();
    // Must follow the subject entries above: a self-issued certificate copies its own subject
    // here, which would otherwise still be empty.
    check(X509_set_issuer_name(cert.get(), X509_get_subject_name(signer)), "X509_set_issuer_name");
    (void)issuer_key;
    return cert;
}

std::string to_pem(X509* cert)
{
    bio_ptr bio{BIO_new(BIO_s_mem())};
    check(PEM_write_bio_X509(bio.get(), cert), "PEM_write_bio_X509");
    char* data = nullptr;
    // `data` points into the BIO's own memory, so the text is copied out before `bio` is
    // destroyed.
    const long n = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(n));
}

std::string to_pem(EVP_PKEY* key)
{
    bio_ptr bio{BIO_new(BIO_s_mem())};
    check(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr), "PEM_write_bio_PrivateKey");
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(n));
}

} // namespace

test_certificates make_test_certificates(const std::vector<std::string>& dns_names,
                                         const std::vector<std::string>& ip_addresses)
{
    pkey_ptr ca_key = make_key();
    x509_ptr ca = make_certificate(ca_key.get(), "zandora test CA", nullptr, nullptr);
    add_extension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE");
    add_extension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
    // The server's authority key identifier below is read from this extension, so the CA needs it
    // first.
    add_extension(ca.get(), ca.get(), NID_subject_key_identifier, "hash");
    check(X509_sign(ca.get(), ca_key.get(), EVP_sha256()), "X509_sign (CA)");

    std::string san;
    for (const auto& d : dns_names) san += (san.empty() ? "" : ",") + std::string{"DNS:"} + d;
    for (const auto& ip : ip_addresses) san += (san.empty() ? "" : ",") + std::string{"IP:"} + ip;
    // Besides refusing a certificate that no host could match, this makes the front() calls below
    // valid: at least one list has an entry.
    if (san.empty()) throw std::invalid_argument("test CA: a server certificate needs a name or an address");

    pkey_ptr server_key = make_key();
    const std::string cn = dns_names.empty() ? ip_addresses.front() : dns_names.front();
    x509_ptr server = make_certificate(server_key.get(), cn.c_str(), ca.get(), ca_key.get());
    add_extension(server.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE");
    add_extension(server.get(), ca.get(), NID_key_usage, "critical,digitalSignature");
    add_extension(server.get(), ca.get(), NID_ext_key_usage, "serverAuth");
    add_extension(server.get(), ca.get(), NID_subject_alt_name, san.c_str());
    add_extension(server.get(), ca.get(), NID_subject_key_identifier, "hash");
    add_extension(server.get(), ca.get(), NID_authority_key_identifier, "keyid:always");
    // Signed with the CA's key, not the server's own, which is what lets a client that trusts the
    // CA verify it.
    check(X509_sign(server.get(), ca_key.get(), EVP_sha256()), "X509_sign (server)");

    return test_certificates{to_pem(ca.get()), to_pem(server.get()), to_pem(server_key.get())};
}

std::filesystem::path write_pem_file(const std::filesystem::path& path, const std::string& pem)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << pem;
    out.close();
    // Checked after close(), which flushes the buffer, so one test covers a failed open, write or
    // flush.
    if (!out) throw std::runtime_error("cannot write " + path.string());
    return path;
}

} // namespace zdr::test
