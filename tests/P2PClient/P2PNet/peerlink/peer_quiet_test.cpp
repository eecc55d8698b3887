// A library writes nothing to standard output: starting a peer (which lists the host's
// addresses) and connecting two peers leaves it empty.
#include "support/PeerLinkHarness.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace peerlink {
namespace {

using namespace P2PNet;

TEST(PeerQuiet, StartingAndConnectingWriteNothingToStandardOutput)
{
    std::fflush(stdout);
    char path[] = "/tmp/peer-quiet-XXXXXX";
    const int capture = ::mkstemp(path);
    ASSERT_GE(capture, 0);
    const int saved = ::dup(STDOUT_FILENO);
    ASSERT_GE(::dup2(capture, STDOUT_FILENO), 0);
    {
        TestPeer server;
        TestPeer client;
        EXPECT_TRUE(startPair(server, client));
        server->LoadLocalAddresses();
        EXPECT_TRUE(connectPeers(client, server, families().front()).has_value());
    }
    std::fflush(stdout);
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    const off_t written = ::lseek(capture, 0, SEEK_END);
    ::close(capture);
    ::unlink(path);
    EXPECT_EQ(written, 0);
}

} // namespace
} // namespace peerlink
