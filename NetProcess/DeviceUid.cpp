/*
 * Picks the transport by length first and only then by substring, so a 20-character UID that
 * contains "HOW" still goes to ThroughTek.
 */
#include "DeviceUid.h"

LinkTransport TransportForUid(const std::string& uid)
{
    if (uid.size() == 20)
        return LinkTransport::Tutk;
    if (uid.find("HOW") != std::string::npos)
        return LinkTransport::Cs2;
    return LinkTransport::Tovel;
}

std::size_t MaxWriteForUid(const std::string& uid)
{
    return TransportOf(TransportForUid(uid)).largestWrite();
}

bool IsDeviceUid(const std::string& uid)
{
    // "." and ".." pass the character test below, so they are refused by name here.
    if (uid.empty() || uid.size() > kMaxDeviceUidLength || uid == "." || uid == "..")
        return false;
    for (const char c : uid) {
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        const bool digit = c >= '0' && c <= '9';
        if (!letter && !digit && c != '-' && c != '_' && c != '.')
            return false;
    }
    return true;
}
