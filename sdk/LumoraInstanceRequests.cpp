// The device-settings requests: each finds the device, registers its row's reply code (see
// DeviceCommands.h) with the send tick and the caller's callback, and sends one command. The
// answer reaches the callback once, from the reply dispatch or from the time-out sweep.
#include "LumoraInstance.h"

#include "NetProImple.h"

int LumoraInstance::StartDevDebug(std::string uid, DeviceResultCallback cb)
{
    return request(uid, DeviceCommand::StartDevDebug, std::move(cb), [](NetProImple& s) { return s.SendStartDevDebug(); });
}

int LumoraInstance::GetNetworkEth(std::string uid, DeviceResultCallback cb)
{
    return request(uid, DeviceCommand::GetNetworkEth, std::move(cb), [](NetProImple& s) { return s.SendGetNetworkEth(); });
}

int LumoraInstance::SetNetworkEth(std::string uid, std::string text, DeviceResultCallback cb)
{
    return request(uid, DeviceCommand::SetNetworkEth, std::move(cb), [&text](NetProImple& s) { return s.SendSetNetworkEth(std::move(text)); });
}

int LumoraInstance::GetWirelessEth(std::string uid, DeviceResultCallback cb)
{
    return request(uid, DeviceCommand::GetWirelessEth, std::move(cb), [](NetProImple& s) { return s.SendGetWirelessEth(); });
}

int LumoraInstance::SetWirelessEth(std::string uid, std::string text, DeviceResultCallback cb)
{
    return request(uid, DeviceCommand::SetWirelessEth, std::move(cb), [&text](NetProImple& s) { return s.SendSetWirelessEth(std::move(text)); });
}

int LumoraInstance::SearchWireless(std::string uid, DeviceResultCallback cb)
{
    return request(uid, DeviceCommand::SearchWireless, std::move(cb), [](NetProImple& s) { return s.SendSearchWireless(); });
}

int LumoraInstance::GetMobileNet(std::string uid, DeviceResultCallback cb)
{
    return request(uid, DeviceCommand::GetMobileNet, std::move(cb), [](NetProImple& s) { return s.SendGetMobileNet(); });
}

int LumoraInstance::SetMobileNet(std::string uid, std::string text, DeviceResultCallback cb)
{
    return request(uid, DeviceCommand::SetMobileNet, std::move(cb), [&text](NetProImple& s) { return s.SendSetMobileNet(std::move(text)); });
}

int LumoraInstance::GetTimezone(std::string uid, DeviceResultCallback cb)
{
    return request(uid, DeviceCommand::GetTimezone, std::move(cb), [](NetProImple& s) { return s.SendGetTimezone(); });
}

int LumoraInstance::SetTimezone(std::string uid, std::string text, DeviceResultCallback cb)
{
    return request(uid, DeviceCommand::SetTimezone, std::move(cb), [&text](NetProImple& s) { return s.SendSetTimezone(std::move(text)); });
}

int LumoraInstance::GetRecSetting(std::string uid, std::string text, DeviceResultCallback cb)
{
    return request(uid, DeviceCommand::GetRecSetting, std::move(cb), [&text](NetProImple& s) { return s.SendGetRecSetting(std::move(text)); });
}

int LumoraInstance::SetRecSetting(std::string uid, std::string text, DeviceResultCallback cb)
{
    return request(uid, DeviceCommand::SetRecSetting, std::move(cb), [&text](NetProImple& s) { return s.SendSetRecSetting(std::move(text)); });
}

int LumoraInstance::SetSDFormat(std::string uid, DeviceResultCallback cb)
{
    return request(uid, DeviceCommand::SetSDFormat, std::move(cb), [](NetProImple& s) { return s.SendSetSDFormat(); });
}

int LumoraInstance::TestSDSata(std::string uid, DeviceResultCallback cb)
{
    return request(uid, DeviceCommand::TestSDSata, std::move(cb), [](NetProImple& s) { return s.SendTestSDSata(); });
}

int LumoraInstance::GetAlarmSetting(std::string uid, DeviceResultCallback cb)
{
    return request(uid, DeviceCommand::GetAlarmSetting, std::move(cb), [](NetProImple& s) { return s.SendGetAlarmSetting(); });
}

int LumoraInstance::SetAlarmSetting(std::string uid, std::string text, DeviceResultCallback cb)
{
    return request(uid, DeviceCommand::SetAlarmSetting, std::move(cb), [&text](NetProImple& s) { return s.SendSetAlarmSetting(std::move(text)); });
}

int LumoraInstance::GetFTPSetting(std::string uid, DeviceResultCallback cb)
{
    return request(uid, DeviceCommand::GetFTPSetting, std::move(cb), [](NetProImple& s) { return s.SendGetFTPSetting(); });
}

int LumoraInstance::SetFTPSetting(std::string uid, std::string text, DeviceResultCallback cb)
{
    return request(uid, DeviceCommand::SetFTPSetting, std::move(cb), [&text](NetProImple& s) { return s.SendSetFTPSetting(std::move(text)); });
}

