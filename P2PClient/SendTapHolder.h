// The send tap: a function (tests, diagnostics) told of every message the session client hands
// the peer, before it goes out.
//
// Threads: the application sets it; every thread that sends reports to it (the operations, the
// receive, housekeeping and registration threads).
//
// Lock: m_lock guards the function and is held while it is called, so that a tap being replaced
// or removed is not called afterwards; the tap must not send through the client or set a tap.
// Nothing of the client is locked under it. m_set is read without it, so that sends without a
// tap build no report.
#pragma once

#include "SystemAddress.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

// What the client hands the peer to send; reported to a send tap (tests) before it goes out.
struct OutgoingMessage {
    enum class Kind { ToGuid, ToAddress, Raw, Ping, Connect };
    Kind kind = Kind::ToGuid;
    std::vector<uint8_t> bytes;
    P2PNet::SystemAddress address = P2PNet::UNASSIGNED_SYSTEM_ADDRESS;
    P2PNet::P2PNetGUID guid = P2PNet::UNASSIGNED_P2PNET_GUID;
    int priority = 0;
    int reliability = 0;
    int orderingChannel = 0;
    uint32_t receipt = 0; // ToGuid: the receipt number the send asks for
    std::string host;     // Ping, Connect by text: the host text
    uint16_t port = 0;
};

class SendTapHolder {
public:
    using Function = std::function<void(const OutgoingMessage&)>;

    // An empty function removes the tap.
    void Set(Function tap);
    // True while a tap is set (read without the lock).
    bool IsSet() const { return m_set.load(std::memory_order_relaxed); }
    void Report(const OutgoingMessage& message);

private:
    std::mutex m_lock;
    Function m_tap;
    std::atomic<bool> m_set{false};
};
