// Tests and the language files find a dialog's controls by their control ids: a control is named
// "ctl_<id>".
#pragma once

#include <QString>

template <class W> W* NameControl(int id, W* widget)
{
    widget->setObjectName(QStringLiteral("ctl_%1").arg(id));
    return widget;
}
