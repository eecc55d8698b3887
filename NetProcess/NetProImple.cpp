/*
 * Runs one device session: the constructor builds the NetProParse engine and hands it a lambda
 * into OnLoginReply in place of the caller's IO callback, so every reply passes the login filter
 * before m_io sees it. SendLoginMsg stores the password, connects and sends the first login step;
 * OnLoginReply answers the device's challenge with SendLoginDigest, closes the link on a refusal
 * and forwards everything else. Each builder nests its fields under the command row's document
 * name and goes out through send and then m_parser->SendIOCtrl. m_mutex guards the password, the
 * asked password and the callbacks, which are read on the poller thread and set on others.
 */
#include "NetProImple.h"

#include "DeviceJson.h"
#include "NetCrypto.h"
#include "NetLog.h"

#include <cstring>
#include <utility>
#include <json/json.h>

namespace {

using devicecommands::commandOf;
using devicecommands::replyOf;
using devicecommands::row;

// The reply code that OnLoginReply intercepts and that SendLoginMsg reports its own outcomes
// under.
constexpr uint16_t kLoginReply = replyOf(DeviceCommand::Login);
// A "ret" of this value in the device's final login answer is a refusal: the link is closed and
// the result becomes -100.
constexpr int kLoginRefused = 106;
// Limits ResetPassword to 127 characters, whose hex form of 254 digits fits the buffer.
constexpr size_t kPasswordBuffer = 256;

// Indented output, used by every builder except the compact sendText case.
std::string styled(const Json::Value& root)
{
    Json::StyledWriter writer;
    return writer.write(root);
}

bool parseJson(const std::string& text, Json::Value& out)
{
    return devicejson::Parse(text, out);
}

// jsoncpp throws when a member is read as an integer it cannot be; these never do.
bool readInt(const Json::Value& value, int& out)
{
    if (value.isInt()) {
        out = value.asInt();
        return true;
    }
    if (value.isUInt()) {
        // Unsigned values above INT_MAX wrap, e.g. 4294967295 becomes -1.
        out = static_cast<int>(static_cast<uint32_t>(value.asUInt()));
        return true;
    }
    if (value.isInt64() || value.isUInt64()) {
        // Only the low 32 bits are kept, e.g. 4294967297 becomes 1.
        out = static_cast<int>(static_cast<uint32_t>(value.asUInt64()));
        return true;
    }
    // Doubles in int range are truncated toward zero (3.9 gives 3); out-of-range doubles fall
    // through to false.
    if (value.isDouble() && value.asDouble() >= -2147483648.0 && value.asDouble() <= 2147483647.0) {
        out = static_cast<int>(value.asDouble());
        return true;
    }
    // Strings, null, arrays and objects give false and leave out untouched.
    if (value.isBool()) {
        out = value.asBool() ? 1 : 0;
        return true;
    }
    return false;
}

// The login message: the first step carries no digest, the answer to the challenge does.
std::string loginMessage(const std::string* digest)
{
    Json::Value root;
    // Every request is wrapped in the one member named by the command's row.
    Json::Value& inner = root[row(DeviceCommand::Login).document];
    inner["interval"] = 10;
    if (digest != nullptr)
        inner["passwd"] = *digest;
    inner["user"] = NetProImple::kLoginUser;
    return styled(root);
}

// The talk switch, and the face-picture switch on a video channel.
std::string talkRequest(bool enable)
{
    Json::Value root;
    root[row(DeviceCommand::Talk).document]["TalkEnable"] = enable ? 1 : 0;
    return styled(root);
}

std::string faceRequest(int channel, bool enable)
{
    Json::Value root;
    Json::Value& inner = root[row(DeviceCommand::Snapshot).document];
    inner["ViCh"] = channel;
    inner["SnapEnable"] = enable;
    inner["Permanent"] = enable;
    inner["SnapType"] = "FD";
    return styled(root);
}

} // namespace

NetProImple::NetProImple(std::string uid, AVDataCallback avData, IODataCallback io)
    : m_uid(std::move(uid)), m_avData(avData), m_io(std::move(io))
{
    m_parser = std::make_unique<NetProParse>(
        m_uid, std::move(avData),
        [this](int code, int result, std::vector<char>& body, unsigned length, std::string replyUid, int x, int slot) {
            // The caller's IO callback stays in m_io and is reached only from OnLoginReply.
            OnLoginReply(code, result, body, length, std::move(replyUid), x, slot);
        });
}

IODataCallback NetProImple::ioCallback()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A copy is returned so that the callback runs outside the lock while SetAVDataCallback may
    // replace it.
    return m_io;
}

