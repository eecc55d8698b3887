/*
 * A queue with many pushers and one taker. Pushes append under m_lock and raise m_queued.
 * TakeBatch checks that flag without the lock, then swaps the pending vector with the batch
 * vector, so the round runs its commands with no lock held.
 */
#include "CommandQueue.h"

#include <mutex>

namespace P2PNet {

bool CommandQueue::PushSend(QueuedCommand&& command, bool immediate)
{
    std::lock_guard lock(m_lock);
    const bool wake = (immediate || m_commands.empty()) && !m_woken;
    m_woken = m_woken || wake;
    PushLocked(std::move(command));
    return wake;
}

void CommandQueue::Push(QueuedCommand&& command)
{
    std::lock_guard lock(m_lock);
    PushLocked(std::move(command));
}

void CommandQueue::PushLocked(QueuedCommand&& command)
{
    m_commands.push_back(std::move(command));
    // Written only when it changes: the rounds read it without the lock.
    if (!m_queued.load(std::memory_order_relaxed))
        m_queued.store(true, std::memory_order_release);
}

std::vector<QueuedCommand>* CommandQueue::TakeBatch()
{
    if (!m_queued.load(std::memory_order_acquire))
        return nullptr;
    std::lock_guard lock(m_lock);
    // Cleared under the same lock that pushes set it under, so a push after the swap raises the
    // flag again.
    m_queued.store(false, std::memory_order_relaxed);
    if (m_commands.empty())
        return nullptr;
    m_batch.swap(m_commands);
    m_woken = false;
    return &m_batch;
}

void CommandQueue::Clear()
{
    std::lock_guard lock(m_lock);
    m_commands.clear();
    m_woken = false;
    m_queued = false;
}

} // namespace P2PNet
