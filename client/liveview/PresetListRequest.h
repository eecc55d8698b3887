// Asking a device for its preset list on behalf of a widget (the side panel, the preset dialog).
// GUI thread; the answer travels through the widget's mailbox.
#pragma once

#include "GuiMailbox.h"
#include "LangText.h"
#include "StringConvert.h"
#include "libLumora.h"

#include <QString>
#include <memory>
#include <string>
#include <utility>

// A preset's name as the lists show it: its description, or the word for a preset and its position
// in the reply when it has none.
inline QString PresetShownName(const QString& description, int index)
{
    return description.isEmpty() ? LangText("RTPannel", "PTZPreset") + QString::number(index) : description;
}

// Sends GetPresetPTZ for uid. A successful answer reaches (owner->*handler)(uid, generation,
// text) on the GUI thread; a failed one is dropped (the list stays as it is). The generation lets
// the owner drop an answer to an earlier request.
template <class Owner>
void AskPresetList(const std::shared_ptr<GuiMailbox>& box, const QString& uid, int generation,
                   void (Owner::*handler)(const QString& uid, int generation, const std::string& text))
{
    GetPresetPTZ(WideToMultiByte(uid), [box, uid, generation, handler](int, int result, std::string text, std::string, char*, int) {
        if (result != 0)
            return;
        box->post([uid, generation, handler, text = std::move(text)](QObject* self) {
            (static_cast<Owner*>(self)->*handler)(uid, generation, text);
        });
    });
}
