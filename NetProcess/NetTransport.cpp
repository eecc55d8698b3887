/*
 * Gives the transports a connect that tries twice, and hands out the one shared instance of each
 * transport kind.
 */
#include "NetTransport.h"

#include "Cs2Transport.h"
#include "NetLog.h"
#include "PlatformThread.h"
#include "TovelTransport.h"
#include "TutkTransport.h"

int NetTransport::connectTwice(const std::string& uid, const ConnectHooks& hooks,
                               const std::function<int()>& attempt)
{
    int h = attempt();
    // Each try's handle or failure is published before anything else runs.
    hooks.publish(h);
    if (h >= 0)
        return h;
    NETLOG("connect to frist  " << h << " uid " << uid);
    // A BreakConnect after the first failure skips the 250 ms retry.
    if (hooks.broken())
        return kConnectFailed;
    platform::sleepMillis(250);
    h = attempt();
    hooks.publish(h);
    if (h < 0) {
        NETLOG("connect to frist  " << h << " uid " << uid);
        return kConnectFailed;
    }
    return h;
}

NetTransport& TransportOf(LinkTransport kind)
{
    // Built on the first call and shared by every link afterwards.
    static TovelTransport tovel;
    static Cs2Transport cs2;
    static TutkTransport tutk;
    switch (kind) {
    case LinkTransport::Cs2:
        return cs2;
    case LinkTransport::Tutk:
        return tutk;
    case LinkTransport::Tovel:
        break;
    }
    // Tovel and any value outside the enum get libTovel's transport.
    return tovel;
}
