#pragma once
// The calls of the client shell into libLumora that start and stop it. The server string handed
// to the library at login is kept so that start-up can tell that the library runs.
#include <QString>

#include <functional>

namespace LumoraSdk {

// InitLibLumora with the user's server string (narrow) and region 0, once per process, on a
// worker of its own: the start looks the servers' host names up, which takes as long as the
// resolver does. `started` runs on that worker once the library has started (at once, on the
// calling thread, when it had started already); never when a Stop came first.
void Start(const QString& serverString, std::function<void()> started);
// DeInitLibLumora when Start ran. A start still under way is ended (its name lookups are given
// up) and its worker waited for: on return the library is stopped and no worker of it runs.
void Stop();
// True once the library has started, until Stop.
bool Started();
QString ServerString();

}  // namespace LumoraSdk
