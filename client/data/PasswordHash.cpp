/*
 * Creates and checks salted PBKDF2-HMAC-SHA512 password hashes through OpenSSL, kept as one text
 * of four '$'-separated parts: prefix, iteration count, base64 salt, base64 hash. Make draws a
 * random salt, derives and formats; Verify parses the stored text, derives again with the stored
 * salt, iteration count and hash length, and compares in constant time. Text without the prefix is
 * treated as a plain password and compared as text.
 */
#include "PasswordHash.h"

#include <QByteArray>
#include <QStringList>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace {

const QString kPrefix = QStringLiteral("pbkdf2-sha512");
// These settings apply only to new hashes; Verify reads iterations and length from the stored
// text, so changing them leaves older hashes verifiable.
constexpr int kIterations = 210000;
constexpr int kSaltBytes = 16;
constexpr int kHashBytes = 32;
// Bounds on what a stored row may ask for: a damaged or hostile file must not make the login
// spin for minutes or size a buffer.
constexpr long kMaxIterations = 10'000'000;
constexpr int kMaxHashBytes = 64;

// An empty array signals that OpenSSL reported failure; callers test for that.
QByteArray derive(const QString& password, const QByteArray& salt, int iterations, int length)
{
    const QByteArray secret = password.toUtf8();
    QByteArray out(length, '\0');
    const int ok = PKCS5_PBKDF2_HMAC(secret.constData(), static_cast<int>(secret.size()),
                                     reinterpret_cast<const unsigned char*>(salt.constData()), static_cast<int>(salt.size()),
                                     iterations, EVP_sha512(), length, reinterpret_cast<unsigned char*>(out.data()));
    return ok == 1 ? out : QByteArray();
}

struct Parsed {
    int iterations = 0;
    QByteArray salt;
    QByteArray hash;
};

// Example: a text with three '$' splits into four parts and passes the shape check; two or five
// '$' fail. An iteration count of 0 or 10,000,001 is rejected, as is invalid base64, an empty salt
// or hash, or a hash over 64 bytes. out is written only when all checks pass.
bool parse(const QString& stored, Parsed& out)
{
    const QStringList parts = stored.split(QLatin1Char('$'));
    if (parts.size() != 4 || parts[0] != kPrefix)
        return false;
    bool ok = false;
    const long iterations = parts[1].toLong(&ok);
    if (!ok || iterations < 1 || iterations > kMaxIterations)
        return false;
    const auto salt = QByteArray::fromBase64Encoding(parts[2].toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    const auto hash = QByteArray::fromBase64Encoding(parts[3].toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!salt || !hash || salt.decoded.isEmpty() || hash.decoded.isEmpty() || hash.decoded.size() > kMaxHashBytes)
        return false;
    out.iterations = static_cast<int>(iterations);
    out.salt = salt.decoded;
    out.hash = hash.decoded;
    return true;
}

}  // namespace

namespace PasswordHash {

QString Make(const QString& password)
{
    QByteArray salt(kSaltBytes, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(salt.data()), kSaltBytes) != 1)
        return QString();
    const QByteArray hash = derive(password, salt, kIterations, kHashBytes);
    if (hash.isEmpty())
        return QString();
    // Base64 output never contains '$', so splitting the result on '$' gives back exactly these
    // four parts.
    return QStringLiteral("%1$%2$%3$%4")
        .arg(kPrefix)
        .arg(kIterations)
        .arg(QString::fromLatin1(salt.toBase64()), QString::fromLatin1(hash.toBase64()));
}

bool IsHash(const QString& stored)
{
    return stored.startsWith(kPrefix + QLatin1Char('$'));
}

bool Verify(const QString& password, const QString& stored)
{
    if (!IsHash(stored))
        return password == stored;
    Parsed parsed;
    if (!parse(stored, parsed))
        return false;
    // Deriving to the stored hash's length lets hashes of any accepted length verify. The size
    // check also rejects an empty result from a failed derive, and CRYPTO_memcmp takes the same
    // time wherever the bytes differ.
    const QByteArray computed = derive(password, parsed.salt, parsed.iterations, static_cast<int>(parsed.hash.size()));
    return computed.size() == parsed.hash.size() &&
           CRYPTO_memcmp(computed.constData(), parsed.hash.constData(), static_cast<std::size_t>(computed.size())) == 0;
}

}  // namespace PasswordHash
