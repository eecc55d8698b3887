/*
 * Records pong round trips in a five-sample ring per remote slot and derives the average ping, the
 * latest ping and a clock offset from it. It also widens the 16-bit times of a pong back to full
 * millisecond clocks, and keeps chained buckets that map an address to a slot index. The hash does
 * nothing between Clear and the next Reset.
 */
#include "RemoteSystem.h"

#include "PacketQueue.h"

#include <algorithm>

namespace P2PNet {

bool IsClosingState(RemoteSystemState state)
{
    return state == RemoteSystemState::DisconnectAsap || state == RemoteSystemState::DisconnectAsapSilently ||
           state == RemoteSystemState::DisconnectOnNoAck;
}

void RemoteSystem::OnPong(uint64_t pingTime, uint64_t pongTime, uint64_t now)
{
    // A ping time later than now gives a round trip of 0 rather than an unsigned underflow.
    uint64_t ping = pingTime < now ? now - pingTime : 0;
    // Clamps to kNoPing - 1 so that a real sample never reads as empty; a 70000 ms round trip is
    // stored as 65534.
    uint16_t ping16 = ping >= kNoPing ? static_cast<uint16_t>(kNoPing - 1) : static_cast<uint16_t>(ping);
    // The remote's pong time is taken as the midpoint of the round trip; halves by shifting so
    // that the sum cannot overflow.
    int64_t differential = static_cast<int64_t>(pongTime - ((now >> 1) + (pingTime >> 1)));
    pingRing[pingRingIndex].pingMs = ping16;
    pingRing[pingRingIndex].clockDifferentialMs = differential;
    pingRingIndex = (pingRingIndex + 1) % kPingRingSize;
    // lowestPing only falls until ClearPings, but the ring may later overwrite the sample that
    // held it; ClockOffset then finds no match and returns 0.
    if (lowestPing == kNoPing || lowestPing >= ping16)
        lowestPing = ping16;
}

void PacketRelease::operator()(Packet* packet) const
{
    PacketQueue::Release(packet);
}

void RemoteSystem::ClearPings()
{
    for (PingSample& sample : pingRing)
        sample = PingSample{};
    pingRingIndex = 0;
    lowestPing = kNoPing;
}

int RemoteSystem::AveragePing() const
{
    int sum = 0;
    int count = 0;
    for (const PingSample& sample : pingRing) {
        if (sample.pingMs == kNoPing)
            break;
        sum += sample.pingMs;
        ++count;
    }
    // Integer mean that truncates: samples of 10 and 11 give 10.
    return count == 0 ? -1 : sum / count;
}

int RemoteSystem::LatestPing() const
{
    // The slot just before pingRingIndex, wrapping: with index 0 this is slot 4.
    const PingSample& newest = pingRing[(pingRingIndex + kPingRingSize - 1) % kPingRingSize];
    return newest.pingMs == kNoPing ? -1 : newest.pingMs;
}

int64_t RemoteSystem::ClockOffset() const
{
    if (lowestPing == kNoPing)
        return 0;
    for (const PingSample& sample : pingRing)
        if (sample.pingMs == lowestPing)
            return sample.clockDifferentialMs;
    return 0;
}

uint64_t WidenPingTime(uint64_t now, uint16_t low16)
{
    uint64_t t = (now & ~uint64_t{0xFFFF}) | low16;
    // Example: now 0x12345 and low16 0xFFF0 give 0x1FFF0, which lies ahead of now, so one wrap
    // back gives 0x0FFF0.
    if (low16 > (now & 0xFFFF))
        t -= 65536;
    return t;
}

uint64_t WidenPongTime(uint64_t remoteTimeBase, uint16_t low16)
{
    uint64_t t = (remoteTimeBase & ~uint64_t{0xFFFF}) | low16;
    // Example: base 0x1FFF0 and low16 0x0010 give 0x10010, which lies behind the base, so one wrap
    // forward gives 0x20010.
    if ((remoteTimeBase & 0xFFFF) > low16)
        t += 65536;
    return t;
}

void RemoteSystemHash::Reset(unsigned slotCount)
{
    // Eight buckets per slot, and at least one, so Bucket's modulo never divides by zero even when
    // slotCount is 0.
    m_buckets.assign(std::max(1u, slotCount * 8u), {});
}

void RemoteSystemHash::Clear()
{
    m_buckets.clear();
}

unsigned RemoteSystemHash::Bucket(const SystemAddress& address) const
{
    return address.Hash() % static_cast<unsigned>(m_buckets.size());
}

void RemoteSystemHash::Add(const SystemAddress& address, uint16_t slotIndex)
{
    if (m_buckets.empty())
        return;
    // Any earlier entry for the address goes first, so an address leads to at most one slot.
    Remove(address);
    m_buckets[Bucket(address)].push_back(Entry{address, slotIndex});
}

void RemoteSystemHash::Remove(const SystemAddress& address, uint16_t slotIndex)
{
    if (m_buckets.empty())
        return;
    std::vector<Entry>& chain = m_buckets[Bucket(address)];
    for (std::size_t i = 0; i < chain.size(); ++i) {
        if (chain[i].address == address && (slotIndex == 0xFFFF || chain[i].slotIndex == slotIndex)) {
            // Swap with the last entry and pop: removal is constant time, and the order of the
            // chain is not kept.
            chain[i] = chain.back();
            chain.pop_back();
            return;
        }
    }
}

int RemoteSystemHash::Find(const SystemAddress& address) const
{
    if (m_buckets.empty())
        return -1;
    for (const Entry& entry : m_buckets[Bucket(address)])
        if (entry.address == address)
            return entry.slotIndex;
    return -1;
}

} // namespace P2PNet
