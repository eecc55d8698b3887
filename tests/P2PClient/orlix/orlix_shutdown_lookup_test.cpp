// Orlix_DeInitialize while Orlix_Initialize looks its server's host name up (a hosts file of the
// test's own that does not answer, PrivateHosts.h): the shutdown does not wait for the lookup, the
// initialise it overtook gives up and leaves no thread of its client behind, and the library
// starts again afterwards.
#include "Orlix.h"
#include "PrivateHosts.h"
#include "ThreadNames.h"
#include "WaitUntil.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <future>
#include <string>

namespace {

using lumora::test::threadsNamed;
using lumora::test::waitUntil;

// "[name,rdv.lumora.test,32100,,,,]" enciphered: one server, named by host name.
constexpr const char kNamedServerString[] = "JHIBRKQJULSJWOWJNCQIRIXPLQSCRLSIWQXJKKTGJBVQXFOFSNTQPLWLRNLLJETKIB";

bool loopbackGuard()
{
    const char* value = std::getenv("LUMORA_LOOPBACK_ONLY");
    return value != nullptr && std::strcmp(value, "1") == 0;
}

TEST(OrlixShutdown, ADeInitializeDuringAHungLookupReturnsAtOnceAndTheInitializeLeavesNothingBehind)
{
    if (!loopbackGuard())
        GTEST_SKIP() << "skipped: names are read from the hosts file alone only under the loopback guard";
    lumora::test::SilentHosts hosts;
    const std::string why = hosts.run([&] {
        struct Answer {
            lumora::test::SilentHosts& hosts;
            ~Answer() { hosts.answer(); }
        } answerAtTheEnd{hosts};
        auto initializing = std::async(std::launch::async, [] { return Orlix_Initialize(kNamedServerString); });
        ASSERT_TRUE(waitUntil([&] { return hosts.readerWaiting(); })) << "the name was never looked up";

        auto shuttingDown = std::async(std::launch::async, [] { return Orlix_DeInitialize(); });
        ASSERT_EQ(shuttingDown.wait_for(lumora::test::kWaitLimit), std::future_status::ready)
            << "Orlix_DeInitialize waited for the lookup";
        EXPECT_EQ(shuttingDown.get(), 0);
        // The initialise gives up without waiting for the lookup either, and says it did not start.
        ASSERT_EQ(initializing.wait_for(lumora::test::kWaitLimit), std::future_status::ready)
            << "Orlix_Initialize still waits for the lookup after the shutdown";
        EXPECT_EQ(initializing.get(), ORLIX_ERROR_NOT_INITIALIZED);
        EXPECT_EQ(threadsNamed("Tovel"), 0u) << "a thread of the overtaken client runs on";
        Orlix_SessionInfo info{};
        EXPECT_EQ(Orlix_Check(0, &info), ORLIX_ERROR_NOT_INITIALIZED) << "the library runs after its shutdown";

        // The name is found after all: still nothing runs.
        hosts.answer();
        EXPECT_TRUE(waitUntil([] { return threadsNamed("HostLookup") == 0; })) << "the lookup never ended";
        EXPECT_EQ(threadsNamed("Tovel"), 0u);
    });
    if (!why.empty())
        GTEST_SKIP() << "no hosts file of the test's own: " << why;

    // The library starts again (here with no server at all).
    ASSERT_EQ(Orlix_Initialize(""), 0);
    // Each thread names itself once it runs.
    EXPECT_TRUE(waitUntil([] { return threadsNamed("Tovel") > 0; }));
    Orlix_DeInitialize();
    EXPECT_EQ(threadsNamed("Tovel"), 0u);
}

} // namespace
