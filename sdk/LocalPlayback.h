// The local player of the SDK: one PlayLocalRecImple, made by the first PlayLocalAVIFile and
// reused, for the application's playback of a local AVI file. Used from the application's calls
// (any thread) and the teardown.
//
// Locks: m_calls lets one open, close or seek run at a time; m_lock guards the pointer only.
// m_calls is taken before m_lock, never the other way; the player's own calls run with m_lock let
// go.
#pragma once

#include <memory>
#include <mutex>
#include <string>

class PlayLocalRecImple;

class LocalPlayback {
public:
    LocalPlayback() = default;
    LocalPlayback(const LocalPlayback&) = delete;
    LocalPlayback& operator=(const LocalPlayback&) = delete;

    // Opens the file into `window` (the player's result).
    int open(const std::string& path, int window);
    void close();
    // 0 while no player exists.
    int frames();
    void setFrame(int frame);
    int position();
    void setPaused(bool paused);
    // Frees the player (teardown).
    void release();

private:
    std::shared_ptr<PlayLocalRecImple> player();

    std::mutex m_calls;
    std::mutex m_lock;
    std::shared_ptr<PlayLocalRecImple> m_player; // under m_lock
};
