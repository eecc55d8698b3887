#include "NameLookup.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <system_error>
#include <thread>
#include <utility>

namespace platform {

namespace {

// What a lookup's thread hands its caller.
struct LookupAnswer {
    bool done = false;
    NetError error = NetError::Failed;
    std::vector<NetAddress> addresses;
};

// The lookups' meeting point. Never destroyed: a lookup's thread may answer while the process
// ends.
struct LookupBoard {
    std::mutex mutex;
    std::condition_variable changed;
    uint64_t epoch = 0; // under mutex: raised by each abandonNameLookups
};

LookupBoard& board()
{
    static LookupBoard* instance = new LookupBoard();
    return *instance;
}

thread_local std::optional<uint64_t> t_scopeEpoch;

} // namespace

NetError runAbandonableLookup(std::function<NetError(std::vector<NetAddress>&)> lookup, std::vector<NetAddress>& out)
{
    out.clear();
    LookupBoard& b = board();
    uint64_t epoch = 0;
    {
        std::lock_guard<std::mutex> lock(b.mutex);
        epoch = t_scopeEpoch.value_or(b.epoch);
        if (epoch != b.epoch)
            return NetError::Failed;
    }
    auto answer = std::make_shared<LookupAnswer>();
    try {
        std::thread([answer, lookup = std::move(lookup)] {
            pthread_setname_np(pthread_self(), "HostLookup");
            std::vector<NetAddress> found;
            const NetError error = lookup(found);
            LookupBoard& shared = board();
            {
                std::lock_guard<std::mutex> lock(shared.mutex);
                answer->error = error;
                answer->addresses = std::move(found);
                answer->done = true;
            }
            shared.changed.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        // No thread to be had: the name is not found, as when the resolver cannot answer.
        return NetError::Failed;
    }
    std::unique_lock<std::mutex> lock(b.mutex);
    b.changed.wait(lock, [&] { return answer->done || b.epoch != epoch; });
    if (!answer->done)
        return NetError::Failed;
    out = std::move(answer->addresses);
    return answer->error;
}

void abandonNameLookups()
{
    LookupBoard& b = board();
    {
        std::lock_guard<std::mutex> lock(b.mutex);
        ++b.epoch;
    }
    b.changed.notify_all();
}

AbandonableLookups::AbandonableLookups()
{
    LookupBoard& b = board();
    std::lock_guard<std::mutex> lock(b.mutex);
    t_scopeEpoch = b.epoch;
}

AbandonableLookups::~AbandonableLookups()
{
    t_scopeEpoch.reset();
}

} // namespace platform