void NetProImple::report(int code, int result, int slot)
{
    if (auto io = ioCallback()) {
        std::vector<char> empty;
        // Reports carry the current link's id, so OnLoginReply never takes them for an earlier
        // link's.
        const int link = m_parser && m_parser->link() ? m_parser->link()->linkId() : 0;
        io(code, result, empty, 0, m_uid, link, slot);
    }
}

int NetProImple::SendLoginMsg(int slot, std::string uid, std::string password)
{
    // With a link already up, a successful login is reported first; the connect and the first step
    // still follow.
    if (m_parser && m_parser->LinkUp())
        report(kLoginReply, 0, slot);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Stored before anything is sent: the challenge is answered on the poller thread, possibly
        // before this call returns.
        m_password = std::move(password);
    }
    const std::string body = loginMessage(nullptr);
    if (!m_parser) {
        report(kLoginReply, -1, slot);
        return -1;
    }
    int connectionType = 0;
    if (m_parser->Connect(uid, connectionType) < 0) {
        report(kLoginReply, -1, slot);
        // Both failures are reported to the IO callback with result -1; the return values differ
        // (-1 without a parser, -12 on a failed connect).
        return -12;
    }
    return m_parser->SendIOCtrl(commandOf(DeviceCommand::Login), body);
}

void NetProImple::OnLoginReply(int code, int result, std::vector<char>& body, unsigned length, std::string uid, int x,
                               int slot)
{
    // -3 (nothing waiting) never reaches the caller's IO callback.
    if (result == -3)
        return;
    auto io = ioCallback();
    // What an earlier link brought is no step of the login now running on a later one.
    const bool earlierLink = x > 0 && m_parser && m_parser->link() && x != m_parser->link()->linkId();
    if (code != kLoginReply || earlierLink) {
        if (io)
            io(code, result, body, length, std::move(uid), x, slot);
        return;
    }
    Json::Value document;
    // The length is clamped to the buffer, so a length larger than the body never reads past it.
    const size_t size = std::min<size_t>(length, body.size());
    if (!parseJson(std::string(body.data(), body.data() + size), document)) {
        // An unreadable answer to the digest ends the login as a failure; exchange clears the flag
        // so this happens once per digest.
        if (m_digestPending.exchange(false)) {
            m_parser->CloseLink();
            result = -100;
        }
        if (io)
            io(code, result, body, length, std::move(uid), x, slot);
        return;
    }
    // A "Login.info" member marks the challenge: it is answered and not forwarded.
    const Json::Value info = document.isObject() ? document["Login.info"] : Json::Value();
    if (!info.isNull()) {
        m_digestPending = true;
        int tick = 0;
        // A challenge without a readable tick is still answered, with tick 0.
        if (!info.isObject() || !readInt(info["Tick"], tick))
            NETLOG("login challenge without a usable tick from " << m_uid);
        std::string password;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            password = m_password;
        }
        SendLoginDigest(password, tick);
        return;
    }
    int ret = 0;
    // Any other parsed reply is the final answer to the login.
    if (document.isObject() && readInt(document["ret"], ret) && ret == kLoginRefused) {
        m_parser->CloseLink();
        result = -100;
    }
    // Every final answer, refused or not, ends the pending digest.
    m_digestPending = false;
    if (io)
        io(code, result, body, length, std::move(uid), x, slot);
}

std::string NetProImple::LoginDigest(const std::string& password, int tick)
{
    // Negative ticks are taken as their unsigned bits; tick 1 gives bytes 01 00 00 00, Base64
    // "AQAAAA==", and the digest is the upper-case MD5 of the password followed by that text.
    const uint32_t t = static_cast<uint32_t>(tick);
    const uint8_t bytes[4] = {static_cast<uint8_t>(t), static_cast<uint8_t>(t >> 8), static_cast<uint8_t>(t >> 16),
                              static_cast<uint8_t>(t >> 24)};
    return netcrypto::Md5HexUpper(password + netcrypto::Base64Encode(bytes, 4));
}

int NetProImple::SendLoginDigest(std::string password, int tick)
{
    const std::string digest = LoginDigest(password, tick);
    return send(DeviceCommand::Login, loginMessage(&digest));
}

int NetProImple::ReadMediaData(int kind, int mediaType, AVDataCallback callback, int slot)
{
    if (!m_parser)
        return -1;
    // Kind 5 reads the picture channel and 4 the record channel, both with the parser's stored
    // callbacks; the callback argument is used only for live reads.
    if (kind == 5)
        return m_parser->ReadSnapPicData(slot, 5, nullptr);
    if (kind == 4)
        return m_parser->ReadRecData(slot, mediaType, 0, nullptr);
    return m_parser->ReadVAData(slot, kind, mediaType, std::move(callback));
}

