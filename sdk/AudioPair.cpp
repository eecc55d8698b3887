/*
 * Keeps one DevAudioIO and one FrameBufferPool for the whole SDK, plus the uid now listened to.
 * Each method copies the pointers under m_lock and calls the pair or the pool after letting the
 * lock go. play drops every frame except the listener's, so changing devices goes through
 * startListening.
 */
#include "AudioPair.h"

#include "DevAudioIO.h"
#include "FrameBufferPool.h"

#include <utility>

std::shared_ptr<DevAudioIO> AudioPair::pairLocked()
{
    if (!m_audio)
        m_audio = std::make_shared<DevAudioIO>();
    return m_audio;
}

std::string AudioPair::startListening(int window, const std::string& uid)
{
    std::shared_ptr<DevAudioIO> audio;
    std::shared_ptr<FrameBufferPool> pool;
    std::string replaced;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Flushing drops frames still queued from the previous device, so they are not played as
        // the new one's.
        if (!m_pool)
            m_pool = std::make_shared<FrameBufferPool>();
        else
            m_pool->Flush();
        audio = pairLocked();
        pool = m_pool;
        // Hands back the previous listener for the caller while the new uid takes its place.
        replaced = std::exchange(m_listener, uid);
    }
    audio->StartListen(window, pool.get());
    return replaced;
}

void AudioPair::stopListeningOf(const std::string& uid)
{
    std::shared_ptr<DevAudioIO> audio;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // A stop from a device that is no longer the listener, because another started since,
        // leaves the player running.
        if (m_listener != uid)
            return;
        m_listener.clear();
        audio = m_audio;
    }
    if (audio)
        audio->StopListen();
}

void AudioPair::play(const std::string& uid, const char* data, unsigned length, uint64_t pts)
{
    std::shared_ptr<FrameBufferPool> pool;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_listener != uid)
            return;
        pool = m_pool;
    }
    if (pool)
        pool->Push(data, length, 0, pts);
}

void AudioPair::playAnyDevice(const char* data, unsigned length, uint64_t pts)
{
    if (std::shared_ptr<FrameBufferPool> queue = pool())
        queue->Push(data, length, 0, pts);
}

std::shared_ptr<FrameBufferPool> AudioPair::pool()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_pool;
}

std::string AudioPair::listener()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_listener;
}

void AudioPair::startTalk(int window, AudioCapture::FrameSink sink)
{
    std::shared_ptr<DevAudioIO> audio;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        audio = pairLocked();
    }
    audio->StartTalk(window, std::move(sink));
}

void AudioPair::stopTalk()
{
    std::shared_ptr<DevAudioIO> audio;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        audio = m_audio;
    }
    if (audio)
        audio->StopTalk();
}

void AudioPair::release()
{
    std::shared_ptr<DevAudioIO> audio;
    std::shared_ptr<FrameBufferPool> pool;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        audio = std::move(m_audio);
        pool = std::move(m_pool);
    }
    // Release runs while the pool is still held here, so the player is stopped before this last
    // reference to the pool goes.
    if (audio)
        audio->Release();
    audio.reset();
    pool.reset();
}
