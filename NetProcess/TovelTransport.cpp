/*
 * Implements NetTransport on libTovel by forwarding each call to an Orlix_* function on a session
 * handle. Initialize and DeInitialize start and stop the library for the process, connect hands an
 * Orlix_Connect call to connectTwice, and read turns the ReadWait choice into libTovel's 100 ms
 * wait units.
 */
#include "TovelTransport.h"

#include "NetDeployment.h"
#include "Orlix.h"

// The build fails if the library's time-out code ever differs from kTimedOut, so callers can
// compare Orlix results with kTimedOut directly.
static_assert(ORLIX_ERROR_TIMEOUT == NetTransport::kTimedOut);

void TovelTransport::Initialize(const char* serverString, int region)
{
    // Region 1 takes the second server set; every other region value takes the first.
    const auto& servers = deployment::kTovelServersIPv6[region == 1 ? 1 : 0];
    Orlix_Initialize_IPv6(serverString != nullptr ? serverString : "", servers[0], servers[1], servers[2]);
}

void TovelTransport::DeInitialize()
{
    Orlix_DeInitialize();
}

int TovelTransport::connect(const std::string& uid, const ConnectHooks& hooks)
{
    return connectTwice(uid, hooks, [&] { return Orlix_Connect(uid.c_str(), 1, 0); });
}

void TovelTransport::describe(int handle, int& connectionType, bool& commandsOnly)
{
    Orlix_SessionInfo info{};
    Orlix_Check(handle, &info);
    // Narrowed to signed char before widening, so only the field's low byte counts, read as
    // signed.
    connectionType = static_cast<signed char>(info.connectionType);
    // Role 3 is the server-relayed session, which carries channel 0 only.
    commandsOnly = info.role == 3;
}

void TovelTransport::breakConnect(const std::string& uid)
{
    Orlix_Connect_Break(uid.c_str());
}

void TovelTransport::close(int handle, const std::string& uid)
{
    if (handle < 0)
        return;
    Orlix_Connect_Break(uid.c_str());
    Orlix_Close(handle);
}

int TovelTransport::read(int handle, int channel, char* buffer, int& length, ReadWait wait)
{
    // libTovel waits in units of 100 ms: a moment is one unit, and a look never waits.
    int units = 0;
    if (wait == ReadWait::Moment)
        units = 1;
    else if (wait == ReadWait::Watch)
        units = kWatchWaitMs / 100;
    return Orlix_Read(handle, channel, buffer, &length, units);
}

int TovelTransport::write(int handle, int channel, const char* data, int length)
{
    return Orlix_Write(handle, channel, data, length);
}

bool TovelTransport::sessionGone(int writeResult) const
{
    return writeResult == ORLIX_ERROR_SESSION_CLOSED || writeResult == ORLIX_ERROR_LINK_LOST;
}

int TovelTransport::largestRead() const
{
    return ORLIX_MAX_TRANSFER;
}

std::size_t TovelTransport::largestWrite() const
{
    return ORLIX_MAX_TRANSFER;
}
