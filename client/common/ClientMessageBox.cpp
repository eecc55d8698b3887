#include "ClientMessageBox.h"

#include "LangText.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFont>
#include <QFontMetrics>
#include <QGridLayout>
#include <QSpacerItem>
#include <algorithm>
#include <utility>

namespace {

// Room beside a caption for the window system's buttons and margins.
constexpr int kCaptionButtonsRoom = 150;
constexpr int kMinimumBoxWidth = 280;

// A box sizes itself to its text; a short text made it so narrow that the window system cut its
// caption down to "L... a" (or to nothing, for a Chinese one). The box is made at least as wide
// as its caption in a bold face, plus room for the window's buttons.
void fitCaption(QMessageBox* box)
{
    auto* grid = qobject_cast<QGridLayout*>(box->layout());
    if (grid == nullptr)
        return;
    QFont bold = box->font();
    bold.setBold(true);
    const int wanted = std::max(kMinimumBoxWidth, QFontMetrics(bold).horizontalAdvance(box->windowTitle()) + kCaptionButtonsRoom);
    grid->addItem(new QSpacerItem(wanted, 0, QSizePolicy::Minimum, QSizePolicy::Fixed), grid->rowCount(), 0, 1,
                  grid->columnCount());
}

QMessageBox* makeBox(QWidget* parent, const QString& text, const QString& caption, QMessageBox::StandardButtons buttons)
{
    auto* box = new QMessageBox(QMessageBox::NoIcon, caption.isNull() ? QApplication::applicationName() : caption, text,
                                buttons, parent);
    box->setObjectName(QString::fromLatin1(kMessageBoxName));
    box->setAttribute(Qt::WA_DeleteOnClose);
    fitCaption(box);
    // The buttons speak the client's language too.
    for (auto [button, key] : {std::pair{QMessageBox::Ok, "OK"}, std::pair{QMessageBox::Cancel, "Cancel"}}) {
        const QString buttonText = LangText("Common", key);
        if (QAbstractButton* b = box->button(button); b != nullptr && !buttonText.isEmpty()) {
            b->setText(buttonText);
        }
    }
    return box;
}

}  // namespace

QMessageBox* ShowMessage(QWidget* parent, const QString& text, const QString& caption)
{
    QMessageBox* box = makeBox(parent, text, caption, QMessageBox::Ok);
    box->open();
    return box;
}

QMessageBox* ShowOrUpdateMessage(QPointer<QMessageBox>& box, QWidget* parent, const QString& text, const QString& caption)
{
    if (box && box->isVisible()) {
        box->setText(text);
        return box;
    }
    box = ShowMessage(parent, text, caption);
    return box;
}

QMessageBox* AskOkCancel(QWidget* parent, const QString& text, const QString& caption, std::function<void(bool)> done)
{
    QMessageBox* box = makeBox(parent, text, caption, QMessageBox::Ok | QMessageBox::Cancel);
    QObject::connect(box, &QMessageBox::finished, box, [box, done = std::move(done)](int) {
        if (done) {
            done(box->clickedButton() == box->button(QMessageBox::Ok));
        }
    });
    box->open();
    return box;
}
