// Callbacks through which a link and its readers hand what they read to the layers above, and the
// link's own refusal code. The SDK's public header declares the same DeviceResultCallback and
// AVDataCallback for applications; both declarations name one type, so any file that sees both
// (the SDK core does) fails to build should they ever differ.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Called once per request: reply code, result (0 success, negative failure, -1 time-out), reply
// JSON text or "", device UID, binary payload and its length (LAN search only).
using DeviceResultCallback = std::function<void(int code, int result, std::string text, std::string uid, char* data, int length)>;

// (frame type or result, read result, frame, length, uid, kind, presentation time in us, slot).
// Kinds: 0 and 1 live video, 4 remote record, 5 pictures.
using AVDataCallback = std::function<void(int, int, std::vector<char>& frame, unsigned length, std::string uid, int kind,
                                          uint64_t pts, int slot)>;

// (command code, result, body, body length, uid, link, slot). Results: 0 or a negative error;
// -3 nothing read in time, -100 link dropped. link: the number of the link the message was read
// on, which grows with every connect of the device (0 when not known).
using IODataCallback = std::function<void(int code, int result, std::vector<char>& body, unsigned length, std::string uid,
                                          int, int slot)>;

// A request whose text (or user data) is larger than the link carries in one message: nothing is
// sent and the link stays up. The SDK passes it on as kLumoraRequestTooLarge.
inline constexpr int kLinkRequestTooLarge = -30;
