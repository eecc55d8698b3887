/*
 * Checks typed field texts as the pages would send them: IPv4 addresses and netmasks through one
 * dotted-quad parser, decimal numbers by range, ports, SSIDs by UTF-8 byte length and Wi-Fi
 * passwords by encryption kind. Each check returns a bool and keeps no state.
 */
#include "FieldChecks.h"

#include <QStringList>

namespace {

// The four parts of a dotted IPv4 address; false when the text is not one.
bool dottedParts(const QString& text, unsigned parts[4])
{
    const QStringList fields = text.split(u'.');
    if (fields.size() != 4)
        return false;
    for (int i = 0; i < 4; ++i) {
        const QString& f = fields[i];
        // Leading zeros are refused, so "010" fails while "0" passes; at most three digits keeps
        // the value under 1000 before the 255 limit is tested.
        if (f.isEmpty() || f.size() > 3 || (f.size() > 1 && f.front() == u'0'))
            return false;
        unsigned value = 0;
        for (QChar c : f) {
            if (c < u'0' || c > u'9')
                return false;
            value = value * 10 + (c.unicode() - u'0');
        }
        if (value > 255)
            return false;
        parts[i] = value;
    }
    return true;
}

bool allHex(const QString& text)
{
    for (QChar c : text) {
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F')))
            return false;
    }
    return true;
}

bool allPrintableAscii(const QString& text)
{
    for (QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() > 0x7e)
            return false;
    }
    return true;
}

} // namespace

bool IsDottedIPv4(const QString& text)
{
    unsigned parts[4] = {};
    return dottedParts(text, parts);
}

bool IsNetmask(const QString& text)
{
    unsigned parts[4] = {};
    if (!dottedParts(text, parts))
        return false;
    const quint32 mask = (quint32(parts[0]) << 24) | (quint32(parts[1]) << 16) | (quint32(parts[2]) << 8) | quint32(parts[3]);
    // Contiguous ones from the top: the inverted mask plus one is a power of two.
    const quint32 hostBits = ~mask;
    return mask != 0 && (hostBits & (hostBits + 1)) == 0;
}

bool IsWholeNumberIn(const QString& text, long long low, long long high)
{
    const QString t = text.trimmed();
    const qsizetype start = t.startsWith(u'-') ? 1 : 0;
    // Eighteen digits always fit in a long long, so toLongLong cannot overflow here; empty text, a
    // lone '-' and a leading '+' are refused.
    if (t.size() == start || t.size() - start > 18)
        return false;
    for (qsizetype i = start; i < t.size(); ++i) {
        if (t.at(i) < u'0' || t.at(i) > u'9')
            return false;
    }
    bool ok = false;
    const long long value = t.toLongLong(&ok);
    return ok && value >= low && value <= high;
}

bool IsPort(const QString& text)
{
    return IsWholeNumberIn(text, 1, 65535);
}

bool IsSsid(const QString& text)
{
    const qsizetype bytes = text.toUtf8().size();
    return bytes >= 1 && bytes <= 32;
}

bool IsWifiPassword(const QString& encryption, const QString& password)
{
    const QString kind = encryption.toUpper();
    // The kind is matched as a substring, so "WPA2-PSK" counts as WPA; WPA is tested before WEP,
    // and any other kind takes up to 64 characters.
    if (kind.contains(QLatin1String("WPA"))) {
        if (password.size() == 64)
            return allHex(password);
        return password.size() >= 8 && password.size() <= 63 && allPrintableAscii(password);
    }
    if (kind.contains(QLatin1String("WEP"))) {
        if (password.size() == 10 || password.size() == 26)
            return allHex(password);
        return (password.size() == 5 || password.size() == 13) && allPrintableAscii(password);
    }
    return password.size() <= 64;
}