int LumoraInstance::GetOSDSetting(std::string uid, std::string text, DeviceResultCallback cb)
{
    return request(uid, DeviceCommand::GetOSDSetting, std::move(cb), [&text](NetProImple& s) { return s.SendGetOSDSetting(std::move(text)); });
}

int LumoraInstance::SetOSDSetting(std::string uid, std::string text, DeviceResultCallback cb)
{
    return request(uid, DeviceCommand::SetOSDSetting, std::move(cb), [&text](NetProImple& s) { return s.SendSetOSDSetting(std::move(text)); });
}

int LumoraInstance::GetColorSetting(std::string uid, std::string text, DeviceResultCallback cb)
{
    return request(uid, DeviceCommand::GetColorSetting, std::move(cb), [&text](NetProImple& s) { return s.SendGetColorSetting(std::move(text)); });
}

int LumoraInstance::SetColorSetting(std::string uid, std::string text, DeviceResultCallback cb)
{
    return request(uid, DeviceCommand::SetColorSetting, std::move(cb), [&text](NetProImple& s) { return s.SendSetColorSetting(std::move(text)); });
}

int LumoraInstance::GetPicColor(std::string uid, DeviceResultCallback cb)
{
    return request(uid, DeviceCommand::GetPicColor, std::move(cb), [](NetProImple& s) { return s.SendGetPicColor(); });
}

int LumoraInstance::SetPicColor(std::string uid, std::string text, DeviceResultCallback cb)
{
    return request(uid, DeviceCommand::SetPicColor, std::move(cb), [&text](NetProImple& s) { return s.SendSetPicColor(std::move(text)); });
}

int LumoraInstance::GetInOutDoor(std::string uid, DeviceResultCallback cb)
{
    return request(uid, DeviceCommand::GetInOutDoor, std::move(cb), [](NetProImple& s) { return s.SendGetInOutDoor(); });
}

int LumoraInstance::SetInOutDoor(std::string uid, std::string text, DeviceResultCallback cb)
{
    return request(uid, DeviceCommand::SetInOutDoor, std::move(cb), [&text](NetProImple& s) { return s.SendSetInOutDoor(std::move(text)); });
}

int LumoraInstance::GetExposureType(std::string uid, DeviceResultCallback cb)
{
    return request(uid, DeviceCommand::GetExposureType, std::move(cb), [](NetProImple& s) { return s.SendGetExposureType(); });
}

int LumoraInstance::SetExposureType(std::string uid, std::string text, DeviceResultCallback cb)
{
    return request(uid, DeviceCommand::SetExposureType, std::move(cb), [&text](NetProImple& s) { return s.SendSetExposureType(std::move(text)); });
}

int LumoraInstance::GetAutoExposure(std::string uid, DeviceResultCallback cb)
{
    return request(uid, DeviceCommand::GetAutoExposure, std::move(cb), [](NetProImple& s) { return s.SendGetAutoExposure(); });
}

int LumoraInstance::GetDecNoise(std::string uid, DeviceResultCallback cb)
{
    return request(uid, DeviceCommand::GetDecNoise, std::move(cb), [](NetProImple& s) { return s.SendGetDecNoise(); });
}

int LumoraInstance::SetDecNoise(std::string uid, std::string text, DeviceResultCallback cb)
{
    return request(uid, DeviceCommand::SetDecNoise, std::move(cb), [&text](NetProImple& s) { return s.SendSetDecNoise(std::move(text)); });
}

int LumoraInstance::GetWDR(std::string uid, DeviceResultCallback cb)
{
    return request(uid, DeviceCommand::GetWDR, std::move(cb), [](NetProImple& s) { return s.SendGetWDR(); });
}

int LumoraInstance::SetWDR(std::string uid, std::string text, DeviceResultCallback cb)
{
    return request(uid, DeviceCommand::SetWDR, std::move(cb), [&text](NetProImple& s) { return s.SendSetWDR(std::move(text)); });
}

int LumoraInstance::GetWhiteBalance(std::string uid, DeviceResultCallback cb)
{
    return request(uid, DeviceCommand::GetWhiteBalance, std::move(cb), [](NetProImple& s) { return s.SendGetWhiteBalance(); });
}

int LumoraInstance::SetWhiteBalance(std::string uid, std::string text, DeviceResultCallback cb)
{
    return request(uid, DeviceCommand::SetWhiteBalance, std::move(cb), [&text](NetProImple& s) { return s.SendSetWhiteBalance(std::move(text)); });
}

int LumoraInstance::SetMirrorFlip(std::string uid, std::string text, DeviceResultCallback cb)
{
    return request(uid, DeviceCommand::SetMirrorFlip, std::move(cb), [&text](NetProImple& s) { return s.SendSetMirrorFlip(std::move(text)); });
}

