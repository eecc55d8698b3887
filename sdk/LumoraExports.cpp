// The exported shell of libLumora: each entry gets the one instance and forwards to its method.
// Nothing escapes an entry: an exception is logged and answered with -1 (or nothing).
// UIDs come from applications and from the network (LAN answers); one that cannot name a device
// is refused here (kLumoraBadUid, or the entry's "nothing" answer), so that no device, folder
// name or transport ever sees it.
#include "libLumora.h"

#include "LumoraInstance.h"
#include "NetLog.h"
#include "NetRWrite.h"

#include <exception>
#include <type_traits>

namespace {

// Called only from inside a catch block: the bare throw rethrows the exception being handled so
// its type can be told. A std::exception is logged with its what() text, anything else by the
// entry's name alone. Called with no exception being handled, the rethrow would end the process.
void logException(const char* entry)
{
    try {
        throw;
    } catch (const std::exception& e) {
        NETLOG(entry << " failed: " << e.what());
    } catch (...) {
        NETLOG(entry << " failed");
    }
}

// R is taken from `failure`, and f's result is converted to R. The rethrow inside logException is
// caught there, so an exception from the forwarded call is only logged and never crosses the C
// entry point.
template <class R, class F>
R guarded(const char* entry, R failure, F&& f) noexcept
{
    try {
        return f();
    } catch (...) {
        logException(entry);
        return failure;
    }
}

// The same guard for entries that answer nothing: an exception is logged and the call simply
// returns.
template <class F>
void guardedVoid(const char* entry, F&& f) noexcept
{
    try {
        f();
    } catch (...) {
        logException(entry);
    }
}

// The six Set*Path exports share this helper. `which` picks the folder, and the path goes on as
// the caller gave it, with no UID involved.
void setFolder(const char* entry, LumoraInstance::Folder which, std::string path) noexcept
{
    guardedVoid(entry, [&] { LumoraInstance::GetInstance().SetFolder(which, std::move(path)); });
}

} // namespace

