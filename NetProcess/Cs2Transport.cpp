/*
 * Puts the CS2 library's PPCS calls behind the NetTransport interface. The process starts and
 * stops the library once. connect hands connectTwice a lambda that makes one PPCS_Connect call.
 * Reads and writes pass the channel number narrowed to one byte. A read waits as long as the
 * caller's ReadWait says, and a write result counts as a lost session only for the three
 * session-closed codes.
 */
#include "Cs2Transport.h"

#include "NetDeployment.h"
#include "PPCS_API.h"

#include <climits>
#include <cstring>

// The two time-out codes are equal, so read can pass PPCS_Read's result up unchanged.
static_assert(PPCS_ERR_TIME_OUT == NetTransport::kTimedOut);

void Cs2Transport::Initialize()
{
    char init[sizeof deployment::kCs2InitString];
    std::memcpy(init, deployment::kCs2InitString, sizeof init);
    PPCS_Initialize(init);
}

void Cs2Transport::DeInitialize()
{
    PPCS_DeInitialize();
}

int Cs2Transport::connect(const std::string& uid, const ConnectHooks& hooks)
{
    return connectTwice(uid, hooks, [&] { return PPCS_Connect(uid.c_str(), 1, 0); });
}

void Cs2Transport::describe(int handle, int& connectionType, bool& commandsOnly)
{
    st_PPCS_Session info{};
    PPCS_Check(handle, &info);
    // mode is narrowed through signed char before it widens to int, so the byte keeps its sign.
    connectionType = static_cast<signed char>(info.mode);
    // This transport never reports a session as carrying commands only.
    commandsOnly = false;
}

void Cs2Transport::close(int handle, const std::string&)
{
    // Negative handles are ignored, so neither the connect break nor the close runs for them.
    if (handle < 0)
        return;
    // The break takes no handle or UID, so it is not tied to this session.
    PPCS_Connect_Break();
    PPCS_Close(handle);
}

int Cs2Transport::read(int handle, int channel, char* buffer, int& length, ReadWait wait)
{
    // A look waits a moment too, unless the reply watch is the one waiting for that start.
    unsigned int waitMs = 50;
    if (wait == ReadWait::None || wait == ReadWait::WatchedLook)
        waitMs = 0;
    else if (wait == ReadWait::Watch)
        waitMs = kWatchWaitMs;
    // length goes in as the buffer's room and comes back as the bytes read.
    return PPCS_Read(handle, static_cast<unsigned char>(channel), buffer, &length, waitMs);
}

int Cs2Transport::write(int handle, int channel, const char* data, int length)
{
    return PPCS_Write(handle, static_cast<unsigned char>(channel), data, length);
}

bool Cs2Transport::sessionGone(int writeResult) const
{
    return writeResult == PPCS_ERR_SESSION_CLOSED_REMOTE || writeResult == PPCS_ERR_SESSION_CLOSED_TIMEOUT ||
           writeResult == PPCS_ERR_SESSION_CLOSED_CALLED;
}

int Cs2Transport::largestRead() const
{
    // This transport puts no limit on one read.
    return INT_MAX;
}

std::size_t Cs2Transport::largestWrite() const
{
    return PPCS_MAX_WRITE_SIZE;
}