int LumoraInstance::SetAntiFilicker(std::string uid, std::string text, DeviceResultCallback cb)
{
    return request(uid, DeviceCommand::SetAntiFilicker, std::move(cb), [&text](NetProImple& s) { return s.SendSetAntiFilicker(std::move(text)); });
}

int LumoraInstance::SetIRCut(std::string uid, std::string text, DeviceResultCallback cb)
{
    return request(uid, DeviceCommand::SetIRCut, std::move(cb), [&text](NetProImple& s) { return s.SendSetIRCut(std::move(text)); });
}

int LumoraInstance::GetVideoEncSetting(std::string uid, DeviceResultCallback cb)
{
    return request(uid, DeviceCommand::GetVideoEncSetting, std::move(cb), [](NetProImple& s) { return s.SendGetVideoEncSetting(); });
}

int LumoraInstance::SetVideoEncSetting(std::string uid, std::string text, DeviceResultCallback cb)
{
    return request(uid, DeviceCommand::SetVideoEncSetting, std::move(cb), [&text](NetProImple& s) { return s.SendSetVideoEncSetting(std::move(text)); });
}

int LumoraInstance::GetPTZ(std::string uid, DeviceResultCallback cb)
{
    return request(uid, DeviceCommand::GetPTZ, std::move(cb), [](NetProImple& s) { return s.SendGetPTZ(); });
}

int LumoraInstance::GoPTZ(std::string uid, std::string text, DeviceResultCallback cb)
{
    return request(uid, DeviceCommand::GoPTZ, std::move(cb), [&text](NetProImple& s) { return s.SendGoPTZ(std::move(text)); });
}

int LumoraInstance::GetPresetPTZ(std::string uid, DeviceResultCallback cb)
{
    return request(uid, DeviceCommand::GetPresetPTZ, std::move(cb), [](NetProImple& s) { return s.SendGetPresetPTZ(); });
}

int LumoraInstance::SetPresetPTZ(std::string uid, std::string text, DeviceResultCallback cb)
{
    return request(uid, DeviceCommand::SetPresetPTZ, std::move(cb), [&text](NetProImple& s) { return s.SendSetPresetPTZ(std::move(text)); });
}

int LumoraInstance::GoPresetPTZ(std::string uid, std::string text, DeviceResultCallback cb)
{
    return request(uid, DeviceCommand::GoPresetPTZ, std::move(cb), [&text](NetProImple& s) { return s.SendGoPresetPTZ(std::move(text)); });
}

int LumoraInstance::GetP2PServer(std::string uid, DeviceResultCallback cb)
{
    return request(uid, DeviceCommand::GetP2PServer, std::move(cb), [](NetProImple& s) { return s.SendGetP2PServer(); });
}

int LumoraInstance::SetP2PServer(std::string uid, std::string text, DeviceResultCallback cb)
{
    return request(uid, DeviceCommand::SetP2PServer, std::move(cb), [&text](NetProImple& s) { return s.SendSetP2PServer(std::move(text)); });
}

int LumoraInstance::GetParam(std::string uid, DeviceResultCallback cb)
{
    return request(uid, DeviceCommand::GetParam, std::move(cb), [](NetProImple& s) { return s.SendGetParam(); });
}

int LumoraInstance::ResetPassword(std::string uid, std::string text, DeviceResultCallback cb)
{
    return request(uid, DeviceCommand::ResetPassword, std::move(cb), [&text](NetProImple& s) { return s.SendResetPassword(std::move(text)); });
}

int LumoraInstance::Reboot(std::string uid, DeviceResultCallback cb)
{
    return request(uid, DeviceCommand::Reboot, std::move(cb), [](NetProImple& s) { return s.SendReboot(); });
}

int LumoraInstance::SetDefault(std::string uid, DeviceResultCallback cb)
{
    return request(uid, DeviceCommand::SetDefault, std::move(cb), [](NetProImple& s) { return s.SendSetDefault(); });
}

int LumoraInstance::GetUpdateInfo(std::string uid, DeviceResultCallback cb)
{
    return request(uid, DeviceCommand::GetUpdateInfo, std::move(cb), [](NetProImple& s) { return s.SendGetUpdateInfo(); });
}

int LumoraInstance::SetAutoUpdate(std::string uid, std::string text, DeviceResultCallback cb)
{
    return request(uid, DeviceCommand::SetAutoUpdate, std::move(cb), [&text](NetProImple& s) { return s.SendSetAutoUpdate(std::move(text)); });
}

int LumoraInstance::SendUpdate(std::string uid, std::string text, DeviceResultCallback cb)
{
    return request(uid, DeviceCommand::SendUpdate, std::move(cb), [&text](NetProImple& s) { return s.SendSendUpdate(std::move(text)); });
}

int LumoraInstance::DevUpdata(std::string uid, std::string text, DeviceResultCallback cb)
{
    return request(uid, DeviceCommand::DevUpdata, std::move(cb), [&text](NetProImple& s) { return s.SendDevUpdata(std::move(text)); });
}
