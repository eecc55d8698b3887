// The device-settings requests that only forward: the caller's request goes to the device as one
// command, and the device's answer (or the time-out) reaches the caller's callback once; nothing
// else happens on the way. Each row below names one such request once, and every layer that
// carries it is made from the row:
//   - the DeviceCommand enumerator (DeviceCommands.h), whose row in kRows holds the codes;
//   - the builder NetProImple::Send<Name> (declared in NetProImple.h, defined in NetProImple.cpp);
//   - the method LumoraInstance::<Name> (declared in LumoraInstance.h, defined in
//     LumoraInstanceRequests.cpp): find the device, register the reply, call the builder;
//   - the exported C function <Name> (LumoraExports.cpp): refuse a bad UID, call the method.
//
// A row: X(Name, Args, Builder)
//   Name     the request's name: the export, the instance method, the DeviceCommand enumerator,
//            and after "Send" the builder.
//   Args     NoText: (uid, callback).  Text: (uid, text, callback), text being the caller's request
//            text that the builder puts into the command.
//   Builder  Bare: the command alone, with no body (Args NoText).
//            Document: the caller's text parsed as JSON and sent inside the row's settings document
//            (Args Text); text that does not parse answers the row's bad-text result, nothing sent.
//            CompactDocument: the same, the document written on one line.
//            Own: a builder written by hand in NetProImple.cpp (a fixed body, or a text that is not
//            the document as it is); its declaration still comes from the row.
//
// Adding a device setting "Name" that only forwards:
//   1. DeviceCommands.h: its row in kRows (codes, document, bad-text result, time-out), at the same
//      place among the rows as its row here among these, since kRows follows DeviceCommand.
//   2. Here: X(Name, Args, Builder).
//   3. sdk/include/libLumora.h: its declaration, in the group of its Args, and the count of functions
//      in the header's first line; sdk/libLumora.map: its name.
//   4. NetProImple.cpp: its builder, for Builder Own only.
//   5. Tests: a case in tests/sdk's sdk_core_test sdkRequests (it fails for a command row without
//      one) and sdk_exports_test request table, and in tests/devicelink's command table (what the
//      builder sends); cases of its own where the builder is Own.
// The build fails when a row disagrees with the other layers: a kRows row missing, misplaced or
// under another name, a Document row without a document or bad-text result, a Bare row whose kRows
// row says it parses text, a declaration missing from libLumora.h or of another signature, a Bare or
// Document builder with the other Args, an Own builder not written. tests/install and
// sdk_exports_test fail when libLumora.map or the header's count disagrees with the declarations.
//
// Requests that do more than forward are written by hand beside their family: the login, the user
// data, the streams, talk, snapshots and face pictures (LumoraInstanceVideo.cpp,
// LumoraInstanceAudio.cpp), the device recordings (LumoraInstanceRecord.cpp; their listing requests
// forward too, but belong with the recordings they list), and the export SetAutoExposure, which
// sends the exposure-type command (the device has no command of its own for it).
#pragma once

#define LUMORA_SETTINGS_REQUESTS(X)                   \
    X(StartDevDebug,      NoText, Bare)               \
    X(GetNetworkEth,      NoText, Bare)               \
    X(SetNetworkEth,      Text,   Document)           \
    X(GetWirelessEth,     NoText, Bare)               \
    X(SetWirelessEth,     Text,   Document)           \
    X(SearchWireless,     NoText, Bare)               \
    X(GetMobileNet,       NoText, Bare)               \
    X(SetMobileNet,       Text,   Document)           \
    X(GetTimezone,        NoText, Bare)               \
    X(SetTimezone,        Text,   Document)           \
    X(GetRecSetting,      Text,   Document)           \
    X(SetRecSetting,      Text,   Document)           \
    X(SetSDFormat,        NoText, Bare)               \
    X(TestSDSata,         NoText, Own)                \
    X(GetAlarmSetting,    NoText, Bare)               \
    X(SetAlarmSetting,    Text,   CompactDocument)    \
    X(GetFTPSetting,      NoText, Bare)               \
    X(SetFTPSetting,      Text,   Own)                \
    X(GetOSDSetting,      Text,   Document)           \
    X(SetOSDSetting,      Text,   Document)           \
    X(GetColorSetting,    Text,   Document)           \
    X(SetColorSetting,    Text,   Document)           \
    X(GetPicColor,        NoText, Bare)               \
    X(SetPicColor,        Text,   Document)           \
    X(GetInOutDoor,       NoText, Bare)               \
    X(SetInOutDoor,       Text,   Document)           \
    X(GetExposureType,    NoText, Bare)               \
    X(SetExposureType,    Text,   Document)           \
    X(GetAutoExposure,    NoText, Bare)               \
    X(GetDecNoise,        NoText, Bare)               \
    X(SetDecNoise,        Text,   Document)           \
    X(GetWDR,             NoText, Bare)               \
    X(SetWDR,             Text,   Document)           \
    X(GetWhiteBalance,    NoText, Bare)               \
    X(SetWhiteBalance,    Text,   Document)           \
    X(SetMirrorFlip,      Text,   Document)           \
    X(SetAntiFilicker,    Text,   Document)           \
    X(SetIRCut,           Text,   Document)           \
    X(GetVideoEncSetting, NoText, Bare)               \
    X(SetVideoEncSetting, Text,   Document)           \
    X(GetPTZ,             NoText, Bare)               \
    X(GoPTZ,              Text,   Document)           \
    X(GetPresetPTZ,       NoText, Bare)               \
    X(SetPresetPTZ,       Text,   Document)           \
    X(GoPresetPTZ,        Text,   Document)           \
    X(GetP2PServer,       NoText, Bare)               \
    X(SetP2PServer,       Text,   Own)                \
    X(GetParam,           NoText, Bare)               \
    X(ResetPassword,      Text,   Own)                \
    X(Reboot,             NoText, Bare)               \
    X(SetDefault,         NoText, Bare)               \
    X(GetUpdateInfo,      NoText, Bare)               \
    X(SetAutoUpdate,      Text,   Document)           \
    X(SendUpdate,         Text,   Document)           \
    X(DevUpdata,          Text,   Document)

// What a row's Args make of the signatures: the parameters and arguments of a method or export
// (PARAMS, ARGS), and of its builder (TEXT_PARAM, TEXT_ARG).
#define LUMORA_SETTINGS_PARAMS_NoText std::string uid, DeviceResultCallback cb
#define LUMORA_SETTINGS_PARAMS_Text std::string uid, std::string text, DeviceResultCallback cb
#define LUMORA_SETTINGS_ARGS_NoText std::move(uid), std::move(cb)
#define LUMORA_SETTINGS_ARGS_Text std::move(uid), std::move(text), std::move(cb)
#define LUMORA_SETTINGS_TEXT_PARAM_NoText
#define LUMORA_SETTINGS_TEXT_PARAM_Text std::string text
#define LUMORA_SETTINGS_TEXT_ARG_NoText
#define LUMORA_SETTINGS_TEXT_ARG_Text std::move(text)

// Declarations of a row's instance method and builder, for the class bodies.
#define LUMORA_SETTINGS_METHOD_DECLARATION(name, args, builder) int name(LUMORA_SETTINGS_PARAMS_##args);
#define LUMORA_SETTINGS_BUILDER_DECLARATION(name, args, builder) int Send##name(LUMORA_SETTINGS_TEXT_PARAM_##args);
