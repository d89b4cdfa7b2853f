/*
 * Tests that the HTTP client refuses a TLS server whose certificate no trusted authority signed.
 * The server is built in process: a fresh P-256 key and a certificate signed with that same key,
 * served by an OpenSSL context on a loopback port. A single background thread accepts one
 * connection and attempts the handshake. The test checks that `send` fails and that its error
 * mentions the certificate.
 */
#include "http/http_client.hpp"

#include <arpa/inet.h>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace lumidrop::http {
namespace {

// Each deleter calls the matching OpenSSL free function, so `unique_ptr` releases the key,
// certificate, context and per-connection SSL object on every exit path.
struct SslCtxDeleter {
    void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};
struct SslDeleter {
    void operator()(SSL* ssl) const { SSL_free(ssl); }
};
struct KeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertDeleter {
    void operator()(X509* cert) const { X509_free(cert); }
};

// A TLS server on loopback with a self-signed certificate for 127.0.0.1: it
// takes one connection and tries the handshake, which the client must refuse.
class SelfSignedServer {
public:
    SelfSignedServer() {
        key_.reset(EVP_EC_gen("P-256"));
        cert_.reset(X509_new());
        // Version numbers are zero-based here, so 2 marks an X.509 v3 certificate.
        X509_set_version(cert_.get(), 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert_.get()), 1);
        // The certificate is valid from an hour ago to an hour ahead, so it is current and the
        // refusal has to come from the trust check, not from expiry.
        X509_gmtime_adj(X509_getm_notBefore(cert_.get()), -3600);
        X509_gmtime_adj(X509_getm_notAfter(cert_.get()), 3600);
        X509_set_pubkey(cert_.get(), key_.get());
        X509_NAME* name = X509_get_subject_name(cert_.get());
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
        // Setting the issuer to the subject and signing with the certificate's own key makes it
        // self-signed.
        X509_set_issuer_name(cert_.get(), name);
        X509_sign(cert_.get(), key_.get(), EVP_sha256());
        ctx_.reset(SSL_CTX_new(TLS_server_method()));
        SSL_CTX_use_certificate(ctx_.get(), cert_.get());
        SSL_CTX_use_PrivateKey(ctx_.get(), key_.get());

        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(fd_, 4);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] {
            int client = ::accept(fd_, nullptr, nullptr);
            if (client < 0)
                return;
            std::unique_ptr<SSL, SslDeleter> ssl(SSL_new(ctx_.get()));
            SSL_set_fd(ssl.get(), client);
            // The handshake result is ignored, because the client is expected to abort it; the
            // thread then closes the socket and ends.
            SSL_accept(ssl.get());
            ::close(client);
        });
    }
    ~SelfSignedServer() {
        ::shutdown(fd_, SHUT_RDWR);
        thread_.join();
        ::close(fd_);
    }
    std::uint16_t port() const { return port_; }

private:
    std::unique_ptr<EVP_PKEY, KeyDeleter> key_;
    std::unique_ptr<X509, CertDeleter> cert_;
    std::unique_ptr<SSL_CTX, SslCtxDeleter> ctx_;
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
};

TEST(HttpClient, RefusesACertificateThatNobodyVouchesFor) {
    SelfSignedServer server;
    auto client = Client::create({.timeout = std::chrono::seconds{10}});
    ASSERT_TRUE(client);
    Request request;
    request.method = "GET";
    request.url = "https://127.0.0.1:" + std::to_string(server.port()) + "/service.php/Auth";
    auto response = client->send(request);
    ASSERT_FALSE(response);
    // The error text is streamed into the failure message so a mismatch shows what the client
    // actually reported.
    EXPECT_NE(response.error().find("certificate"), std::string::npos) << response.error();
}

} // namespace
} // namespace lumidrop::http
