/*
 * Keeps a self-signed server certificate and its key in the state directory, and replaces the pair
 * when it no longer serves. ensureCertificate first tests the kept files: both must be readable,
 * the key must match, enough validity must be left and the wanted names and addresses must be
 * present. If a test fails, a new pair is built entirely in memory and only then written out, key
 * before certificate. OpenSSL objects are held in Owned pointers, so the early returns free them.
 * The fingerprint is computed separately, from whichever certificate file the caller names.
 */
#include "server/startup/Certificate.h"

#include <arpa/inet.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>

#include "server/net/TlsHelpers.h"
#include "server/state/StateFile.h"
#include "server/state/TokenFile.h"

namespace sarv {
namespace {

// 1 MiB, which also keeps the text's size within the int that BIO_write takes.
constexpr std::size_t kMaxPemBytes = 1 << 20;
// With 3650 days of validity, a pair is replaced by the first start that finds 30 days or less
// remaining, about day 3620.
constexpr long kReuseMarginSeconds = 30L * 86400;
constexpr long kValiditySeconds = 3650L * 86400;
// Not-before lies a day in the past, so a client whose clock is some hours slow does not find the
// certificate not yet valid.
constexpr long kBackdateSeconds = 86400;
constexpr std::size_t kMaxCommonNameBytes = 64;  // ub-common-name
constexpr const char* kFallbackCommonName = "vantrel-sarv";
constexpr const char* kMakeError = "the certificate could not be made (OpenSSL)";

// One deleter for the OpenSSL types used here: overloading picks the matching free function, so a
// further type held in Owned needs its own operator.
struct Free {
    void operator()(BIO* p) const { BIO_free(p); }
    void operator()(X509* p) const { X509_free(p); }
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
    void operator()(BIGNUM* p) const { BN_free(p); }
    void operator()(GENERAL_NAMES* p) const { GENERAL_NAMES_free(p); }
    void operator()(X509_EXTENSION* p) const { X509_EXTENSION_free(p); }
};
template <typename T>
using Owned = std::unique_ptr<T, Free>;

// A PEM file read without blocking (a FIFO at the name is no certificate)
// and without reading more than any real key or certificate needs. The
// kept pair is the state directory's (a link there is refused); a
// certificate given with --cert may be a link (as certificate tools make).
Owned<BIO> pemFile(const std::string& path, FileLinks links) {
    std::string text;
    if (readStateFilePrefix(path, text, kMaxPemBytes, nullptr, links) != StateFileRead::Read) return nullptr;
    Owned<BIO> bio(BIO_new(BIO_s_mem()));
    // The memory BIO takes a copy of the bytes, so it can be returned after text is gone. A short
    // write counts as failure.
    if (!bio || BIO_write(bio.get(), text.data(), static_cast<int>(text.size())) != static_cast<int>(text.size())) {
        return nullptr;
    }
    return bio;
}

Owned<X509> readCertificate(const std::string& path, FileLinks links) {
    Owned<BIO> bio = pemFile(path, links);
    // Only the first certificate in the file is read, also when a chain follows it.
    return Owned<X509>(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
}

Owned<EVP_PKEY> readKey(const std::string& path) {
    Owned<BIO> bio = pemFile(path, FileLinks::Refused);
    return Owned<EVP_PKEY>(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
}

// The canonical text of an IPv4 or IPv6 literal; empty for anything else.
std::string canonicalAddress(const std::string& text, unsigned char* bytes = nullptr, int* length = nullptr) {
    unsigned char buf[16];
    int family = AF_INET;
    // IPv4 is tried first, then IPv6. Converting to bytes and back gives one spelling per address:
    // 2001:0DB8:0::1 becomes 2001:db8::1, so texts can be compared directly.
    if (::inet_pton(AF_INET, text.c_str(), buf) != 1) {
        family = AF_INET6;
        if (::inet_pton(AF_INET6, text.c_str(), buf) != 1) return {};
    }
    char out[INET6_ADDRSTRLEN] = {};
    if (::inet_ntop(family, buf, out, sizeof out) == nullptr) return {};
    // The bytes are in network order, as a certificate stores them. The caller's buffer must have
    // room for 16, since the family is not known beforehand.
    if (bytes != nullptr) std::memcpy(bytes, buf, family == AF_INET ? 4 : 16);
    if (length != nullptr) *length = family == AF_INET ? 4 : 16;
    return out;
}

// Changes ASCII letters only, independent of the locale; DNS names compare without regard to case.
std::string lowerCase(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// The certificate's subjectAltName entries: DNS names in lower case and IP
// addresses in canonical text.
struct AltNames {
    std::vector<std::string> dns;
    std::vector<std::string> ip;
};

AltNames altNamesOf(X509* cert) {
    AltNames out;
    // This decodes a new structure that the caller owns. Null, for a missing or unreadable
    // extension, leaves both lists empty, so no wanted name is found in them.
    Owned<GENERAL_NAMES> names(
        static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr)));
    if (!names) return out;
    for (int i = 0; i < sk_GENERAL_NAME_num(names.get()); ++i) {
        const GENERAL_NAME* name = sk_GENERAL_NAME_value(names.get(), i);
        if (name->type == GEN_DNS) {
            const ASN1_STRING* s = name->d.dNSName;
            // The length is passed explicitly, because an ASN.1 string may contain a zero byte and
            // need not end in one.
            out.dns.push_back(lowerCase(std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)),
                                                    static_cast<std::size_t>(ASN1_STRING_length(s)))));
        } else if (name->type == GEN_IPADD) {
            const ASN1_STRING* s = name->d.iPAddress;
            const int n = ASN1_STRING_length(s);
            // Only 4 bytes (IPv4) and 16 bytes (IPv6) have a text form here; an entry of another
            // length is passed over.
            if (n != 4 && n != 16) continue;
            char text[INET6_ADDRSTRLEN] = {};
            if (::inet_ntop(n == 4 ? AF_INET : AF_INET6, ASN1_STRING_get0_data(s), text, sizeof text)) {
                out.ip.push_back(text);
            }
        }
    }
    return out;
}

