// Shared helpers of the SDK tests: recorders for result and message callbacks, and waits with
// deadlines.
#pragma once

#include "FakeClock.h"
#include "LumoraTypes.h"
#include "WaitUntil.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sdktest {

struct ResultCall {
    int tag = 0; // which request (the tag given to callback())
    int code = 0;
    int result = 0;
    std::string text;
    std::string uid;
    bool nullData = true;
    int value = 0;
};

struct MessageCall {
    int message = 0;
    std::string uid;
    bool hasText = false;
    std::string text;       // up to the terminating NUL
    bool terminated = false; // a NUL at text[value] (1502: value is the length)
    int value = 0;
    int reserved = 0;
    bool hasExtra = false;
    std::string extra;       // up to the terminating NUL (message 0: the file's full path)
};

// The tests' one wait, with its deadline in milliseconds: true once pred holds, false when it
// still does not at the deadline.
template <class Pred>
bool waitUntil(Pred pred, int timeoutMs = 20000)
{
    return lumora::test::waitUntil(pred, std::chrono::milliseconds(timeoutMs));
}

// Callback calls in the order they came, each under an int key (a result's tag, a message's
// number), with waits on how many came under a key. The callbacks run on SDK threads.
template <class Call, int Call::*Key>
class KeyedCalls {
public:
    // Waits until `count` calls under this key have arrived.
    bool wait(int key, size_t count = 1, int timeoutMs = 20000)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return countLocked(key) >= count; });
    }

    size_t count(int key)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return countLocked(key);
    }

protected:
    void record(Call call)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back(std::move(call));
        m_cv.notify_all();
    }

    std::vector<Call> snapshot(const int* key = nullptr)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<Call> out;
        for (const auto& c : m_calls)
            if (key == nullptr || c.*Key == *key)
                out.push_back(c);
        return out;
    }

    size_t totalCount()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls.size();
    }

private:
    size_t countLocked(int key) const
    {
        size_t n = 0;
        for (const auto& c : m_calls)
            if (c.*Key == key)
                ++n;
        return n;
    }

    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<Call> m_calls; // guarded by m_mutex
};

class ResultRecorder : public KeyedCalls<ResultCall, &ResultCall::tag> {
public:
    DeviceResultCallback callback(int tag)
    {
        return [this, tag](int code, int result, std::string text, std::string uid, char* data, int value) {
            record({tag, code, result, std::move(text), std::move(uid), data == nullptr, value});
        };
    }

    std::vector<ResultCall> calls(int tag) { return snapshot(&tag); }

    size_t total() { return totalCount(); }
};

// A login's result as its callback gave it; -999 when none came within timeoutMs. A camera just
// started may not be found at the first connect (-1): the login is tried again, up to three
// times, as the application does. login(callback) sends one login with the callback.
template <class Login>
int loginWithRetries(ResultRecorder& results, int tag, Login&& login, int timeoutMs = 60000)
{
    int result = -1;
    for (int attempt = 0; attempt < 3 && result == -1; ++attempt) {
        const size_t before = results.count(tag);
        login(results.callback(tag));
        if (!results.wait(tag, before + 1, timeoutMs))
            return -999;
        result = results.calls(tag).back().result;
    }
    return result;
}

class MessageRecorder : public KeyedCalls<MessageCall, &MessageCall::message> {
public:
    DeviceMessageCallback callback()
    {
        return [this](int message, std::string uid, char* text, char* extra, int value, int reserved) {
            MessageCall call{message, std::move(uid), text != nullptr, {}, false, value, reserved, extra != nullptr, {}};
            if (extra != nullptr)
                call.extra = extra;
            if (text != nullptr) {
                call.text = text;
                call.terminated = message == 1502 && value >= 0 && text[value] == '\0';
            }
            record(std::move(call));
        };
    }

    std::vector<MessageCall> calls() { return snapshot(); }
};

using lumora::test::FakeClock;

} // namespace sdktest
