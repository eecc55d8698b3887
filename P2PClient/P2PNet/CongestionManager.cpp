/*
 * Keeps one connection's datagram numbering, round-trip estimate and congestion window. Outgoing
 * datagrams get 24-bit numbers from TakeNextDatagramNumber, and incoming ones pass through
 * OnGotPacket, which tracks the expected number and stamps the arrival time that IsAckDue measures
 * from. OnAck smooths the round trip and grows the window, while OnResend and OnNak shrink it and
 * set the slow-start threshold. A control period lasts until an ACK arrives for a number past
 * m_nextCongestionBlock, and OnResend backs off at most once per period.
 */
#include "CongestionManager.h"

#include <cmath>

namespace P2PNet {

CongestionManager::CongestionManager(uint32_t mtu)
{
    Init(mtu);
}

void CongestionManager::Init(uint32_t mtu)
{
    m_mtu = mtu;
    // 32 datagrams of bytes: at the default mtu of 548 this is 17536.
    m_cwnd = static_cast<double>(kInitialWindowDatagrams) * mtu;
    // 0 means no threshold yet, so OnAck stays in slow start until the first back-off.
    m_ssThresh = 0;
    m_oldestUnacknowledgedUs = 0;
    m_nextDatagramNumber = 0;
    m_nextCongestionBlock = 0;
    m_backedOff = false;
    m_speedUpBlocked = false;
    m_expectedNextNumber = 0;
    m_continuousSend = false;
    // -1 marks "no sample yet"; IsAckDue, GetRetransmissionTimeout and SeedRoundTrip test for
    // exactly this value.
    m_lastRtt = -1;
    m_estimatedRtt = -1;
    m_rttDeviation = -1;
}

bool CongestionManager::OnGotPacket(uint32_t datagramNumber, uint64_t timeUs, uint32_t& skipped)
{
    datagramNumber &= kNumberMask;
    skipped = 0;
    if (datagramNumber == m_expectedNextNumber) {
        if (m_oldestUnacknowledgedUs == 0)
            m_oldestUnacknowledgedUs = timeUs;
        m_expectedNextNumber = (datagramNumber + 1) & kNumberMask;
        return true;
    }
    // Modular distance up to the expected number; up to half the range means behind. Expected 0
    // and got 0xFFFFFF gives 1, so wraparound still counts as late.
    if (((m_expectedNextNumber - datagramNumber) & kNumberMask) <= kHalfRange) {
        // Late or duplicate datagram: still acknowledged, nothing skipped.
        if (m_oldestUnacknowledgedUs == 0)
            m_oldestUnacknowledgedUs = timeUs;
        return true;
    }
    // Expected 10 and got 15 gives 5: numbers 10 to 14 are skipped, and 16 is expected next.
    const uint32_t ahead = (datagramNumber - m_expectedNextNumber) & kNumberMask;
    if (ahead > kMaxSkippedAccepted)
        return false;
    if (m_oldestUnacknowledgedUs == 0)
        m_oldestUnacknowledgedUs = timeUs;
    skipped = ahead > kMaxSkippedReported ? kMaxSkippedReported : ahead;
    m_expectedNextNumber = (datagramNumber + 1) & kNumberMask;
    return true;
}

void CongestionManager::OnAck(uint64_t rttUs, bool continuousSend, uint32_t datagramNumber)
{
    const double rtt = static_cast<double>(rttUs);
    m_lastRtt = rtt;
    // The first sample sets both the estimate and the deviation to itself.
    if (m_estimatedRtt == -1) {
        m_estimatedRtt = rtt;
        m_rttDeviation = rtt;
    } else {
        const double d = rtt - m_estimatedRtt;
        // Gain 0.05: an estimate of 100000 and a sample of 120000 give 101000.
        m_estimatedRtt += 0.05 * d;
        m_rttDeviation += 0.05 * (std::fabs(d) - m_rttDeviation);
    }

    m_continuousSend = continuousSend;
    // Idle acknowledgements update the round trip only; the window does not grow.
    if (!continuousSend)
        return;

    datagramNumber &= kNumberMask;
    bool newPeriod = false;
    // An ACK past the boundary starts a new period: back-off is re-armed and the boundary moves to
    // the next number to send.
    if (datagramNumber != m_nextCongestionBlock &&
        ((m_nextCongestionBlock - datagramNumber) & kNumberMask) > kHalfRange) {
        m_backedOff = false;
        m_speedUpBlocked = false;
        m_nextCongestionBlock = m_nextDatagramNumber;
        newPeriod = true;
    }

    const double mtu = m_mtu;
    // Slow start adds one MTU per ACK; crossing the threshold clamps the window to just above it.
    if (m_ssThresh == 0 || m_cwnd <= m_ssThresh) {
        m_cwnd += mtu;
        if (m_ssThresh != 0 && m_cwnd > m_ssThresh)
            m_cwnd = m_ssThresh + 3.0 * mtu * mtu / m_cwnd;
    } else if (newPeriod) {
        // Grows once per period: mtu 548 and cwnd 54800 add 16.44 bytes.
        m_cwnd += 3.0 * mtu * mtu / m_cwnd;
    }
}

void CongestionManager::OnResend()
{
    const double mtu = m_mtu;
    if (m_backedOff || m_cwnd <= 2.0 * mtu)
        return;
    // mtu 548 and cwnd 10960 take off 164.4 bytes, leaving 10795.6.
    m_ssThresh = m_cwnd - 6.0 * mtu * mtu / m_cwnd;
    if (m_ssThresh < mtu)
        m_ssThresh = mtu;
    m_cwnd = m_ssThresh;
    m_nextCongestionBlock = m_nextDatagramNumber;
    m_backedOff = true;
}

void CongestionManager::OnNak()
{
    // m_backedOff stays unset here, so each NAK in a period shrinks the window again.
    if (m_backedOff)
        return;
    const double mtu = m_mtu;
    m_ssThresh = m_cwnd - mtu * mtu / m_cwnd / 6.0;
    if (m_ssThresh < mtu)
        m_ssThresh = mtu;
    m_cwnd = m_ssThresh;
}

bool CongestionManager::IsAckDue(uint64_t timeUs) const
{
    if (m_lastRtt == -1)
        return true;
    return timeUs >= m_oldestUnacknowledgedUs + m_ackDelayUs;
}

uint64_t CongestionManager::GetRetransmissionTimeout() const
{
    if (m_estimatedRtt == -1)
        return kMaxRetransmissionTimeoutUs;
    // 0.4 as the single-precision constant, widened to double.
    const double x = 0.4000000059604645 * m_rttDeviation + 2.0 * m_estimatedRtt;
    const uint64_t timeout = (x > 0 ? static_cast<uint64_t>(x) : 0) + kRetransmissionSlackUs;
    return timeout > kMaxRetransmissionTimeoutUs ? kMaxRetransmissionTimeoutUs : timeout;
}

uint64_t CongestionManager::GetTransmissionBudget(uint64_t bytesInFlight) const
{
    const double budget = m_cwnd - static_cast<double>(bytesInFlight);
    // A window of 17536 with 17000 bytes in flight allows 536 bytes.
    return budget > 0 ? static_cast<uint64_t>(budget) : 0;
}

uint32_t CongestionManager::TakeNextDatagramNumber()
{
    const uint32_t number = m_nextDatagramNumber;
    m_nextDatagramNumber = (m_nextDatagramNumber + 1) & kNumberMask;
    return number;
}

void CongestionManager::SeedRoundTrip(double rttUs)
{
    // The negated test also rejects NaN. m_lastRtt stays -1, so every ACK is due until OnAck
    // brings a sample.
    if (m_estimatedRtt != -1 || !(rttUs >= 0))
        return;
    m_estimatedRtt = rttUs;
    m_rttDeviation = rttUs;
}

void CongestionManager::SetRoundTripEstimate(double estimatedRtt, double rttDeviation)
{
    m_estimatedRtt = estimatedRtt;
    m_rttDeviation = rttDeviation;
    // Setting m_lastRtt ends IsAckDue's always-due phase.
    m_lastRtt = estimatedRtt;
}

void CongestionManager::SetCongestionWindow(double cwnd, double ssThresh)
{
    m_cwnd = cwnd;
    m_ssThresh = ssThresh;
}

} // namespace P2PNet