void NetProImple::SetAVDataCallback(AVDataCallback avData, IODataCallback io)
{
    // A null io keeps the parser's IO callback, which is the login lambda; a null avData leaves
    // the parser's media callback unchanged although m_avData is cleared.
    if (m_parser)
        m_parser->SetVADataCallback(avData, nullptr);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_avData = std::move(avData);
    // A null io keeps the current m_io.
    if (io)
        m_io = std::move(io);
}

void NetProImple::SetRecDataCallback(AVDataCallback callback)
{
    if (m_parser)
        m_parser->SetRecDataCallback(std::move(callback));
}

void NetProImple::SetSnapDataCallback(AVDataCallback callback)
{
    if (m_parser)
        m_parser->SetSnapDataCallback(std::move(callback));
}

int NetProImple::ReadIOData(int slot)
{
    // The parser ignores its first argument.
    return m_parser ? m_parser->ReadIOData(0, slot) : -1;
}

int NetProImple::ReadSnapPicData(int slot)
{
    return m_parser ? m_parser->ReadSnapPicData(slot, 5, nullptr) : -1;
}

bool NetProImple::LinkUp() const
{
    return m_parser && m_parser->LinkUp();
}

void NetProImple::CloseLink()
{
    if (m_parser)
        m_parser->CloseLink();
}

int NetProImple::send(unsigned short command, const std::string& body)
{
    if (!m_parser)
        return -1;
    return m_parser->SendIOCtrl(command, body);
}

int NetProImple::send(DeviceCommand id, const std::string& body)
{
    return send(commandOf(id), body);
}

int NetProImple::sendText(DeviceCommand id, const std::string& text, bool compact)
{
    const DeviceCommandRow& command = row(id);
    Json::Value inner;
    // The row's badText is the failure result, -1 or -11 depending on the command.
    if (!parseJson(text, inner))
        return command.badText;
    Json::Value root;
    root[command.document] = inner;
    // Compact sends use FastWriter's one-line form.
    if (compact) {
        Json::FastWriter writer;
        return send(id, writer.write(root));
    }
    return send(id, styled(root));
}

// The callers use streamType 1 for video and 2 for audio, cmdType 1 to start and 2 to stop.
int NetProImple::sendStream(int flag, int channel, int streamType, int cmdType)
{
    Json::Value root;
    Json::Value& inner = root[row(DeviceCommand::Stream).document];
    inner["channel"] = channel;
    inner["flag"] = flag;
    inner["stream_type"] = streamType;
    inner["cmd_type"] = cmdType;
    inner["reserve"] = 0;
    return send(DeviceCommand::Stream, styled(root));
}

// The forwarded settings requests' builders, from their rows (SettingsRequests.h); the builders
// of Builder Own follow by hand.
#define LUMORA_SETTINGS_BUILDER_Bare(name)                                                            \
    int NetProImple::Send##name() { return send(DeviceCommand::name); }
#define LUMORA_SETTINGS_BUILDER_Document(name)                                                        \
    int NetProImple::Send##name(std::string text) { return sendText(DeviceCommand::name, text); }
#define LUMORA_SETTINGS_BUILDER_CompactDocument(name)                                                 \
    int NetProImple::Send##name(std::string text) { return sendText(DeviceCommand::name, text, true); }
#define LUMORA_SETTINGS_BUILDER_Own(name)
#define LUMORA_SETTINGS_BUILDER(name, args, builder) LUMORA_SETTINGS_BUILDER_##builder(name)
// Expands each settings row into one definition chosen by its builder kind; Own rows expand to
// nothing and are the hand-written builders that follow.
LUMORA_SETTINGS_REQUESTS(LUMORA_SETTINGS_BUILDER)
#undef LUMORA_SETTINGS_BUILDER
#undef LUMORA_SETTINGS_BUILDER_Own
#undef LUMORA_SETTINGS_BUILDER_CompactDocument
#undef LUMORA_SETTINGS_BUILDER_Document
#undef LUMORA_SETTINGS_BUILDER_Bare

int NetProImple::SendTestSDSata()
{
    // The request carries fixed zero fields and takes no caller input.
    Json::Value root;
    Json::Value& inner = root[row(DeviceCommand::TestSDSata).document];
    inner["Type"] = 0;
    inner["DiskNo"] = 0;
    inner["TestOp"] = 0;
    inner["ErrorNo"] = 0;
    return send(DeviceCommand::TestSDSata, styled(root));
}

int NetProImple::SendSetFTPSetting(std::string text)
{
    Json::Value root;
    // The text goes as a string value, unparsed, unlike sendText.
    root[row(DeviceCommand::SetFTPSetting).document] = text;
    return send(DeviceCommand::SetFTPSetting, styled(root));
}

