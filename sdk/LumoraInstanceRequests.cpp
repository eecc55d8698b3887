// The device-settings requests, one method per row of SettingsRequests.h: each finds the device,
// registers its row's reply code (see DeviceCommands.h) with the send tick and the caller's
// callback, and sends one command through the row's builder. The answer reaches the callback
// once, from the reply dispatch or from the time-out sweep.
#include "LumoraInstance.h"

#include "NetProImple.h"

#define LUMORA_SETTINGS_METHOD(name, args, builder)                                                     \
    int LumoraInstance::name(LUMORA_SETTINGS_PARAMS_##args)                                             \
    {                                                                                                   \
        return request(uid, DeviceCommand::name, std::move(cb),                                         \
                       [&](NetProImple& s) { return s.Send##name(LUMORA_SETTINGS_TEXT_ARG_##args); });  \
    }
LUMORA_SETTINGS_REQUESTS(LUMORA_SETTINGS_METHOD)
#undef LUMORA_SETTINGS_METHOD
