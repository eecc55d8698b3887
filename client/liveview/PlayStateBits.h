// The bits of GetPlayStateMask, as the live grid reads them.
#pragma once

namespace PlayStateBits {

inline constexpr int kLive = 0x01;      // live video shown
inline constexpr int kListen = 0x02;    // the device's sound played
inline constexpr int kTalk = 0x04;      // the microphone sent to the device
inline constexpr int kFace = 0x08;      // face detection on
inline constexpr int kRecording = 0x80; // a local recording runs

} // namespace PlayStateBits
