/*
 * Runs the application's local playback through one shared PlayLocalRecImple. Each call copies the
 * pointer under m_lock and calls the player with the lock let go, so release can drop the member's
 * reference while a running call still holds its own copy.
 */
#include "LocalPlayback.h"

#include "PlayLocalRecImple.h"

int LocalPlayback::open(const std::string& path, int window)
{
    std::lock_guard<std::mutex> calls(m_calls);
    std::shared_ptr<PlayLocalRecImple> made;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Made only by the first open; later opens reuse it.
        if (!m_player)
            m_player = std::make_shared<PlayLocalRecImple>();
        made = m_player;
    }
    return made->OpenAVIFile(path, window);
}

std::shared_ptr<PlayLocalRecImple> LocalPlayback::player()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_player;
}

void LocalPlayback::close()
{
    std::lock_guard<std::mutex> calls(m_calls);
    if (auto p = player())
        p->CloseAVIFile();
}

int LocalPlayback::frames()
{
    auto p = player();
    return p ? p->FrameCount() : 0;
}

void LocalPlayback::setFrame(int frame)
{
    // A seek after the end starts the player's thread again: one at a time with open and close.
    std::lock_guard<std::mutex> calls(m_calls);
    if (auto p = player())
        p->SetPosition(frame);
}

int LocalPlayback::position()
{
    auto p = player();
    return p ? p->Position() : 0;
}

void LocalPlayback::setPaused(bool paused)
{
    if (auto p = player())
        p->SetPaused(paused);
}

void LocalPlayback::release()
{
    std::shared_ptr<PlayLocalRecImple> gone;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // The player is moved out under m_lock but destroyed only when `gone` goes out of scope,
        // after the lock is let go. A call still holding its copy keeps the player alive until
        // that call returns.
        gone = std::move(m_player);
    }
}