bool contains(const std::vector<std::string>& list, const std::string& item) {
    for (const std::string& entry : list) {
        if (entry == item) return true;
    }
    return false;
}

bool validFor30MoreDays(X509* cert) {
    // A certificate that ends in 20 days is refused, one that ends in 40 days accepted. An
    // unreadable time gives 0 and so is refused as well.
    time_t limit = std::time(nullptr) + kReuseMarginSeconds;
    // -1: the not-after time is before the limit; 0: it cannot be read.
    return X509_cmp_time(X509_get0_notAfter(cert), &limit) > 0;
}

// A false answer leads ensureCertificate to make a new pair. Names in the certificate beyond those
// asked for do no harm, so a shorter list still accepts the kept pair.
bool keptPairCovers(const std::string& certPath, const std::string& keyPath,
                    const std::vector<std::string>& dnsNames, const std::vector<std::string>& addresses) {
    Owned<X509> cert = readCertificate(certPath, FileLinks::Refused);
    if (!cert || !validFor30MoreDays(cert.get())) return false;
    Owned<EVP_PKEY> key = readKey(keyPath);
    // Catches files from two different pairs, as left behind when the key was written and the
    // certificate was not.
    if (!key || X509_check_private_key(cert.get(), key.get()) != 1) return false;
    const AltNames alt = altNamesOf(cert.get());
    for (const std::string& name : dnsNames) {
        if (!contains(alt.dns, lowerCase(name))) return false;
    }
    for (const std::string& address : addresses) {
        const std::string canonical = canonicalAddress(address);
        if (canonical.empty() || !contains(alt.ip, canonical)) return false;
    }
    return true;
}

// The first DNS name short enough for a CN; the subjectAltName keeps them all.
std::string commonNameOf(const std::vector<std::string>& dnsNames) {
    // OpenSSL refuses a CN over 64 bytes, and that would fail the whole pair. A 70-byte name is
    // passed over here, and the fallback serves when no name fits.
    for (const std::string& name : dnsNames) {
        if (!name.empty() && name.size() <= kMaxCommonNameBytes) return name;
    }
    return kFallbackCommonName;
}

