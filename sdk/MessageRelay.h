// The application's message callback (SetMSGCallBack) and the raising of the library's messages
// through it. Used from any thread: the application sets and clears the callback, the reply poll,
// the stream workers, the reconnect workers and the picture writers raise messages.
//
// Lock: m_lock guards the callback only; it is a leaf, and the callback runs after it is let go
// (a copy of it), inside the instance's callback gate.
#pragma once

#include "LumoraTypes.h"

#include <mutex>
#include <string>

class CallbackGate;

class MessageRelay {
public:
    explicit MessageRelay(CallbackGate& gate) : m_gate(gate) {}
    MessageRelay(const MessageRelay&) = delete;
    MessageRelay& operator=(const MessageRelay&) = delete;

    void set(DeviceMessageCallback callback);
    // True while a callback is set.
    bool isSet();
    // Raises a message through the callback (when set and the gate is open). The application gets
    // NUL-terminated copies of text and extra, valid during the call; a throw is logged.
    void raise(int message, const std::string& uid, const std::string* text, int value, int reserved,
               const std::string* extra = nullptr);

private:
    DeviceMessageCallback callback();

    CallbackGate& m_gate;
    std::mutex m_lock;
    DeviceMessageCallback m_callback; // under m_lock
};
