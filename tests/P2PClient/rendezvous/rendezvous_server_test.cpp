// The rendezvous server on its own, driven by bare peers that speak the client's messages:
// joining, registration, lookups, refused ids, punch facilitation and server relay.
#include "LoopbackSessions.h"
#include "RendezvousServer.h"
#include "ServerString.h"
#include "support/RendezvousClient.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

namespace {

using rendezvous_test::Received;
using rendezvous_test::TestPeer;
using rendezvous_test::join;
using rendezvous_test::registerAndWait;
using P2PNet::BitStream;
using P2PNet::P2PNetGUID;
using P2PNet::SystemAddress;

// Each test starts its own server through startServer and reaches it with fresh TestPeer objects;
// the helpers below assume startServer has already run, since port() and password() go through
// m_server.
class RendezvousServerTest : public ::testing::Test {
protected:
    void startServer(rendezvous::RendezvousOptions options = {}) {
        options.ipv6 = false;
        m_server = loopbacktest::startServer(options);
        ASSERT_NE(m_server, nullptr);
    }
    uint16_t port() const { return m_server->port(); }
    std::string password() const { return m_server->serverString(); }

    // A peer joined to the server and registered under id with the given mode.
    std::unique_ptr<TestPeer> registered(const std::string& id, uint32_t mode, uint8_t* natType = nullptr) {
        // EXPECT rather than ASSERT is used throughout this helper because gtest's ASSERT macros
        // cannot be used in a function that returns a value; a failure is recorded and the peer is
        // still returned.
        auto peer = std::make_unique<TestPeer>(rendezvous_test::kClientSide);
        EXPECT_TRUE(peer->started());
        Received accepted;
        EXPECT_TRUE(join(*peer, port(), password(), &accepted));
        // Every registration overwrites m_serverGuid with the GUID from the server's acceptance.
        // It is the same server each time, so the value does not change, but at least one peer
        // must be registered before sendLookup or a hand-built request can address the server.
        m_serverGuid = accepted.guid;
        uint8_t ok = 0;
        uint8_t nat = 0;
        // Streaming the id makes a failure report say which registration went wrong when a test
        // registers several peers.
        EXPECT_TRUE(registerAndWait(*peer, port(), mode, id, &ok, &nat)) << id;
        EXPECT_EQ(ok, 1) << id;
        if (natType) *natType = nat;
        return peer;
    }

    // Builds the lookup as message 129: the asking peer's own id, a byte 2, a u16 count and then
    // each id. It is sent over the joined connection, not out of band like registration.
    void sendLookup(TestPeer& peer, const std::string& ownId, const std::vector<std::string>& ids) {
        BitStream out;
        out.WriteU8(129);
        out.WriteString(ownId);
        out.WriteU8(2);
        // The count is narrowed to u16, so a list of more than 65535 ids would wrap.
        out.WriteU16(static_cast<uint16_t>(ids.size()));
        for (const std::string& id : ids) out.WriteString(id);
        peer.sendStream(out, P2PNet::PeerTarget(m_serverGuid));
    }

    // The first offer of the next route offers (135/20) the peer received: [u8 count][id][u8]
    // [GUID][address][u8 NAT type].
    struct Offer {
        uint8_t count = 0;
        std::string id;
        P2PNetGUID guid;
        SystemAddress address;
        uint8_t natType = 0;
    };
    // Parsing starts at offset 2, past the 135 and 20 bytes. The byte between id and GUID is read
    // and dropped. The whole chain is false if the message never arrives or any field is short.
    static bool takeOffer(TestPeer& peer, Offer* offer) {
        Received offers;
        if (!peer.takeSub(135, 20, &offers)) return false;
        BitStream in = offers.reader(2);
        // The initial value is only a placeholder; the byte is read and discarded.
        uint8_t unused = 9;
        return in.ReadU8(offer->count) && in.ReadString(offer->id) && in.ReadU8(unused) &&
               offer->guid.Deserialize(in) && offer->address.Deserialize(in) && in.ReadU8(offer->natType);
    }

    // The first failure of the next lookup failures (135/19) the peer received: [u8 count][id]
    // [u8 status].
    struct Failure {
        uint8_t count = 0;
        std::string id;
        uint8_t status = 0;
    };
    // Same pattern as takeOffer for sub-id 19: reading starts after the two header bytes, and the
    // result is false on timeout or a truncated field.
    static bool takeFailure(TestPeer& peer, Failure* failure) {
        Received failures;
        if (!peer.takeSub(135, 19, &failures)) return false;
        BitStream in = failures.reader(2);
        return in.ReadU8(failure->count) && in.ReadString(failure->id) && in.ReadU8(failure->status);
    }