bool setRandomSerial(X509* cert) {
    // 128 random bits with the top one cleared (0xff becomes 0x7f), so the encoded number needs no
    // extra leading zero byte and stays within 16 bytes.
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1) return false;
    bytes[0] &= 0x7f;  // always positive
    Owned<BIGNUM> serial(BN_bin2bn(bytes, sizeof bytes, nullptr));
    // The value is written straight into the certificate's own serial field, so no separate set
    // call follows.
    return serial && BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert)) != nullptr;
}

bool setSubject(X509* cert, const std::string& commonName) {
    // This points at the certificate's own subject, so the entries are added in place and the name
    // must not be freed here.
    X509_NAME* name = X509_get_subject_name(cert);
    const auto add = [name](const char* field, const std::string& value) {
        return X509_NAME_add_entry_by_txt(name, field, MBSTRING_ASC,
                                          reinterpret_cast<const unsigned char*>(value.c_str()),
                                          static_cast<int>(value.size()), -1, 0) == 1;
    };
    // The issuer is a copy of the subject, as self-signing needs, so it is set only after both
    // entries are in.
    return add("O", "Vantrel") && add("CN", commonName) && X509_set_issuer_name(cert, name) == 1;
}

// Built entry by entry, never from a configuration text, so a name holding
// ',' or ':' stays one DNS entry.
bool addAltNames(X509* cert, const std::vector<std::string>& dnsNames, const std::vector<std::string>& addresses) {
    Owned<GENERAL_NAMES> names(sk_GENERAL_NAME_new_null());
    if (!names) return false;
    const auto push = [&names](int type, int stringType, const unsigned char* data, int length) {
        ASN1_STRING* value = ASN1_STRING_type_new(stringType);
        GENERAL_NAME* entry = GENERAL_NAME_new();
        // Until they are joined, both objects belong to this function; the free calls accept null,
        // so one path covers each of the failures.
        if (value == nullptr || entry == nullptr || ASN1_STRING_set(value, data, length) != 1) {
            ASN1_STRING_free(value);
            GENERAL_NAME_free(entry);
            return false;
        }
        // From here the entry owns the value, and after a successful push the list owns the entry.
        // Freeing the entry on a failed push therefore frees the value too.
        GENERAL_NAME_set0_value(entry, type, value);
        if (sk_GENERAL_NAME_push(names.get(), entry) <= 0) {
            GENERAL_NAME_free(entry);
            return false;
        }
        return true;
    };
    for (const std::string& name : dnsNames) {
        // The name is stored as given; altNamesOf lowers the case when the certificate is read
        // back.
        if (!push(GEN_DNS, V_ASN1_IA5STRING, reinterpret_cast<const unsigned char*>(name.data()),
                  static_cast<int>(name.size()))) {
            return false;
        }
    }
    for (const std::string& address : addresses) {
        unsigned char bytes[16];
        int length = 0;
        if (canonicalAddress(address, bytes, &length).empty()) continue;  // not an IP literal
        if (!push(GEN_IPADD, V_ASN1_OCTET_STRING, bytes, length)) return false;
    }
    // The extension is encoded into the certificate, so the list still belongs to names and is
    // freed on return.
    return X509_add1_ext_i2d(cert, NID_subject_alt_name, names.get(), 0, X509V3_ADD_DEFAULT) == 1;
}

bool addExtension(X509* cert, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The certificate is both issuer and subject. The "hash" value of the subject key identifier
    // is computed from its public key, which must therefore be set before.
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    Owned<X509_EXTENSION> ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
    // X509_add_ext stores a copy, so ext is still freed here.
    return ext && X509_add_ext(cert, ext.get(), -1) == 1;
}

struct PemPair {
    std::string cert;
    std::string key;
};