// Every forwarded settings request is a public export: declared in libLumora.h, with the
// parameters its row's Args give.
#define LUMORA_SETTINGS_EXPORT_DECLARED(name, args, builder)                                             \
    static_assert(std::is_same_v<decltype(&::name), int (*)(LUMORA_SETTINGS_PARAMS_##args)>,              \
                  #name " is declared in libLumora.h with the signature of its row");
// Expands once per row of LUMORA_SETTINGS_REQUESTS. Each static_assert compares the type of the
// function declared in libLumora.h with an int function taking the row's parameter list, so a
// header and a row that disagree stop the build before the exports below are defined.
LUMORA_SETTINGS_REQUESTS(LUMORA_SETTINGS_EXPORT_DECLARED)
#undef LUMORA_SETTINGS_EXPORT_DECLARED

extern "C" {

// Takes no UID, so nothing is checked before the call; serverString and region go on as given.
LUMORA_API void InitLibLumora(const char* serverString, int region)
{
    guardedVoid("InitLibLumora", [&] { LumoraInstance::GetInstance().InitLib(serverString, region); });
}

LUMORA_API void DeInitLibLumora()
{
    guardedVoid("DeInitLibLumora", [&] { LumoraInstance::GetInstance().DeInitLib(); });
}

LUMORA_API int SetMSGCallBack(DeviceMessageCallback callback)
{
    // Not tied to a device, so no UID is checked. The callback is moved into the instance and the
    // instance's answer is returned.
    return guarded("SetMSGCallBack", -1, [&] { return LumoraInstance::GetInstance().SetMSGCallBack(std::move(callback)); });
}

LUMORA_API void SetVideoDataCallBack(std::string uid, AVDataCallback callback)
{
    // Like every void entry here, an unusable UID ends the call without reaching the instance, and
    // the caller is told nothing.
    guardedVoid("SetVideoDataCallBack", [&] { if (!IsDeviceUid(uid)) return; LumoraInstance::GetInstance().SetVideoDataCallBack(std::move(uid), std::move(callback)); });
}

LUMORA_API int LoginDev(std::string uid, std::string password, DeviceResultCallback callback)
{
    // Two failures are told apart: kLumoraBadUid for a UID that IsDeviceUid refuses, and -1 for an
    // exception in the login call. Otherwise the instance's own answer comes back.
    return guarded("LoginDev", -1, [&] { if (!IsDeviceUid(uid)) return kLumoraBadUid; return LumoraInstance::GetInstance().LoginDev(std::move(uid), std::move(password), std::move(callback)); });
}

LUMORA_API int LogoutDev(std::string uid)
{
    // An unusable UID answers 0 here rather than kLumoraBadUid. LoginDev refuses the same UIDs, so
    // no entry can exist for one.
    return guarded("LogoutDev", -1, [&] { if (!IsDeviceUid(uid)) return 0; return LumoraInstance::GetInstance().LogoutDev(std::move(uid)); });
}

LUMORA_API int LoginState(std::string uid)
{
    // An unusable UID answers 0 here too; -1 comes only from an exception.
    return guarded("LoginState", -1, [&] { if (!IsDeviceUid(uid)) return 0; return LumoraInstance::GetInstance().LoginState(std::move(uid)); });
}

LUMORA_API int GetPlayStateMask(std::string uid)
{
    // An unusable UID answers 0, a mask with no PlayStateMask bit set.
    return guarded("GetPlayStateMask", -1, [&] { if (!IsDeviceUid(uid)) return 0; return LumoraInstance::GetInstance().GetPlayStateMask(std::move(uid)); });
}

LUMORA_API int SetUserData(std::string uid, intptr_t data, int length, DeviceResultCallback callback)
{
    // data and length are handed on unchecked; only the UID is looked at here.
    return guarded("SetUserData", -1, [&] { if (!IsDeviceUid(uid)) return kLumoraBadUid; return LumoraInstance::GetInstance().SetUserData(std::move(uid), data, length, std::move(callback)); });
}

// The forwarded settings requests, one export per row of SettingsRequests.h, each declared in
// libLumora.h with its row's signature (checked above).
#define LUMORA_SETTINGS_EXPORT(name, args, builder)                                                      \
    LUMORA_API int name(LUMORA_SETTINGS_PARAMS_##args)                                                   \
    {                                                                                                    \
        return guarded(#name, -1, [&] {                                                                  \
            if (!IsDeviceUid(uid))                                                                       \
                return kLumoraBadUid;                                                                    \
            return LumoraInstance::GetInstance().name(LUMORA_SETTINGS_ARGS_##args);                      \
        });                                                                                              \
    }
// Defines one extern "C" export per row. LUMORA_SETTINGS_PARAMS_<args> spells its parameter list
// and LUMORA_SETTINGS_ARGS_<args> the arguments handed on. The UID check in the body needs that
// parameter list to name a `uid`, and the instance method called has the export's own name.
LUMORA_SETTINGS_REQUESTS(LUMORA_SETTINGS_EXPORT)
#undef LUMORA_SETTINGS_EXPORT

LUMORA_API int GetDevRecPath(std::string uid, DeviceResultCallback callback)
{
    return guarded("GetDevRecPath", -1, [&] { if (!IsDeviceUid(uid)) return kLumoraBadUid; return LumoraInstance::GetInstance().GetDevRecPath(std::move(uid), std::move(callback)); });
}

LUMORA_API int GetDevAlarmRecPath(std::string uid, DeviceResultCallback callback)
{
    return guarded("GetDevAlarmRecPath", -1, [&] { if (!IsDeviceUid(uid)) return kLumoraBadUid; return LumoraInstance::GetInstance().GetDevAlarmRecPath(std::move(uid), std::move(callback)); });
}

// The device has no command of its own to set the auto exposure: the exposure-type command sets it.
LUMORA_API int SetAutoExposure(std::string uid, std::string text, DeviceResultCallback callback)
{
    // The text goes to SetExposureType unchanged, so it has that request's format.
    return guarded("SetAutoExposure", -1, [&] { if (!IsDeviceUid(uid)) return kLumoraBadUid; return LumoraInstance::GetInstance().SetExposureType(std::move(uid), std::move(text), std::move(callback)); });
}

LUMORA_API int GetDevSnapshot(std::string uid, std::string text, DeviceResultCallback callback)
{
    // The request text goes on unread; the UID is the only thing checked here. The record-list,
    // page, end-record and download entries below work the same way.
    return guarded("GetDevSnapshot", -1, [&] { if (!IsDeviceUid(uid)) return kLumoraBadUid; return LumoraInstance::GetInstance().GetDevSnapshot(std::move(uid), std::move(text), std::move(callback)); });
}

LUMORA_API int GetDevRecList(std::string uid, std::string text, DeviceResultCallback callback)
{
    return guarded("GetDevRecList", -1, [&] { if (!IsDeviceUid(uid)) return kLumoraBadUid; return LumoraInstance::GetInstance().GetDevRecList(std::move(uid), std::move(text), std::move(callback)); });
}

LUMORA_API int GetDevRecPage(std::string uid, std::string text, DeviceResultCallback callback)
{
    return guarded("GetDevRecPage", -1, [&] { if (!IsDeviceUid(uid)) return kLumoraBadUid; return LumoraInstance::GetInstance().GetDevRecPage(std::move(uid), std::move(text), std::move(callback)); });
}

LUMORA_API int EndRemoteRecord(std::string uid, std::string text, DeviceResultCallback callback)
{
    return guarded("EndRemoteRecord", -1, [&] { if (!IsDeviceUid(uid)) return kLumoraBadUid; return LumoraInstance::GetInstance().EndRemoteRecord(std::move(uid), std::move(text), std::move(callback)); });
}

LUMORA_API int DownloadRecFile(std::string uid, std::string text, DeviceResultCallback callback)
{
    return guarded("DownloadRecFile", -1, [&] { if (!IsDeviceUid(uid)) return kLumoraBadUid; return LumoraInstance::GetInstance().DownloadRecFile(std::move(uid), std::move(text), std::move(callback)); });
}

LUMORA_API int StopDownloadFile(std::string uid, std::string text, DeviceResultCallback callback)
{
    return guarded("StopDownloadFile", -1, [&] { if (!IsDeviceUid(uid)) return kLumoraBadUid; return LumoraInstance::GetInstance().StopDownloadFile(std::move(uid), std::move(text), std::move(callback)); });
}

LUMORA_API int BeginVideo(int window, std::string uid, int stream, int reserved, DeviceResultCallback callback)
{
    // window, stream and reserved go on unchecked; only the UID decides whether the instance is
    // called.
    return guarded("BeginVideo", -1, [&] { if (!IsDeviceUid(uid)) return kLumoraBadUid; return LumoraInstance::GetInstance().BeginVideo(window, std::move(uid), stream, reserved, std::move(callback)); });
}

LUMORA_API int RePlayVideo(std::string uid)
{
    // Takes only the UID: an unusable one answers kLumoraBadUid, anything else the instance's
    // answer.
    return guarded("RePlayVideo", -1, [&] { if (!IsDeviceUid(uid)) return kLumoraBadUid; return LumoraInstance::GetInstance().RePlayVideo(std::move(uid)); });
}

LUMORA_API int EndVideo(std::string uid, int stream, int reserved, DeviceResultCallback callback)
{
    return guarded("EndVideo", -1, [&] { if (!IsDeviceUid(uid)) return kLumoraBadUid; return LumoraInstance::GetInstance().EndVideo(std::move(uid), stream, reserved, std::move(callback)); });
}

LUMORA_API int BeginAudio(std::string uid, int stream, int reserved, DeviceResultCallback callback)
{
    // The Begin and End calls for audio and face streams share one form: kLumoraBadUid for an
    // unusable UID, -1 for an exception, and stream and reserved handed on as given.
    return guarded("BeginAudio", -1, [&] { if (!IsDeviceUid(uid)) return kLumoraBadUid; return LumoraInstance::GetInstance().BeginAudio(std::move(uid), stream, reserved, std::move(callback)); });
}

LUMORA_API int EndAudio(std::string uid, int stream, int reserved, DeviceResultCallback callback)
{
    return guarded("EndAudio", -1, [&] { if (!IsDeviceUid(uid)) return kLumoraBadUid; return LumoraInstance::GetInstance().EndAudio(std::move(uid), stream, reserved, std::move(callback)); });
}

LUMORA_API int BeginFace(std::string uid, int stream, int reserved, DeviceResultCallback callback)
{
    return guarded("BeginFace", -1, [&] { if (!IsDeviceUid(uid)) return kLumoraBadUid; return LumoraInstance::GetInstance().BeginFace(std::move(uid), stream, reserved, std::move(callback)); });
}

LUMORA_API int EndFace(std::string uid, int stream, int reserved, DeviceResultCallback callback)
{
    return guarded("EndFace", -1, [&] { if (!IsDeviceUid(uid)) return kLumoraBadUid; return LumoraInstance::GetInstance().EndFace(std::move(uid), stream, reserved, std::move(callback)); });
}

LUMORA_API int BeginTalk(std::string uid, DeviceResultCallback callback)
{
    // Talk names no stream; only the UID and the callback go on.
    return guarded("BeginTalk", -1, [&] { if (!IsDeviceUid(uid)) return kLumoraBadUid; return LumoraInstance::GetInstance().BeginTalk(std::move(uid), std::move(callback)); });
}

LUMORA_API int EndTalk(std::string uid, DeviceResultCallback callback)
{
    return guarded("EndTalk", -1, [&] { if (!IsDeviceUid(uid)) return kLumoraBadUid; return LumoraInstance::GetInstance().EndTalk(std::move(uid), std::move(callback)); });
}

LUMORA_API void SnapStreamPic(std::string uid, std::string folder, DeviceResultCallback callback)
{
    // The folder string goes on as given; it is not read here.
    guardedVoid("SnapStreamPic", [&] { if (!IsDeviceUid(uid)) return; LumoraInstance::GetInstance().SnapStreamPic(std::move(uid), std::move(folder), std::move(callback)); });
}

LUMORA_API int StartRecordFile(std::string uid, int slot, std::string path)
{
    // slot and path are not range-checked here; the UID check is the only test before the instance
    // is called.
    return guarded("StartRecordFile", -1, [&] { if (!IsDeviceUid(uid)) return kLumoraBadUid; return LumoraInstance::GetInstance().StartRecordFile(std::move(uid), slot, std::move(path)); });
}

LUMORA_API int StopRecordFile(std::string uid, int slot)
{
    return guarded("StopRecordFile", -1, [&] { if (!IsDeviceUid(uid)) return kLumoraBadUid; return LumoraInstance::GetInstance().StopRecordFile(std::move(uid), slot); });
}

LUMORA_API void SetbeUseHardware(std::string uid, bool hardware)
{
    guardedVoid("SetbeUseHardware", [&] { if (!IsDeviceUid(uid)) return; LumoraInstance::GetInstance().SetbeUseHardware(std::move(uid), hardware); });
}

LUMORA_API void ScaleImage(float scale, int x, int y, std::string uid, int stream, int reserved)
{
    // scale, x, y, stream and reserved go on as given; an unusable UID makes the call do nothing.
    guardedVoid("ScaleImage", [&] { if (!IsDeviceUid(uid)) return; LumoraInstance::GetInstance().ScaleImage(scale, x, y, std::move(uid), stream, reserved); });
}

LUMORA_API void ResetImage(std::string uid, int index)
{
    guardedVoid("ResetImage", [&] { if (!IsDeviceUid(uid)) return; LumoraInstance::GetInstance().ResetImage(std::move(uid), index); });
}

LUMORA_API void RoateImage(std::string uid, int rotation)
{
    guardedVoid("RoateImage", [&] { if (!IsDeviceUid(uid)) return; LumoraInstance::GetInstance().RoateImage(std::move(uid), rotation); });
}

LUMORA_API void DrawPicture(const char* bitmapFile, RECT rect, int overlay, std::string uid)
{
    // bitmapFile is handed on as the caller's pointer and is not read here; rect is passed by
    // value.
    guardedVoid("DrawPicture", [&] { if (!IsDeviceUid(uid)) return; LumoraInstance::GetInstance().DrawPicture(bitmapFile, rect, overlay, std::move(uid)); });
}

LUMORA_API int PlayRemoteRec(int window, std::string uid, std::string text, DeviceResultCallback callback)
{
    // window and the request text go on as given; the return value is kLumoraBadUid, -1 or the
    // instance's answer.
    return guarded("PlayRemoteRec", -1, [&] { if (!IsDeviceUid(uid)) return kLumoraBadUid; return LumoraInstance::GetInstance().PlayRemoteRec(window, std::move(uid), std::move(text), std::move(callback)); });
}

LUMORA_API void PauseRemoteRec(std::string uid, std::string text, DeviceResultCallback callback)
{
    guardedVoid("PauseRemoteRec", [&] { if (!IsDeviceUid(uid)) return; LumoraInstance::GetInstance().PauseRemoteRec(std::move(uid), std::move(text), std::move(callback)); });
}

LUMORA_API void SeekRemoteRec(std::string uid, std::string text, DeviceResultCallback callback)
{
    guardedVoid("SeekRemoteRec", [&] { if (!IsDeviceUid(uid)) return; LumoraInstance::GetInstance().PauseRemoteRec(std::move(uid), std::move(text), std::move(callback)); });
}

LUMORA_API int DeleteRecFile(std::string uid, std::string file, DeviceResultCallback callback)
{
    // The file name goes on as the caller gave it.
    return guarded("DeleteRecFile", -1, [&] { if (!IsDeviceUid(uid)) return kLumoraBadUid; return LumoraInstance::GetInstance().DeleteRecFile(std::move(uid), std::move(file), std::move(callback)); });
}

LUMORA_API int64_t GetPlayPts(std::string uid)
{
    // Both branches of the lambda must return one type, so the bad-UID answer is spelled
    // int64_t{0} to match GetPlayPts. An unusable UID and an exception both answer 0, unlike the
    // -1 of the int entries.
    return guarded("GetPlayPts", int64_t{0}, [&] { if (!IsDeviceUid(uid)) return int64_t{0}; return LumoraInstance::GetInstance().GetPlayPts(std::move(uid)); });
}

LUMORA_API int64_t GetDloadSize(std::string uid)
{
    // Same form as GetPlayPts: 0 for an unusable UID and 0 for an exception.
    return guarded("GetDloadSize", int64_t{0}, [&] { if (!IsDeviceUid(uid)) return int64_t{0}; return LumoraInstance::GetInstance().GetDloadSize(std::move(uid)); });
}

LUMORA_API int PlayLocalAVIFile(std::string path, HWND window)
{
    // Local playback names no device, so no UID check runs; path and window go on as given.
    return guarded("PlayLocalAVIFile", -1, [&] { return LumoraInstance::GetInstance().PlayLocalAVIFile(std::move(path), window); });
}

LUMORA_API void EndLocalAVIFile()
{
    guardedVoid("EndLocalAVIFile", [&] { LumoraInstance::GetInstance().EndLocalAVIFile(); });
}

LUMORA_API int GetAVIFileFrames()
{
    // No UID is involved; -1 comes only when the call throws.
    return guarded("GetAVIFileFrames", -1, [&] { return LumoraInstance::GetInstance().GetAVIFileFrames(); });
}

LUMORA_API void SetAVIFileFrame(int frame)
{
    guardedVoid("SetAVIFileFrame", [&] { LumoraInstance::GetInstance().SetAVIFileFrame(frame); });
}

LUMORA_API int GetLocalPlayPos()
{
    // No UID is involved; -1 comes only from an exception.
    return guarded("GetLocalPlayPos", -1, [&] { return LumoraInstance::GetInstance().GetLocalPlayPos(); });
}

LUMORA_API void LocalPlayOrStop(int paused)
{
    // The int `paused` goes on as given; no device is involved.
    guardedVoid("LocalPlayOrStop", [&] { LumoraInstance::GetInstance().LocalPlayOrStop(paused); });
}

LUMORA_API void SetDownloadPath(std::string path)
{
    setFolder("SetDownloadPath", LumoraInstance::Folder::Download, std::move(path));
}

LUMORA_API void SetSnapPath(std::string path)
{
    setFolder("SetSnapPath", LumoraInstance::Folder::Snap, std::move(path));
}

LUMORA_API void SetFacePath(std::string path)
{
    setFolder("SetFacePath", LumoraInstance::Folder::Face, std::move(path));
}

LUMORA_API void SetRecPath(std::string path)
{
    setFolder("SetRecPath", LumoraInstance::Folder::Record, std::move(path));
}

LUMORA_API void SetComparePath(std::string path)
{
    setFolder("SetComparePath", LumoraInstance::Folder::Compare, std::move(path));
}

LUMORA_API void SetAlarmPath(std::string path)
{
    setFolder("SetAlarmPath", LumoraInstance::Folder::Alarm, std::move(path));
}

LUMORA_API int SearchDev(int seconds, DeviceResultCallback callback)
{
    // The search is not tied to one device, so no UID is checked; seconds goes on unchecked.
    return guarded("SearchDev", -1, [&] { return LumoraInstance::GetInstance().SearchDev(seconds, std::move(callback)); });
}

LUMORA_API void CancelSearch()
{
    // Takes nothing and answers nothing; an exception is only logged.
    guardedVoid("CancelSearch", [&] { LumoraInstance::GetInstance().CancelSearch(); });
}

LUMORA_API int OpenUSBVideo()
{
    return -1;
}

LUMORA_API int CloseUSBVideo()
{
    return -1;
}

LUMORA_API int CompareFace(std::string first, std::string second)
{
    return -1;
}

LUMORA_API int CompareToFile(std::string path)
{
    return -1;
}

LUMORA_API int StartCompareFace(std::string path)
{
    return -1;
}

} // extern "C"