    // Owned by the fixture, so the server lives until the test ends and outlasts every peer
    // created in the test body.
    std::unique_ptr<rendezvous::RendezvousServer> m_server;
    P2PNetGUID m_serverGuid;
};

TEST_F(RendezvousServerTest, ServerStringNamesTheServer) {
    startServer();
    const ServerList list = parseServerString(password().c_str());
    ASSERT_TRUE(list.valid);
    EXPECT_EQ(list.servers[0].ipv4, 0x7F000001u);
    EXPECT_EQ(list.servers[0].port, port());
    // A zero address in the second slot shows the string names just the one server.
    EXPECT_FALSE(list.servers[1].ipv4);
}

TEST_F(RendezvousServerTest, JoinNeedsTheServerStringAndPongsAreShort) {
    startServer();
    TestPeer stranger{rendezvous_test::kClientSide};
    // Joining with "nope" instead of the server string is refused with ID_BAD_JOIN_DATA rather
    // than an acceptance.
    ASSERT_TRUE(stranger.peer().Connect(SystemAddress("127.0.0.1", port()), "nope", 4) ==
                P2PNet::ConnectResult::AttemptStarted);
    EXPECT_TRUE(stranger.takeId(P2PNet::ID_BAD_JOIN_DATA));

    // A client takes a pong of 8 bytes or less for a server's and then connects.
    TestPeer pinger{rendezvous_test::kClientSide};
    ASSERT_TRUE(pinger.peer().PingHost("127.0.0.1", port(), true, 0));
    Received pong;
    ASSERT_TRUE(pinger.takeId(P2PNet::ID_OFFLINE_PONG, &pong));
    // The pong length is bounded because a client treats a pong of 8 bytes or less as coming from
    // a server before it connects.
    EXPECT_LE(pong.data.size(), 8u);
}

TEST_F(RendezvousServerTest, RegistrationIsAnsweredWithTheClaimedNatType) {
    rendezvous::RendezvousOptions options;
    // The server-wide NAT type is 2, and the per-id map overrides it for DEV4 only, so DEV1 is
    // answered with 2 and DEV4 with 4 even though both register with mode 2.
    options.natType = 2;
    options.natTypes["DEV4"] = 4;
    startServer(options);
    uint8_t nat = 0;
    auto device = registered("DEV1", 2, &nat);
    EXPECT_EQ(nat, 2);
    auto other = registered("DEV4", 2, &nat);
    EXPECT_EQ(nat, 4);
    EXPECT_TRUE(m_server->isRegistered("DEV1"));
    EXPECT_TRUE(m_server->isRegistered("DEV4"));
}

TEST_F(RendezvousServerTest, LookupGivesRouteOffersAndFailures) {
    rendezvous::RendezvousOptions options;
    options.natTypes["DEV1"] = 3;
    startServer(options);
    auto device = registered("DEV1", 2);
    auto client = registered("CLI", 1);
    // One known id and one unknown id in a single lookup give one route offer and one failure,
    // each with a count of 1.
    sendLookup(*client, "CLI", {"DEV1", "NOPE"});

    Offer offer;
    ASSERT_TRUE(takeOffer(*client, &offer));
    EXPECT_EQ(offer.count, 1);
    EXPECT_EQ(offer.id, "DEV1");
    EXPECT_EQ(offer.guid, device->guid());
    // Only the port is compared; the offer's address is taken as the server saw the device.
    EXPECT_EQ(offer.address.GetPort(), device->address().GetPort());
    // 3 comes from the per-id natTypes entry set above, not from the device's registration.
    EXPECT_EQ(offer.natType, 3);

    Failure failure;
    ASSERT_TRUE(takeFailure(*client, &failure));
    EXPECT_EQ(failure.count, 1);
    EXPECT_EQ(failure.id, "NOPE");
    EXPECT_EQ(failure.status, 1);  // not online: -6 for the client
}

TEST_F(RendezvousServerTest, NewestRegistrationOfAnIdIsOffered) {
    startServer();
    auto old = registered("DEV1", 2);
    // The same id registered from a second peer replaces the first, so the offer carries the newer
    // peer's GUID even though the old peer is still connected.
    auto restarted = registered("DEV1", 2);
    auto client = registered("CLI", 1);
    sendLookup(*client, "CLI", {"DEV1"});
    Offer offer;
    ASSERT_TRUE(takeOffer(*client, &offer));
    EXPECT_EQ(offer.guid, restarted->guid());
}

TEST_F(RendezvousServerTest, RefusedIdFailsWithItsStatus) {
    rendezvous::RendezvousOptions options;
    // An id in the refused map is turned away at registration and also reported with that map's
    // status when looked up.
    options.refused["BAD"] = 2;
    startServer(options);

    TestPeer device{rendezvous_test::kClientSide};
    ASSERT_TRUE(join(device, port(), password()));
    // Starts at 9 so the check below sees registerAndWait actually wrote a 0 into it.
    uint8_t accepted = 9;
    uint8_t nat = 0;
    ASSERT_TRUE(registerAndWait(device, port(), 2, "BAD", &accepted, &nat));
    EXPECT_EQ(accepted, 0);
    EXPECT_FALSE(m_server->isRegistered("BAD"));

    auto client = registered("CLI", 1);
    sendLookup(*client, "CLI", {"BAD"});
    Failure failure;
    ASSERT_TRUE(takeFailure(*client, &failure));
    EXPECT_EQ(failure.id, "BAD");
    EXPECT_EQ(failure.status, 2);  // -4 for the client
}

TEST_F(RendezvousServerTest, RouteRequestSendsTimedStartToBothSides) {
    startServer();
    auto device = registered("DEV1", 2);
    auto client = registered("CLI", 1);

    BitStream request;
    // A route request (127) names its target by address and GUID. The server answers both sides,
    // caller and target, with a timed start message.
    request.WriteU8(127);
    device->address().Serialize(request);
    device->guid().Serialize(request);
    client->sendStream(request, P2PNet::PeerTarget(m_serverGuid));

    // A start is a time-prefixed message whose byte at index 9 is 59; this skips other traffic the
    // peers receive.
    auto isStart = [](const Received& m) { return m.id() == P2PNet::ID_TIME_PREFIX && m.data.size() > 9 && m.data[9] == 59; };
    // Reads the session, the external address, a counted list of internal addresses, which is
    // skipped, then the GUID of the other side and a bit saying whether this side is the sender.
    auto readStart = [](const Received& m, P2PNetGUID& target, bool& weAreSender, uint16_t& session) {
        BitStream in = m.reader(10);
        SystemAddress external;
        uint8_t count = 0;
        if (!in.ReadU16(session) || !external.Deserialize(in) || !in.ReadU8(count)) return false;
        for (uint8_t i = 0; i < count; ++i) {
            SystemAddress internal;
            if (!internal.Deserialize(in)) return false;
        }
        return target.Deserialize(in) && in.ReadBit(weAreSender);
    };
    Received toClient;
    Received toDevice;
    ASSERT_TRUE(client->take(isStart, &toClient));
    ASSERT_TRUE(device->take(isStart, &toDevice));
    P2PNetGUID target;
    bool sender = false;
    uint16_t clientSession = 0;
    uint16_t deviceSession = 0;
    ASSERT_TRUE(readStart(toClient, target, sender, clientSession));
    EXPECT_EQ(target, device->guid());
    // The caller is the sender and the device is not. Both starts must carry the same session
    // number so the two sides can match them.
    EXPECT_TRUE(sender);
    ASSERT_TRUE(readStart(toDevice, target, sender, deviceSession));
    EXPECT_EQ(target, client->guid());
    EXPECT_FALSE(sender);
    EXPECT_EQ(clientSession, deviceSession);

    // A target the server does not know: 62 with its GUID.
    BitStream unknown;
    unknown.WriteU8(127);
    device->address().Serialize(unknown);
    // 12345 is a GUID no peer has; the device's address is reused to show that the server goes by
    // the GUID. The answer is message 62, which echoes the GUID after its one-byte id.
    P2PNetGUID(12345).Serialize(unknown);
    client->sendStream(unknown, P2PNet::PeerTarget(m_serverGuid));
    Received notConnected;
    ASSERT_TRUE(client->takeId(62, &notConnected));
    P2PNetGUID missing;
    BitStream in = notConnected.reader(1);
    ASSERT_TRUE(missing.Deserialize(in));
    EXPECT_EQ(missing.g, 12345u);
}

// The punch's lead: both start messages have arrived (the slower side's one way, half its round
// trip) with room for the path's jitter, and no fixed wait beyond that; a fixed delay wins, and a
// side not measured yet falls back to the unmeasured lead.
struct PunchLeadCase {
    // Case label, also used as the generated test name by the suite's name generator.
    const char* name;
    // Round trips in ms; -1 marks a side that has not been measured yet.
    int callerRoundTripMs;
    int targetRoundTripMs;
    // When set, this value is the lead regardless of the round trips, including 0.
    std::optional<uint32_t> fixedMs;
    uint32_t leadMs;
};

class PunchLead : public ::testing::TestWithParam<PunchLeadCase> {};

TEST_P(PunchLead, CoversTheSlowerSidesOneWay) {
    const PunchLeadCase& c = GetParam();
    // In the table, 50/50 gives 32 ms, above the 25 ms one way. 10/200 and 200/10 both give 125
    // ms, above the slower side's 100 ms one way, so the order of the sides does not matter.
    EXPECT_EQ(rendezvous::RendezvousServer::punchLeadMs(c.callerRoundTripMs, c.targetRoundTripMs, c.fixedMs), c.leadMs);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PunchLead,
    ::testing::Values(PunchLeadCase{"fifty_ms_both", 50, 50, std::nullopt, 32},
                      PunchLeadCase{"slower_target_decides", 10, 200, std::nullopt, 125},
                      PunchLeadCase{"slower_caller_decides", 200, 10, std::nullopt, 125},
                      PunchLeadCase{"loopback", 0, 1, std::nullopt, 1},
                      PunchLeadCase{"caller_unmeasured", -1, 50, std::nullopt,
                                    rendezvous::RendezvousServer::kUnmeasuredPunchLeadMs},
                      PunchLeadCase{"target_unmeasured", 50, -1, std::nullopt,
                                    rendezvous::RendezvousServer::kUnmeasuredPunchLeadMs},
                      PunchLeadCase{"fixed_wins", 50, 50, 10u, 10},
                      PunchLeadCase{"fixed_zero", -1, -1, 0u, 0}),
    [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

TEST_F(RendezvousServerTest, ServerRelayCarriesDataAndReportsTheEnd) {
    rendezvous::RendezvousOptions options;
    // DEV1 is listed for server relay, so a lookup for it is answered with a relay acceptance
    // (135/11) instead of a route offer.
    options.serverRelayIds.insert("DEV1");
    startServer(options);
    auto device = registered("DEV1", 2);
    auto client = registered("CLI", 1);
    sendLookup(*client, "CLI", {"DEV1"});

    Received accepted;
    ASSERT_TRUE(client->takeSub(135, 11, &accepted));
    BitStream in = accepted.reader(2);
    std::string id;
    uint8_t unused = 0;
    P2PNetGUID guid;
    SystemAddress address;
    uint8_t role = 0;
    ASSERT_TRUE(in.ReadString(id) && in.ReadU8(unused) && guid.Deserialize(in) && address.Deserialize(in) &&
                in.ReadU8(role));
    EXPECT_EQ(id, "DEV1");
    EXPECT_EQ(guid, device->guid());
    // Role 3 here and connection type 3 in the device's notice below both mark the relayed
    // session.
    EXPECT_EQ(role, 3);

    Received hello;
    // The device is told about the session with 135/1: its own id and mode, then the client's id,
    // address, GUID, a NAT byte and the connection type.
    ASSERT_TRUE(device->takeSub(135, 1, &hello));
    in = hello.reader(2);
    std::string deviceId;
    uint32_t mode = 0;
    std::string peerId;
    SystemAddress peerAddress;
    P2PNetGUID peerGuid;
    uint8_t nat = 0;
    uint8_t connectionType = 0;
    ASSERT_TRUE(in.ReadString(deviceId) && in.ReadU32(mode) && in.ReadString(peerId) && peerAddress.Deserialize(in) &&
                peerGuid.Deserialize(in) && in.ReadU8(nat) && in.ReadU8(connectionType));
    EXPECT_EQ(deviceId, "DEV1");
    EXPECT_EQ(peerId, "CLI");
    EXPECT_EQ(peerGuid, client->guid());
    EXPECT_EQ(connectionType, 3);

    BitStream data;
    data.WriteU8(135);
    data.WriteU8(12);
    // Relayed data (135/12) names its destination by the address from the relay acceptance; the
    // payload follows it unframed.
    address.Serialize(data);
    data.WriteBytes("hello", 5);
    client->sendStream(data, P2PNet::PeerTarget(m_serverGuid));
    Received relayed;
    ASSERT_TRUE(device->takeSub(135, 13, &relayed));
    in = relayed.reader(2);
    P2PNetGUID from;
    char text[5] = {};
    ASSERT_TRUE(from.Deserialize(in) && in.ReadBytes(text, 5));
    EXPECT_EQ(from, client->guid());
    EXPECT_EQ(std::string(text, 5), "hello");
    // Nothing may follow the payload, so the server forwards the exact bytes after prefixing the
    // sender's GUID (135/13).
    EXPECT_EQ(in.GetNumberOfUnreadBits(), 0u);

    // The device goes: the client hears that the relayed session ended.
    device->peer().Stop(500);
    Received closed;
    ASSERT_TRUE(client->takeSub(135, 14, &closed));
    in = closed.reader(2);
    uint8_t flag = 9;
    ASSERT_TRUE(from.Deserialize(in) && in.ReadU8(flag));
    EXPECT_EQ(from, device->guid());
    EXPECT_EQ(flag, 0);
}

}  // namespace
