// A throw-away certificate authority for tests.
//
// make_test_certificates() creates, in memory, a self-signed CA and one server
// certificate issued by it for the given DNS names and IP addresses (P-256
// keys, SHA-256 signatures, valid from an hour ago for 30 days). Tests write
// the CA certificate to a file and point SSL_CERT_FILE at it, so that the
// client under test verifies the server's chain and host name exactly as it
// would against a public endpoint: nothing in the client is switched off.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace zdr::test {

struct test_certificates {
    std::string ca_certificate_pem;
    std::string server_certificate_pem; // the server certificate only
    std::string server_key_pem;         // PKCS#8, unencrypted
};

// Throws std::runtime_error naming the OpenSSL step that failed.
test_certificates make_test_certificates(const std::vector<std::string>& dns_names,
                                         const std::vector<std::string>& ip_addresses);

// Writes `pem` to `path` (replacing it) and returns the path.
std::filesystem::path write_pem_file(const std::filesystem::path& path, const std::string& pem);

} // namespace zdr::test