bool makePair(const std::vector<std::string>& dnsNames, const std::vector<std::string>& addresses, PemPair& out) {
    Owned<EVP_PKEY> key(EVP_EC_gen("P-256"));
    Owned<X509> cert(X509_new());
    if (!key || !cert) return false;
    X509* x = cert.get();
    // The steps stop at the first failure, and their order matters: the public key comes before
    // the key identifier derived from it, and the signature comes last because it covers all the
    // fields before it. X509_sign returns the signature's size, hence the test for more than 0.
    const bool built = setRandomSerial(x) && X509_set_version(x, X509_VERSION_3) == 1 &&
                       X509_gmtime_adj(X509_getm_notBefore(x), -kBackdateSeconds) != nullptr &&
                       X509_gmtime_adj(X509_getm_notAfter(x), kValiditySeconds) != nullptr &&
                       X509_set_pubkey(x, key.get()) == 1 && setSubject(x, commonNameOf(dnsNames)) &&
                       addAltNames(x, dnsNames, addresses) &&
                       addExtension(x, NID_basic_constraints, "critical,CA:FALSE") &&
                       addExtension(x, NID_key_usage, "critical,digitalSignature") &&
                       addExtension(x, NID_ext_key_usage, "serverAuth") &&
                       addExtension(x, NID_subject_key_identifier, "hash") &&
                       X509_sign(x, key.get(), EVP_sha256()) > 0;
    if (!built) return false;
    Owned<BIO> certPem(BIO_new(BIO_s_mem()));
    Owned<BIO> keyPem(BIO_new(BIO_s_mem()));
    // No cipher is given, so the key's PEM text is unencrypted; ensureCertificate writes it with
    // mode 0600.
    if (!certPem || !keyPem || PEM_write_bio_X509(certPem.get(), x) != 1 ||
        PEM_write_bio_PrivateKey(keyPem.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
        return false;
    }
    out.cert = bioToString(certPem.get());
    out.key = bioToString(keyPem.get());
    return !out.cert.empty() && !out.key.empty();
}

}  // namespace

bool ensureCertificate(const std::string& stateDir, const std::vector<std::string>& dnsNames,
                       const std::vector<std::string>& addresses, std::string& certPath, std::string& keyPath,
                       bool& made, std::string& error) {
    // Both paths are set before anything can fail, so the caller has them whatever the result.
    certPath = stateDir + "/cert.pem";
    keyPath = stateDir + "/key.pem";
    made = false;
    if (keptPairCovers(certPath, keyPath, dnsNames, addresses)) return true;
    PemPair pair;
    if (!makePair(dnsNames, addresses, pair)) {
        error = kMakeError;
        return false;
    }
    // The key first: a certificate never stands beside a key it does not
    // match for longer than one failed start.
    std::string reason;
    // A failed key write skips the certificate. If only the certificate fails, the new key stands
    // beside the old certificate, and the next start finds the mismatch and makes a new pair.
    if (!writeFileAtomic(keyPath, 0600, pair.key, &reason) || !writeFileAtomic(certPath, 0644, pair.cert, &reason)) {
        error = "cannot write " + certPath + " / " + keyPath + ": " + reason;
        return false;
    }
    made = true;
    return true;
}

std::string certificateFingerprint(const std::string& certPath) {
    // Links are followed because the file may be one the user named rather than the kept one. A
    // file that cannot be read gives an empty text.
    Owned<X509> cert = readCertificate(certPath, FileLinks::Followed);
    if (!cert) return {};
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (X509_digest(cert.get(), EVP_sha256(), digest, &length) != 1 || length == 0) return {};
    std::string text;
    // Room for a colon, two hex digits and the closing zero.
    char pair[4];
    for (unsigned int i = 0; i < length; ++i) {
        // Only the first byte goes without a colon: 0x0a, 0xff gives 0A:FF. The 32 bytes of
        // SHA-256 make 95 characters.
        std::snprintf(pair, sizeof pair, i == 0 ? "%02X" : ":%02X", digest[i]);
        text += pair;
    }
    return text;
}

}  // namespace sarv
