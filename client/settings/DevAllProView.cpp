/*
 * Builds one tab per device page row that has a tab key, and keeps the active page showing the
 * chosen device. RefreshActivePage and each tab change call refresh, which loads only that page
 * for m_uid. A status label under the tabs mirrors the active page's status text; it is updated on
 * every page's statusChanged and on each tab change.
 */
#include "DevAllProView.h"

#include "DevicePage.h"
#include "DevicePages.h"

#include <QLabel>
#include <QTabWidget>
#include <QVBoxLayout>

DevAllProView::DevAllProView(QWidget* parent) : QWidget(parent), m_tabs(new QTabWidget(this))
{
    setObjectName(QStringLiteral("DevAllProView"));
    m_tabs->setObjectName(QStringLiteral("DevAllProTabs"));
    m_tabs->setTabPosition(QTabWidget::North);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_tabs);
    // The active page's status, under the tabs.
    auto* status = MakeStatusLabel(this);
    layout->addWidget(status);
    auto showStatus = [this, status] {
        const DevicePage* active = activePage();
        const QString text = active != nullptr ? active->statusText() : QString();
        status->setText(text);
        status->setVisible(!text.isEmpty());
    };
    // m_pages is filled in tab order, so a tab index is also an index into m_pages.
    for (const DevicePageRow& row : kDevicePages) {
        if (row.tabKey == nullptr)
            continue;
        DevicePage* page = row.create(m_tabs);
        m_pages.push_back(page);
        m_tabs->addTab(page, DevicePageTitle(row.id));
        connect(page, &DevicePage::statusChanged, this, showStatus);
    }
    connect(m_tabs, &QTabWidget::currentChanged, this, showStatus);
    // Connected after the tabs exist: adding the first tab is no tab change of the user's.
    connect(m_tabs, &QTabWidget::currentChanged, this, [this](int index) {
        refresh(page(index));
        if (onTabChanged)
            onTabChanged(m_uid);
    });
}

DevicePage* DevAllProView::page(int index) const
{
    return index >= 0 && index < static_cast<int>(m_pages.size()) ? m_pages[static_cast<size_t>(index)] : nullptr;
}

DevicePage* DevAllProView::activePage() const
{
    return page(m_tabs->currentIndex());
}

void DevAllProView::RefreshActivePage(const QString& uid)
{
    m_uid = uid;
    refresh(activePage());
}

void DevAllProView::DeviceDeleted(const QString& uid)
{
    // An empty UID stands for all devices, so it always clears the view.
    if (uid.isEmpty() || uid == m_uid)
        RefreshActivePage(QString());
}

void DevAllProView::DeviceVersionChanged(const QString& uid)
{
    if (uid.isEmpty() || !deviceVersion)
        return;
    for (DevicePage* page : m_pages)
        if (page->dialogId() == DevicePageId::Info && page->uid() == uid)
            page->SetHardwareVersionText(deviceVersion(uid));
}

void DevAllProView::refresh(DevicePage* page)
{
    if (page == nullptr)
        return;
    page->load(m_uid);
    // The version comes from the login rather than from the page's own document, so it is set
    // again after each load of the information page.
    if (page->dialogId() == DevicePageId::Info && deviceVersion && !m_uid.isEmpty())
        page->SetHardwareVersionText(deviceVersion(m_uid));
}
