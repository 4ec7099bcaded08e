#pragma once

// TLS 1.3 for the QUIC connections: our Ed25519 key presented as a raw public key, the peer's
// key checked while the handshake runs, ALPN mandatory.

#include "core/result.h"
#include "duet/identity.h"

#include <gnutls/gnutls.h>
#include <memory>
#include <ngtcp2/ngtcp2_crypto.h>
#include <optional>
#include <string>
#include <vector>

namespace vantrel::duet::quic {

// The endpoint's key pair in GnuTLS's form, shared by all its sessions.
class TlsCredentials
{
public:
    static Result<std::unique_ptr<TlsCredentials>> create(const SecretKey& key);
    ~TlsCredentials();
    TlsCredentials(const TlsCredentials&) = delete;
    TlsCredentials& operator=(const TlsCredentials&) = delete;

    gnutls_certificate_credentials_t get() const { return m_credentials; }

private:
    TlsCredentials() = default;
    gnutls_certificate_credentials_t m_credentials = nullptr;
};

// What a session reaches through its user pointer: ngtcp2's helper finds the connection, and
// the verify callback checks and records the peer's key.
struct TlsLink
{
    ngtcp2_crypto_conn_ref ref{}; // the session's user pointer; its user_data is this link
    ngtcp2_conn* conn = nullptr;
    std::optional<EndpointId> expectedPeer; // set when dialling
    std::optional<EndpointId> provenPeer;   // the key the peer presented
    std::string refusal;                    // why the peer's key was refused
};

enum class TlsRole { Client, Server };

class TlsSession
{
public:
    // `link` must outlive the session. A client offers `alpns` (one), a server accepts them.
    static Result<std::unique_ptr<TlsSession>> create(TlsRole role, const TlsCredentials& creds,
                                                      const std::vector<std::string>& alpns,
                                                      TlsLink& link);
    ~TlsSession();
    TlsSession(const TlsSession&) = delete;
    TlsSession& operator=(const TlsSession&) = delete;

    gnutls_session_t get() const { return m_session; }
    // The negotiated application protocol, empty when none.
    std::string selectedAlpn() const;

private:
    TlsSession() = default;
    gnutls_session_t m_session = nullptr;
};

// "alert 120 (No supported application protocol could be negotiated)".
std::string describeTlsAlert(std::uint8_t alert);

} // namespace vantrel::duet::quic
