#include "TutkTransport.h"

#include "IOTCAPIs.h"
#include "NetDeployment.h"
#include "NetLog.h"
#include "PlatformThread.h"

void TutkTransport::Initialize()
{
    IOTC_Setup_Session_Alive_Timeout(10);
    if (IOTC_Initialize2(0) != 0) {
        NETLOG("IOTC_Initialize error!!");
        return;
    }
    if (avInitialize(40) <= 0) {
        NETLOG("av_Initialize error!");
        return;
    }
    // Warms the ThroughTek library up; nobody answers this UID and the session stays reserved.
    const int sid = IOTC_Get_SessionID();
    if (sid >= 0)
        IOTC_Connect_ByUID_Parallel(deployment::kTutkWarmUpUid, sid);
}

void TutkTransport::DeInitialize()
{
    avDeInitialize();
    IOTC_DeInitialize();
}

int TutkTransport::connect(const std::string& uid, const ConnectHooks& hooks)
{
    const int sid = IOTC_Get_SessionID();
    hooks.publish(sid);
    if (sid < 0) {
        NETLOG("IOTC_Get_SessionID error code " << sid << " " << uid);
        return -1;
    }
    int rc = IOTC_Connect_ByUID_Parallel(uid.c_str(), sid);
    if (rc < 0) {
        NETLOG("p2pAPIs_Client connect failed... frist " << rc);
        platform::sleepMillis(250);
        rc = IOTC_Connect_ByUID_Parallel(uid.c_str(), sid);
        if (rc < 0) {
            hooks.close();
            NETLOG("p2pAPIs_Client connect failed... second " << rc);
            return -1;
        }
    }
    return sid;
}

void TutkTransport::describe(int handle, int& connectionType, bool& commandsOnly)
{
    commandsOnly = false;
    NETLOG_AT(netlog::Level::Info, "TUTK Connect");
    st_SInfo info{};
    if (IOTC_Session_Check(handle, &info) < 0)
        return;
    connectionType = info.Mode;
    if (info.Mode == IOTC_MODE_P2P)
        NETLOG_AT(netlog::Level::Info, "Device is from  Mode=P2P " << info.RemoteIP << ":" << info.RemotePort);
    else if (info.Mode == IOTC_MODE_RELAY)
        NETLOG_AT(netlog::Level::Info, "Device is from Mode=RLY " << info.RemoteIP << ":" << info.RemotePort);
    else
        NETLOG_AT(netlog::Level::Info, "Device is from  Mode=LAN" << info.RemoteIP << ":" << info.RemotePort);
}

void TutkTransport::close(int handle, const std::string&)
{
    if (handle >= 0)
        IOTC_Session_Close(handle);
}

int TutkTransport::read(int, int, char*, int& length, ReadWait)
{
    length = 0;
    return -1;
}

int TutkTransport::startChannel(int handle, int channelId, unsigned int& serverType)
{
    int resend = 0;
    return avClientStart2(handle, "", "", 5, &serverType, static_cast<unsigned char>(channelId), &resend);
}

void TutkTransport::stopChannel(int index)
{
    avClientStop(index);
}

int TutkTransport::startTalk(int handle)
{
    int resend = 0;
    return avServStart3(handle, nullptr, 20, 0, 3, &resend);
}

void TutkTransport::stopTalk(int index)
{
    avServStop(index);
}

int TutkTransport::sendIoCtrl(int index, unsigned int type, const char* data, int length)
{
    return avSendIOCtrl(index, type, data, length);
}

int TutkTransport::recvIoCtrl(int index, unsigned int* type, char* buffer, int length, unsigned int timeoutMs)
{
    return avRecvIOCtrl(index, type, buffer, length, timeoutMs);
}

void TutkTransport::sendIoCtrlExit(int index)
{
    avSendIOCtrlExit(index);
}

int TutkTransport::recvFrame(int index, char* buffer, int bufferSize, int* actualSize, int* expectedSize,
                             char* frameInfo, int* frameInfoSize, unsigned int* frameIndex)
{
    return avRecvFrameData2(index, buffer, bufferSize, actualSize, expectedSize, frameInfo, kInfoBuffer,
                            frameInfoSize, frameIndex);
}

int TutkTransport::recvAudio(int index, char* buffer, char* frameInfo, unsigned int* frameIndex)
{
    return avRecvAudioData(index, buffer, kAudioBuffer, frameInfo, kInfoBuffer, frameIndex);
}

int TutkTransport::sendAudio(int index, const char* data, int length, const void* frameInfo, int frameInfoSize)
{
    return avSendAudioData(index, data, length, frameInfo, frameInfoSize);
}