int NetProImple::SendSetP2PServer(std::string text)
{
    Json::Value root;
    Json::Value& inner = root[row(DeviceCommand::SetP2PServer).document];
    inner["P2pSerCode"] = text;
    // The checksum is the upper-case MD5 of the same text.
    inner["Md5Chk"] = netcrypto::Md5HexUpper(text);
    return send(DeviceCommand::SetP2PServer, styled(root));
}

int NetProImple::SendResetPassword(std::string password)
{
    // The cipher text and its hex form live in 256-byte buffers on the device side too: a password
    // whose hex form would not fit is refused rather than cut.
    if (password.size() > kPasswordBuffer / 2 - 1)
        return -1;
    std::string cipher = password;
    // The copy is ciphered in place at the same length; the hex form below doubles that length.
    netcrypto::Rc4Crypt(kPasswordKey, reinterpret_cast<uint8_t*>(cipher.data()), cipher.size());
    Json::Value root;
    Json::Value& inner = root[row(DeviceCommand::ResetPassword).document];
    inner["Op"] = "Change";
    inner["Passwd"] = netcrypto::HexLower(cipher.data(), cipher.size());
    {
        // Kept before the send: the answer may be read before the send returns.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_askedPassword = std::move(password);
    }
    const int rc = send(DeviceCommand::ResetPassword, styled(root));
    // A failed send clears the stored password, so no later answer is matched to it.
    if (rc < 0) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_askedPassword.reset();
    }
    return rc;
}

std::optional<std::string> NetProImple::TakeAskedPassword()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Returns and clears it: a second call gives nullopt.
    return std::exchange(m_askedPassword, std::nullopt);
}

int NetProImple::SendStartVideo(int flag, int channel)
{
    // Abandoning is cleared before the start request and set again only after the stop request,
    // whatever its result.
    if (m_parser)
        m_parser->SetAbandon(-1);
    return sendStream(flag, channel, 1, 1);
}

int NetProImple::SendStopVideo(int flag, int channel)
{
    const int rc = sendStream(flag, channel, 1, 2);
    if (m_parser)
        m_parser->SetAbandon(1);
    return rc;
}

int NetProImple::SendStartAudio(int flag) { return sendStream(flag, 0, 2, 1); }

int NetProImple::SendStopAudio(int flag, int channel)
{
    const int rc = sendStream(flag, channel, 2, 2);
    if (m_parser)
        m_parser->SetAudioAbandon(1);
    return rc;
}

int NetProImple::SendStartTalk()
{
    return send(DeviceCommand::Talk, talkRequest(true));
}

int NetProImple::SendStopTalk()
{
    // Only for 20-character uids, and before the stop request is sent.
    if (m_uid.size() == 20 && m_parser)
        m_parser->StopTalkChannel();
    return send(DeviceCommand::Talk, talkRequest(false));
}

int NetProImple::SendGetDevSnapshot(std::string text)
{
    Json::Value root;
    root[row(DeviceCommand::Snapshot).document] = text;
    return send(DeviceCommand::Snapshot, styled(root));
}

int NetProImple::SendBeginFace()
{
    // Begin always uses channel 0; end uses the caller's channel.
    return send(DeviceCommand::Snapshot, faceRequest(0, true));
}

int NetProImple::SendEndFace(int channel)
{
    return send(DeviceCommand::Snapshot, faceRequest(channel, false));
}

int NetProImple::SendGetDevRecList(std::string text) { return sendText(DeviceCommand::GetDevRecList, text); }
int NetProImple::SendGetDevRecPage(std::string text) { return sendText(DeviceCommand::GetDevRecPage, text); }
int NetProImple::SendRecFileOp(std::string text) { return sendText(DeviceCommand::RecFileOp, text); }

int NetProImple::SendEndRecFileOp(std::string text)
{
    Json::Value probe;
    // Unreadable text returns -1 here, before anything is sent or abandoned.
    if (!parseJson(text, probe))
        return -1;
    const int rc = sendText(DeviceCommand::RecFileOp, text);
    // The ThroughTek record audio carries no end: its read is let go now. The media read goes on
    // to the transfer's end marker, so that what the device still sends of it is not left for
    // the next transfer; the SDK abandons it itself when there is nothing to wait for.
    if (m_parser)
        m_parser->AbandonRecordAudio();
    return rc;
}

int NetProImple::SendUserData(const char* data, int length)
{
    // Passes straight to the parser, which checks the length and link itself.
    return m_parser ? m_parser->SendUserData(data, length) : -1;
}
