// The SDK's session with one device: owns its protocol engine (and through it the link), runs
// the MD5 challenge login, filters every reply through the login handler before the SDK core sees
// it, gives the stream tasks one entry point for media reads, and builds every device command.
//
// Threads: SendLoginMsg runs on a login or reconnect thread, OnLoginReply (and the digest answer)
// on the reply poller, the builders on whichever thread makes the request.
#pragma once

#include "DeviceCommands.h"
#include "NetCallbacks.h"
#include "NetProParse.h"
#include "SettingsRequests.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

class NetProImple {
public:
    // The fixed user name of every login.
    static constexpr const char* kLoginUser = "qelvo";
    // Key of the password-change cipher.
    static constexpr const char* kPasswordKey = "Quaxel2964";

    NetProImple(std::string uid, AVDataCallback avData, IODataCallback io);
    NetProImple(const NetProImple&) = delete;
    NetProImple& operator=(const NetProImple&) = delete;

    int SendLoginMsg(int slot, std::string uid, std::string password);
    void OnLoginReply(int code, int result, std::vector<char>& body, unsigned length, std::string uid, int x, int slot);
    int SendLoginDigest(std::string password, int tick);
    // The login digest: 32 upper-case hex digits of MD5(password + Base64(tick, little-endian)).
    static std::string LoginDigest(const std::string& password, int tick);

    int ReadMediaData(int kind, int mediaType, AVDataCallback callback, int slot);
    void SetAVDataCallback(AVDataCallback avData, IODataCallback io);
    void SetRecDataCallback(AVDataCallback callback);
    void SetSnapDataCallback(AVDataCallback callback);
    int ReadIOData(int slot);
    int ReadSnapPicData(int slot);
    bool LinkUp() const;
    void CloseLink();
    NetProParse* parser() { return m_parser.get(); }
    const std::string& uid() const { return m_uid; }

    // Command builders: the sender's result, or -1 / -11 when the caller's text does not parse.
    // The forwarded settings requests (SettingsRequests.h): int Send<Name>([std::string text]).
    LUMORA_SETTINGS_REQUESTS(LUMORA_SETTINGS_BUILDER_DECLARATION)
    // Requests that do more than forward.
    int SendStartVideo(int flag, int channel);
    int SendStopVideo(int flag, int channel);
    int SendStartAudio(int flag);
    int SendStopAudio(int flag, int channel);
    int SendStartTalk();
    int SendStopTalk();
    int SendGetDevSnapshot(std::string text);
    int SendBeginFace();
    int SendEndFace(int channel);
    int SendGetDevRecList(std::string text);
    int SendGetDevRecPage(std::string text);
    int SendRecFileOp(std::string text);
    int SendEndRecFileOp(std::string text);
    int SendUserData(const char* data, int length);
    // The password of the last ResetPassword sent and not yet taken; empty when none. Taken by the
    // handler of its answer, which keeps it for the device's later logins once the device has
    // confirmed it.
    std::optional<std::string> TakeAskedPassword();

private:
    IODataCallback ioCallback();
    void report(int code, int result, int slot);
    int send(unsigned short command, const std::string& body);
    int send(DeviceCommand id, const std::string& body = std::string());
    // The caller's text, parsed, sent as the row's document; the row's bad-text result when it
    // does not parse.
    int sendText(DeviceCommand id, const std::string& text, bool compact = false);
    int sendStream(int flag, int channel, int streamType, int cmdType);

    std::unique_ptr<NetProParse> m_parser;
    std::string m_uid;
    std::mutex m_mutex;
    AVDataCallback m_avData;
    IODataCallback m_io;
    std::string m_password;
    std::optional<std::string> m_askedPassword; // under m_mutex
    std::atomic<bool> m_digestPending{false};
};
