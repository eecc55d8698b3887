// Checks of what a user typed into a settings page, made before anything is sent to a device.
// Each takes the field's text as the page would send it and says whether a device can take it.
//
//   if (!IsDottedIPv4(ipEdit->text()))
//       return refusal(ipEdit, label, "BadAddress");
#pragma once

#include <QString>

// Four decimal parts from 0 to 255 joined by dots ("192.168.1.10"), nothing else: no blanks, no
// sign, no leading zero (a device may read "010" as octal).
bool IsDottedIPv4(const QString& text);
// A dotted IPv4 address whose bits are ones from the top, then zeros only ("255.255.240.0"); at
// least one bit is set.
bool IsNetmask(const QString& text);
// A whole decimal number from low to high, an optional '-' then digits, blanks around allowed
// (the pages send the number the trimmed text reads as).
bool IsWholeNumberIn(const QString& text, long long low, long long high);
// A TCP port: a whole number from 1 to 65535.
bool IsPort(const QString& text);
// A Wi-Fi network name: 1 to 32 bytes in UTF-8.
bool IsSsid(const QString& text);
// A password a Wi-Fi network of that encryption can take: for WPA 8 to 63 printable ASCII
// characters or 64 hexadecimal digits; for WEP 5 or 13 characters or 10 or 26 hexadecimal digits;
// for an open network or an encryption the page does not know, at most 64 characters.
bool IsWifiPassword(const QString& encryption, const QString& password);
