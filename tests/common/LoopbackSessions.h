// What the session client's loopback tests share: a rendezvous server started for a test, a connect
// with a deadline, the device's accept, text carried whole from one side to the other, and the
// shut-down of a rendezvous server with a device and a phone on it.
#pragma once

#include "P2PClient.h"
#include "QuickClientTimings.h"
#include "RendezvousServer.h"
#include "WaitUntil.h"

#include <algorithm>
#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace loopbacktest {

// What connectWithin returns for a connect that did not end within its deadline.
inline constexpr int kConnectDidNotEnd = -1000;

// phone.Connect(deviceId, lanSearch) on another thread: the handle (or the error), and in
// *elapsedMs the connect's milliseconds. A connect that has not ended within deadlineMs is broken
// off, and kConnectDidNotEnd returned.
inline int connectWithin(P2PClient& phone, const char* deviceId, int lanSearch, int deadlineMs, long* elapsedMs)
{
    const auto started = std::chrono::steady_clock::now();
    auto connect = std::async(std::launch::async, [&] { return phone.Connect(deviceId, lanSearch); });
    if (connect.wait_for(std::chrono::milliseconds(deadlineMs)) != std::future_status::ready) {
        phone.ConnectBreak(deviceId);
        connect.get();
        return kConnectDidNotEnd;
    }
    const int handle = connect.get();
    *elapsedMs = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
    return handle;
}

// The device side's handle of the next accepted session; negative when none came by the deadline.
inline int acceptSession(P2PClient& device)
{
    int handle = -3;
    lumora::test::waitUntil([&] {
        handle = device.Listen(nullptr, 1, nullptr);
        return handle >= 0;
    });
    return handle;
}

// Writes text on one side and reads it whole on the other (within 15 s).
inline bool carries(P2PClient& from, int fromHandle, P2PClient& to, int toHandle, const std::string& text)
{
    if (from.Write(fromHandle, 0, text.data(), static_cast<int>(text.size())) != static_cast<int>(text.size()))
        return false;
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (got.size() < text.size() && std::chrono::steady_clock::now() < deadline) {
        char buffer[256];
        int length = static_cast<int>(std::min(sizeof buffer, text.size() - got.size()));
        const int result = to.Read(toHandle, 0, buffer, &length, 10);
        if (result == -3)
            continue;
        if (result != 0)
            return false;
        got.append(buffer, static_cast<std::size_t>(length));
    }
    return got == text;
}

// A rendezvous server on loopback with the options; null, with a test failure, when it did not
// start.
inline std::unique_ptr<rendezvous::RendezvousServer> startServer(rendezvous::RendezvousOptions options)
{
    auto server = std::make_unique<rendezvous::RendezvousServer>(std::move(options));
    std::string error;
    if (!server->start(&error)) {
        ADD_FAILURE() << "the rendezvous server did not start: " << error;
        return nullptr;
    }
    return server;
}

// The same, silent about ids it does not know and giving punches the tests' short lead.
inline std::unique_ptr<rendezvous::RendezvousServer> startSilentServer(rendezvous::RendezvousOptions options = {})
{
    options.silentUnknown = true;
    options.punchDelayMs = lumora::test::kQuickPunchDelayMs;
    return startServer(std::move(options));
}

// Shuts down the phone, then the device, then the server (those that are not null).
inline void shutDown(P2PClient* phone, P2PClient* device, rendezvous::RendezvousServer* server)
{
    if (phone)
        phone->Shutdown();
    if (device)
        device->Shutdown();
    if (server)
        server->stop();
}

} // namespace loopbacktest
