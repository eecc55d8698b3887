#include "DialogPlacement.h"

#include <QEvent>
#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QMargins>
#include <QRect>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <algorithm>

namespace {

// Along one axis: the least shift that brings a span inside the area's span; a span longer than
// the area starts where the area starts.
int shiftInto(int outerStart, int outerLength, int areaStart, int areaLength)
{
    const int over = outerStart + outerLength - (areaStart + areaLength);
    int shift = over > 0 ? -over : 0;
    if (outerStart + shift < areaStart)
        shift = areaStart - outerStart;
    return shift;
}

// Room beside a title for the window system's buttons and margins.
constexpr int kTitleButtonsRoom = 150;

// Grows its window to its texts after each layout request the window gets.
class TextFitter : public QObject {
public:
    static constexpr const char* kName = "TextFitter";
    explicit TextFitter(QWidget* window) : QObject(window), m_window(window)
    {
        setObjectName(QString::fromLatin1(kName));
        window->installEventFilter(this);
    }

    void fit()
    {
        m_pending = false;
        QFont bold = m_window->font();
        bold.setBold(true);
        const int titleWidth = QFontMetrics(bold).horizontalAdvance(m_window->windowTitle()) + kTitleButtonsRoom;
        if (m_window->minimumWidth() < titleWidth)
            m_window->setMinimumWidth(titleWidth);
        // A window not shown yet gets its size where it is placed.
        if (!m_window->isVisible())
            return;
        const int width = std::max(m_window->width(), titleWidth);
        int height = std::max(m_window->height(), m_window->minimumSizeHint().height());
        if (m_window->hasHeightForWidth())
            height = std::max(height, m_window->heightForWidth(width));
        if (width == m_window->width() && height == m_window->height())
            return;
        m_window->resize(width, height);
        // Grown past the work area's edge, it moves back onto the screen.
        if (const QScreen* screen = m_window->screen()) {
            const QRect area = screen->availableGeometry();
            const QRect outer = m_window->frameGeometry();
            m_window->move(m_window->pos() + QPoint(shiftInto(outer.left(), outer.width(), area.left(), area.width()),
                                                    shiftInto(outer.top(), outer.height(), area.top(), area.height())));
        }
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The window's layout takes the request after this filter: the fit follows it.
        const QEvent::Type type = event->type();
        if (watched == m_window && !m_pending &&
            (type == QEvent::LayoutRequest || type == QEvent::WindowTitleChange || type == QEvent::Show)) {
            m_pending = true;
            QPointer<TextFitter> self = this;
            QTimer::singleShot(0, this, [self] {
                if (self)
                    self->fit();
            });
        }
        return false;
    }

private:
    QWidget* m_window;
    bool m_pending = false;
};

} // namespace

void KeepAsLargeAsItsTexts(QWidget* window)
{
    if (window == nullptr ||
        window->findChild<QObject*>(QString::fromLatin1(TextFitter::kName), Qt::FindDirectChildrenOnly) != nullptr)
        return;
    (new TextFitter(window))->fit();
}

void ShowCentredOnScreen(QWidget* dialog, const QWidget* anchor, CentreOn on)
{
    const QWidget* window = anchor != nullptr ? anchor->window() : nullptr;
    QScreen* screen = window != nullptr && window->screen() != nullptr ? window->screen() : QGuiApplication::primaryScreen();
    const QRect area = screen != nullptr ? screen->availableGeometry() : QRect();
    QRect over = area;
    if (window != nullptr && window->isVisible())
        over = on == CentreOn::Window ? window->frameGeometry() : QRect(anchor->mapToGlobal(QPoint(0, 0)), anchor->size());

    // The size show() gives a window the program never sized itself.
    if (!dialog->isVisible() && !dialog->testAttribute(Qt::WA_Resized))
        dialog->adjustSize();
    // The frame around the client area, once the window system has told it (nothing before the
    // first show).
    const QRect client0 = dialog->geometry();
    const QRect frame0 = dialog->frameGeometry();
    const QMargins frame(client0.left() - frame0.left(), client0.top() - frame0.top(), frame0.right() - client0.right(),
                         frame0.bottom() - client0.bottom());

    QRect client(QPoint(0, 0), dialog->size());
    client.moveCenter(over.center());
    if (area.isValid()) {
        const QRect outer = client.marginsAdded(frame);
        client.translate(shiftInto(outer.left(), outer.width(), area.left(), area.width()),
                         shiftInto(outer.top(), outer.height(), area.top(), area.height()));
    }
    dialog->setGeometry(client);
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
}
