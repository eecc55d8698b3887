// The replies of a device session's command link (NetProImple's command callback), kept until a
// test takes them: one collector a session.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace lumora::test {

struct Reply {
    int code = 0;
    int result = 0;
    std::string body;
};

class ReplyCollector {
public:
    // The command callback to give the session; called on the session's reading thread.
    auto callback()
    {
        return [this](int code, int result, std::vector<char>& body, unsigned length, std::string, int, int) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_replies.push_back({code, result, std::string(body.data(), body.data() + std::min<size_t>(length, body.size()))});
            m_cv.notify_all();
        };
    }

    // Takes the oldest reply with that code into out; false when none came within timeoutMs.
    bool take(int code, Reply& out, int timeoutMs)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
            for (auto it = m_replies.begin(); it != m_replies.end(); ++it)
                if (it->code == code) {
                    out = *it;
                    m_replies.erase(it);
                    return true;
                }
            return false;
        });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<Reply> m_replies; // guarded by m_mutex
};

} // namespace lumora::test
