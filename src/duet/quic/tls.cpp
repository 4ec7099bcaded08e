/*
 * Turns an Ed25519 key into GnuTLS credentials and builds QUIC-ready TLS sessions that identify
 * the peer by its raw public key instead of a certificate chain. The credentials are made once and
 * lent to each session, and each session is tied to a caller-owned TlsLink through the GnuTLS
 * session pointer. During the handshake GnuTLS calls the verify function, which reads the expected
 * key from that link and stores either the proven key or the reason for refusal there.
 */
#include "duet/quic/tls.h"

#include <algorithm>
#include <cstring>
#include <gnutls/abstract.h>
#include <gnutls/x509.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>

namespace vantrel::duet::quic {
namespace {

// TLS 1.3 only (QUIC needs it) without the middlebox compatibility mode, and raw public keys
// only, in both directions.
constexpr const char* kPriority = "%DISABLE_TLS13_COMPAT_MODE:NORMAL:-VERS-ALL:+VERS-TLS1.3:"
                                  "-CTYPE-ALL:+CTYPE-CLI-RAWPK:+CTYPE-SRV-RAWPK";

std::string gnutlsFailure(const char* what, int rv)
{
    return std::string(what) + ": " + gnutls_strerror(rv);
}

// Frees GnuTLS-allocated data on every path; the private key is wiped first.
struct Datum
{
    gnutls_datum_t value{nullptr, 0};
    bool secret = false;
    ~Datum()
    {
        // gnutls_memset is used because a plain memset just before a free may be optimised away.
        if (value.data && secret)
            gnutls_memset(value.data, 0, value.size);
        // A datum that was never filled still holds null, which gnutls_free accepts.
        gnutls_free(value.data);
    }
};

// Borrows the bytes without copying, so the source must outlive the datum's use. The const_cast is
// needed only because gnutls_datum_t has a non-const pointer; the views made here are passed as
// input.
gnutls_datum_t view(const std::uint8_t* data, std::size_t size)
{
    return gnutls_datum_t{const_cast<unsigned char*>(data), static_cast<unsigned>(size)};
}

// The session pointer holds the address of the link's ref, because ngtcp2's helper expects an
// ngtcp2_crypto_conn_ref there; user_data leads on to the link itself. This works only after
// TlsSession::create() has set both.
TlsLink& linkOf(gnutls_session_t session)
{
    auto* ref = static_cast<ngtcp2_crypto_conn_ref*>(gnutls_session_get_ptr(session));
    return *static_cast<TlsLink*>(ref->user_data);
}

// The peer's Ed25519 key from its raw public key (a DER SubjectPublicKeyInfo).
Result<EndpointId> peerKey(gnutls_session_t session)
{
    // Checked first, because the presented bytes are a bare DER key only for this certificate
    // type.
    if (gnutls_certificate_type_get2(session, GNUTLS_CTYPE_PEERS) != GNUTLS_CRT_RAWPK)
        return fail("the peer did not present a raw public key");
    unsigned count = 0;
    const gnutls_datum_t* presented = gnutls_certificate_get_peers(session, &count);
    // A raw public key comes without a chain, so any count other than 1 is refused.
    if (!presented || count != 1)
        return fail("the peer did not present a key");
    gnutls_pubkey_t key = nullptr;
    if (gnutls_pubkey_init(&key) < 0)
        return fail("out of memory");
    std::unique_ptr<gnutls_pubkey_st, decltype(&gnutls_pubkey_deinit)> owned(key,
                                                                             gnutls_pubkey_deinit);
    if (gnutls_pubkey_import(key, presented, GNUTLS_X509_FMT_DER) < 0)
        return fail("the peer's key could not be read");
    if (gnutls_pubkey_get_pk_algorithm(key, nullptr) != GNUTLS_PK_EDDSA_ED25519)
        return fail("the peer's key is not an Ed25519 key");
    gnutls_ecc_curve_t curve{};
    Datum x;
    Datum y;
    // For Ed25519 the whole public key comes back in x and y stays empty. The size check must
    // precede the memcpy below, which reads id.size() bytes from x.
    if (gnutls_pubkey_export_ecc_raw2(key, &curve, &x.value, &y.value, 0) < 0 ||
        curve != GNUTLS_ECC_CURVE_ED25519 || x.value.size != EndpointId{}.size())
        return fail("the peer's key could not be read");
    EndpointId id;
    std::memcpy(id.data(), x.value.data, id.size());
    return id;
}

// Runs while the handshake is under way, once the peer's key has arrived. Refusing here
// aborts the handshake with an alert, so nothing is ever exchanged with a wrong peer.
int verifyPeer(gnutls_session_t session)
{
    TlsLink& link = linkOf(session);
    auto key = peerKey(session);
    if (!key) {
        // GnuTLS receives only a non-zero return, so the readable reason is left in the link.
        link.refusal = key.error();
        return -1;
    }
    // With no expected peer any readable Ed25519 key passes, and provenPeer tells whose it is.
    if (link.expectedPeer && *link.expectedPeer != *key) {
        link.refusal = "the peer's key is " + endpointIdText(*key) +
                       ", not the dialled endpoint id " + endpointIdText(*link.expectedPeer);
        return -1;
    }
    link.provenPeer = *key;
    return 0;
}

// Read afresh at each call, so link.conn may be filled in after the session is created, but it
// must be set before the handshake runs.
ngtcp2_conn* connOf(ngtcp2_crypto_conn_ref* ref)
{
    return static_cast<TlsLink*>(ref->user_data)->conn;
}

} // namespace

Result<std::unique_ptr<TlsCredentials>> TlsCredentials::create(const SecretKey& key)
{
    // Owned before anything is allocated, so each failure return below releases the credentials
    // through the destructor.
    std::unique_ptr<TlsCredentials> creds(new TlsCredentials());
    if (int rv = gnutls_certificate_allocate_credentials(&creds->m_credentials); rv < 0)
        return fail(gnutlsFailure("TLS credentials", rv));

    // Deriving the public half from the secret key means the two halves cannot disagree.
    const EndpointId id = endpointIdOf(key);
    const gnutls_datum_t publicKey = view(id.data(), id.size());
    const gnutls_datum_t secretKey = view(key.data(), key.size());

    gnutls_pubkey_t pub = nullptr;
    if (int rv = gnutls_pubkey_init(&pub); rv < 0)
        return fail(gnutlsFailure("TLS public key", rv));
    std::unique_ptr<gnutls_pubkey_st, decltype(&gnutls_pubkey_deinit)> ownedPub(
        pub, gnutls_pubkey_deinit);
    // The credentials call below takes encoded keys, not raw bytes, so the public key is wrapped
    // as a SubjectPublicKeyInfo and the private key as PKCS#8.
    Datum spki;
    if (int rv = gnutls_pubkey_import_ecc_raw(pub, GNUTLS_ECC_CURVE_ED25519, &publicKey, nullptr);
        rv < 0)
        return fail(gnutlsFailure("TLS public key", rv));
    if (int rv = gnutls_pubkey_export2(pub, GNUTLS_X509_FMT_DER, &spki.value); rv < 0)
        return fail(gnutlsFailure("TLS public key", rv));

    gnutls_x509_privkey_t priv = nullptr;
    if (int rv = gnutls_x509_privkey_init(&priv); rv < 0)
        return fail(gnutlsFailure("TLS private key", rv));
    std::unique_ptr<gnutls_x509_privkey_int, decltype(&gnutls_x509_privkey_deinit)> ownedPriv(
        priv, gnutls_x509_privkey_deinit);
    Datum pkcs8;
    // Set before the export, so every later exit wipes the unencrypted private key.
    pkcs8.secret = true;
    if (int rv = gnutls_x509_privkey_import_ecc_raw(priv, GNUTLS_ECC_CURVE_ED25519, &publicKey,
                                                    nullptr, &secretKey);
        rv < 0)
        return fail(gnutlsFailure("TLS private key", rv));
    if (int rv = gnutls_x509_privkey_export2_pkcs8(priv, GNUTLS_X509_FMT_DER, nullptr,
                                                   GNUTLS_PKCS_PLAIN, &pkcs8.value);
        rv < 0)
        return fail(gnutlsFailure("TLS private key", rv));

    if (int rv = gnutls_certificate_set_rawpk_key_mem(creds->m_credentials, &spki.value,
                                                      &pkcs8.value, GNUTLS_X509_FMT_DER, nullptr,
                                                      0, nullptr, 0, GNUTLS_PKCS_PLAIN);
        rv < 0)
        return fail(gnutlsFailure("TLS key pair", rv));
    return creds;
}

TlsCredentials::~TlsCredentials()
{
    if (m_credentials)
        gnutls_certificate_free_credentials(m_credentials);
}

Result<std::unique_ptr<TlsSession>> TlsSession::create(TlsRole role, const TlsCredentials& creds,
                                                       const std::vector<std::string>& alpns,
                                                       TlsLink& link)
{
    std::unique_ptr<TlsSession> tls(new TlsSession());
    // QUIC does not use TLS's EndOfEarlyData message, hence the second flag. Without
    // GNUTLS_ENABLE_RAWPK the raw key types in kPriority could not be negotiated.
    const unsigned flags = (role == TlsRole::Client ? GNUTLS_CLIENT : GNUTLS_SERVER) |
                           GNUTLS_NO_END_OF_EARLY_DATA | GNUTLS_ENABLE_RAWPK;
    if (int rv = gnutls_init(&tls->m_session, flags); rv < 0)
        return fail(gnutlsFailure("TLS session", rv));
    gnutls_session_t session = tls->m_session;

    const char* errorAt = nullptr;
    if (int rv = gnutls_priority_set_direct(session, kPriority, &errorAt); rv < 0)
        return fail(gnutlsFailure("TLS priorities", rv) + " at " + (errorAt ? errorAt : "?"));
    // Installs the hooks through which GnuTLS passes handshake messages and traffic secrets to
    // ngtcp2.
    const int configured = role == TlsRole::Client
                               ? ngtcp2_crypto_gnutls_configure_client_session(session)
                               : ngtcp2_crypto_gnutls_configure_server_session(session);
    if (configured != 0)
        return fail("TLS session: QUIC set-up failed");
    // GnuTLS keeps a pointer to the credentials rather than a copy, so they must outlive the
    // session.
    if (int rv = gnutls_credentials_set(session, GNUTLS_CRD_CERTIFICATE, creds.get()); rv < 0)
        return fail(gnutlsFailure("TLS credentials", rv));

    std::vector<gnutls_datum_t> protocols;
    for (const std::string& alpn : alpns)
        protocols.push_back(view(reinterpret_cast<const std::uint8_t*>(alpn.data()), alpn.size()));
    if (protocols.empty())
        return fail("TLS session: no application protocol");
    // The mandatory flag makes a handshake without a common protocol fail instead of going on with
    // none.
    if (int rv = gnutls_alpn_set_protocols(session, protocols.data(),
                                           static_cast<unsigned>(protocols.size()),
                                           GNUTLS_ALPN_MANDATORY);
        rv < 0)
        return fail(gnutlsFailure("TLS application protocols", rv));

    // Both sides prove a key: the client must present one too.
    if (role == TlsRole::Server)
        gnutls_certificate_server_set_request(session, GNUTLS_CERT_REQUIRE);
    gnutls_session_set_verify_function(session, verifyPeer);

    // The session stores the address of link.ref, so the link must stay at the same address as
    // long as the session lives.
    link.ref.get_conn = connOf;
    link.ref.user_data = &link;
    gnutls_session_set_ptr(session, &link.ref);
    return tls;
}

TlsSession::~TlsSession()
{
    if (m_session)
        gnutls_deinit(m_session);
}

std::string TlsSession::selectedAlpn() const
{
    // GnuTLS returns a pointer into the session's own memory, so the name is copied out.
    gnutls_datum_t selected{nullptr, 0};
    if (gnutls_alpn_get_selected_protocol(m_session, &selected) < 0 || !selected.data)
        return {};
    return std::string(reinterpret_cast<const char*>(selected.data), selected.size);
}

std::string describeTlsAlert(std::uint8_t alert)
{
    // A code without a known name yields just its number, such as "alert 200".
    const char* name = gnutls_alert_get_name(static_cast<gnutls_alert_description_t>(alert));
    return "alert " + std::to_string(alert) + (name ? " (" + std::string(name) + ")" : "");
}

} // namespace vantrel::duet::quic
