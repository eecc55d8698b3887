// The LAN search dialog and the alarm pane against real cameras: answers become rows (one per
// MAC), checked rows are stored and logged into; a manual row; an alarm pushed by a camera
// becomes a row of the pane and of "Alarm.db" and, when raised, a pop-up.
#include "AlarmInbox.h"
#include "AlarmPaneView.h"
#include "AlarmPopup.h"
#include "DevSearchDlg.h"
#include "DevTreeView.h"
#include "DeviceDatabases.h"
#include "FrameFixture.h"
#include "LanSpoofer.h"
#include "MainFrame.h"
#include "ViewTree.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <algorithm>
#include <cstdint>
#include <gtest/gtest.h>
#include <memory>

using namespace frametest;

namespace {

// Each test gets a fresh DataFolder, whose path the databases are read from. TearDown shuts the
// frame down before destroying it.
class FrameWithCameras : public ::testing::Test {
protected:
    void TearDown() override
    {
        if (m_frame)
            m_frame->ShutDown();
        m_frame.reset();
    }

    // A failed start is recorded as a non-fatal failure, and the camera is still returned. Its uid
    // is unique and begins with the prefix.
    std::unique_ptr<Camera> camera(const char* prefix)
    {
        auto cam = std::make_unique<Camera>(uniqueUid(prefix), "qelvo");
        EXPECT_TRUE(cam->start());
        return cam;
    }

    // An empty string stands in for a missing item, so comparing against a missing cell fails
    // instead of dereferencing null.
    QString cell(QTableWidget* list, int row, int column) const
    {
        const QTableWidgetItem* item = list->item(row, column);
        return item ? item->text() : QString();
    }

    // Linear search of the Uid column; returns -1 when no row holds the uid.
    int rowOf(QTableWidget* list, const std::string& uid) const
    {
        for (int row = 0; row < list->rowCount(); ++row)
            if (cell(list, row, DevSearchDlg::Uid) == QString::fromStdString(uid))
                return row;
        return -1;
    }

    // Online needs both the Online image and loggedIn == 1; either one alone is not enough.
    bool online(const std::string& uid) const
    {
        QTreeWidgetItem* n = m_frame->devTreePane()->tree()->findDevice(QString::fromStdString(uid));
        return n && CViewTree::image(n) == CViewTree::Online && CViewTree::loggedIn(n) == 1;
    }

    DataFolder m_data;
    std::unique_ptr<CMainFrame> m_frame;
};

TEST_F(FrameWithCameras, LanSearchListsCamerasAndAddsTheCheckedOnes)
{
    auto a = camera("LANA");
    auto b = camera("LANB");
    m_frame = std::make_unique<CMainFrame>();
    EXPECT_EQ(m_frame->devTreePane()->tree()->root(), nullptr); // no DevInfo.db yet
    m_frame->OnAddDevice();
    DevSearchDlg* dialog = m_frame->devTreePane()->searchDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());
    QTableWidget* list = dialog->list();

    dialog->OnSearch();
    // The search button stays disabled until the search is over.
    EXPECT_FALSE(dialog->searchButton()->isEnabled());
    ASSERT_TRUE(qtWaitUntil([&] { return rowOf(list, a->uid()) >= 0 && rowOf(list, b->uid()) >= 0; }));
    // The probe goes out three times; each camera still has one row.
    ASSERT_TRUE(qtWaitUntil([&] { return dialog->searchButton()->isEnabled(); }));
    // Only after the search ends is the count final. Two cameras must give exactly two rows,
    // however many probes they answered.
    EXPECT_EQ(list->rowCount(), 2);
    const int row = rowOf(list, a->uid());
    // The cameras run on this machine, so their answers come from loopback.
    EXPECT_EQ(cell(list, row, DevSearchDlg::Ip), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(cell(list, row, DevSearchDlg::Password), QStringLiteral("qelvo"));
    EXPECT_EQ(cell(list, row, DevSearchDlg::Alias), QStringLiteral("Camera"));
    EXPECT_EQ(cell(list, row, DevSearchDlg::Software), QStringLiteral("2.1.0.0.0"));
    EXPECT_EQ(cell(list, row, DevSearchDlg::Hardware), QStringLiteral("HW1.0"));
    EXPECT_TRUE(cell(list, row, DevSearchDlg::Mac).startsWith(QStringLiteral("02:4c:")));
    // Anyone on the LAN can answer: nothing is ticked until the user ticks it.
    EXPECT_EQ(list->item(row, DevSearchDlg::Check)->checkState(), Qt::Unchecked);
    EXPECT_EQ(list->item(rowOf(list, b->uid()), DevSearchDlg::Check)->checkState(), Qt::Unchecked);

    // An alias with quotes; only the first camera ticked.
    list->item(row, DevSearchDlg::Alias)->setText(QStringLiteral("Tom's \"front\" door"));
    list->item(row, DevSearchDlg::Check)->setCheckState(Qt::Checked);
    // Add stores only the ticked row and hides the dialog.
    dialog->OnAdd();
    EXPECT_FALSE(dialog->isVisible());

    const auto rows = DevInfoTable::load(m_data.path());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].uid, QString::fromStdString(a->uid()));
    EXPECT_EQ(rows[0].alias, QStringLiteral("Tom's \"front\" door"));
    QTreeWidgetItem* root = m_frame->devTreePane()->tree()->root();
    ASSERT_NE(root, nullptr);
    // One stored device gives exactly one child under the root.
    EXPECT_EQ(root->childCount(), 1);
    EXPECT_TRUE(qtWaitUntil([&] { return online(a->uid()); }));

    // Opening it again shows the same dialog with its rows.
    m_frame->OnAddDevice();
    // The dialog is reused, not rebuilt, so its two rows are still there.
    EXPECT_EQ(m_frame->devTreePane()->searchDialog(), dialog);
    EXPECT_EQ(list->rowCount(), 2);
}

TEST_F(FrameWithCameras, SpoofedAnswerFloodIsCappedAndNothingIsTicked)
{
    // The spoofer answers on the search port, sending more fake answers than the list may hold.
    LanSpoofer spoofer(searchPort(), 1500);
    ASSERT_TRUE(spoofer.ok());
    m_frame = std::make_unique<CMainFrame>();
    m_frame->OnAddDevice();
    DevSearchDlg* dialog = m_frame->devTreePane()->searchDialog();
    QTableWidget* list = dialog->list();
    dialog->OnSearch();
    // A longer wait of 30 s, since the search must work through the flood before the button
    // returns.
    ASSERT_TRUE(qtWaitUntil([&] { return dialog->searchButton()->isEnabled(); }, 30000));
    // More answers sent than the cap makes sure the cap is actually reached.
    EXPECT_GT(spoofer.sent(), DevSearchDlg::kMaxSearchRows);
    EXPECT_GT(list->rowCount(), 0);
    EXPECT_LE(list->rowCount(), DevSearchDlg::kMaxSearchRows) << "the list is capped";
    // A drop is required only when the list is full. If fewer answers arrived, the list may stay
    // below the cap without anything being dropped.
    if (list->rowCount() == DevSearchDlg::kMaxSearchRows) {
        EXPECT_GT(dialog->droppedAnswers(), 0);
    }
    for (int row = 0; row < list->rowCount(); ++row)
        ASSERT_EQ(list->item(row, DevSearchDlg::Check)->checkState(), Qt::Unchecked) << "row " << row;

    // Add stores nothing the user did not tick.
    dialog->OnAdd();
    // With nothing ticked, nothing is stored and the tree still has no root.
    EXPECT_TRUE(DevInfoTable::load(m_data.path()).empty());
    EXPECT_EQ(m_frame->devTreePane()->tree()->root(), nullptr);
}

TEST_F(FrameWithCameras, LanSearchColumnsShareTheShownWidth)
{
    m_frame = std::make_unique<CMainFrame>();
    m_frame->OnAddDevice();
    DevSearchDlg* dialog = m_frame->devTreePane()->searchDialog();
    ASSERT_TRUE(dialog->isVisible());
    QTableWidget* list = dialog->list();
    int total = 0;
    // Every column except Check must get at least a tenth of the viewport. Together they must fill
    // at least nine tenths: with an 800 px viewport, each is at least 80 px and the sum at least
    // 720 px.
    for (int c = 0; c < DevSearchDlg::ColumnCount; ++c) {
        total += list->columnWidth(c);
        if (c != DevSearchDlg::Check) {
            EXPECT_GE(list->columnWidth(c), list->viewport()->width() / 10) << "column " << c << " collapsed";
        }
    }
    EXPECT_GE(total, list->viewport()->width() * 9 / 10) << "the columns fill the list as the user sees it";
    // A larger dialog gives the columns the room.
    const int before = list->columnWidth(DevSearchDlg::Uid);
    // Widening the dialog by 300 px must reach the Uid column, not only an empty margin.
    dialog->resize(dialog->width() + 300, dialog->height());
    EXPECT_GT(list->columnWidth(DevSearchDlg::Uid), before);
}

TEST_F(FrameWithCameras, ManualRowAddsACameraByHand)
{
    auto cam = camera("MAN");
    m_frame = std::make_unique<CMainFrame>();
    m_frame->OnAddDevice();
    DevSearchDlg* dialog = m_frame->devTreePane()->searchDialog();
    QTableWidget* list = dialog->list();
    // OnManual adds one row whose Uid cell holds the placeholder "UID" and can be edited. The Ip
    // cell cannot.
    dialog->OnManual();
    ASSERT_EQ(list->rowCount(), 1);
    EXPECT_EQ(cell(list, 0, DevSearchDlg::Uid), QStringLiteral("UID"));
    EXPECT_TRUE(list->item(0, DevSearchDlg::Uid)->flags() & Qt::ItemIsEditable);
    EXPECT_FALSE(list->item(0, DevSearchDlg::Ip)->flags() & Qt::ItemIsEditable);
    list->item(0, DevSearchDlg::Uid)->setText(QString::fromStdString(cam->uid()));
    list->item(0, DevSearchDlg::Password)->setText(QStringLiteral("qelvo"));
    dialog->OnAdd();
    // The typed password is stored, keyed by the typed uid.
    EXPECT_EQ(DevInfoTable::password(m_data.path(), QString::fromStdString(cam->uid())), QStringLiteral("qelvo"));
    EXPECT_TRUE(qtWaitUntil([&] { return online(cam->uid()); }));
}

TEST_F(FrameWithCameras, PushedAlarmAddsARowStoresItAndPopsUp)
{
    auto cam = camera("ALARM");
    // The camera is stored before the frame starts, with alias "yard" and MAC "m", so the frame
    // logs into it.
    ASSERT_EQ(DevInfoTable::store(m_data.path(), {{QString::fromStdString(cam->uid()), "qelvo", "yard", "m"}}),
              DevInfoTable::StoreResult::Stored);
    m_frame = std::make_unique<CMainFrame>();
    ASSERT_TRUE(qtWaitUntil([&] { return online(cam->uid()); }));
    QTableWidget* list = m_frame->alarmPane()->list();
    ASSERT_EQ(list->rowCount(), 0);

    // AlarmSta 0 is not raised, so it adds a row but opens no pop-up.
    ASSERT_TRUE(cam->pushAlarm(R"({"AlarmReport.info":{"AlarmType":1,"AlarmSta":0,)"
                               R"("AlarmTime":{"Sec":1,"Min":2,"Hour":3},"AlarmDate":{"Day":4,"Mon":5,"Year":2026}}})"));
    ASSERT_TRUE(qtWaitUntil([&] { return list->rowCount() == 1; }));
    EXPECT_EQ(m_frame->alarmPopups(), 0); // not raised: a row only

    ASSERT_TRUE(cam->pushAlarm(R"({"AlarmReport.info":{"AlarmType":1,"AlarmSta":1,)"
                               R"("AlarmTime":{"Sec":9,"Min":8,"Hour":7},"AlarmDate":{"Day":10,"Mon":12,"Year":2026}}})"));
    ASSERT_TRUE(qtWaitUntil([&] { return list->rowCount() == 2; }));
    EXPECT_EQ(cell(list, 1, 0), QString::fromStdString(cam->uid()));
    // The time is built from the date and time objects: Year 2026, Mon 12, Day 10, Hour 7, Min 8,
    // Sec 9 give "2026-12-10 07:08:09". AlarmType 1 shows as "Motion alarm".
    EXPECT_EQ(cell(list, 1, 1), QStringLiteral("2026-12-10 07:08:09"));
    EXPECT_EQ(cell(list, 1, 2), QStringLiteral("Motion alarm"));
    EXPECT_EQ(m_frame->alarmPopups(), 1);
    CAlarmPopup* popup = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* p = qobject_cast<CAlarmPopup*>(w); p && p->isVisible())
            popup = p;
    ASSERT_NE(popup, nullptr);
    // The pop-up shows the uid, a line break and then the alarm's time.
    EXPECT_EQ(popup->text(), QString::fromStdString(cam->uid()) + QStringLiteral("\n2026-12-10 07:08:09"));
    EXPECT_TRUE(popup->windowFlags() & Qt::FramelessWindowHint);

    // Rows are stored off the GUI thread, in batches.
    ASSERT_TRUE(m_frame->alarmInbox().writer().waitIdle(10000));
    // Read only after the writer is idle, since rows reach "Alarm.db" from another thread.
    const auto rows = AlarmTable::load(m_data.path());
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].time, QStringLiteral("2026-12-10 07:08:09"));
    EXPECT_EQ(rows[1].detail, QStringLiteral("Motion alarm"));

    // A document that is not JSON is dropped.
    ASSERT_TRUE(cam->pushAlarm("not json"));
    // This JSON has neither a type nor a time, yet it still becomes the third row. A count of
    // three therefore shows the non-JSON document left no row.
    ASSERT_TRUE(cam->pushAlarm(R"({"AlarmReport.info":{"AlarmSta":0}})"));
    ASSERT_TRUE(qtWaitUntil([&] { return list->rowCount() == 3; }));
    ASSERT_TRUE(m_frame->alarmInbox().writer().waitIdle(10000));
    EXPECT_EQ(AlarmTable::load(m_data.path()).size(), 3u);
}

// Builds a raised motion alarm at 2026-06-01 12:00:<second>. For example, raisedAlarm(2) yields
// the time "2026-06-01 12:00:02" checked below.
std::string raisedAlarm(int second)
{
    return R"({"AlarmReport.info":{"AlarmType":1,"AlarmSta":1,"AlarmTime":{"Sec":)" + std::to_string(second) +
           R"(,"Min":0,"Hour":12},"AlarmDate":{"Day":1,"Mon":6,"Year":2026}}})";
}

// One camera flooding alarms: at no time more than one pop-up or more rows than the pane keeps,
// one sound, every row in "Alarm.db", and another camera's alarm still comes through.
TEST_F(FrameWithCameras, AnAlarmFloodShowsOnePopupAndABoundedList)
{
    constexpr int kFlood = 3000;
    auto flooder = camera("FLOOD");
    auto other = camera("CALM");
    ASSERT_EQ(DevInfoTable::store(m_data.path(), {{QString::fromStdString(flooder->uid()), "qelvo", "a", "m"},
                                                  {QString::fromStdString(other->uid()), "qelvo", "b", "m"}}),
              DevInfoTable::StoreResult::Stored);
    // The sound gap is saved and set to one hour, so the flood can sound at most once; it is put
    // back once the waits are over.
    const int soundGap = CMainFrame::alarmSoundGapMs();
    CMainFrame::setAlarmSoundGapMs(3600 * 1000);
    m_frame = std::make_unique<CMainFrame>();
    ASSERT_TRUE(qtWaitUntil([&] { return online(flooder->uid()) && online(other->uid()); }));
    QTableWidget* list = m_frame->alarmPane()->list();
    // Pop-ups of earlier tests may still be fading out.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<CAlarmPopup*>(w))
            w->close();

    // Highest counts seen during the polls: visible pop-ups and pane rows.
    int mostPopups = 0;
    int mostRows = 0;
    const auto watch = [&] {
        int shown = 0;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<CAlarmPopup*>(w) && w->isVisible())
                ++shown;
        mostPopups = std::max(mostPopups, shown);
        mostRows = std::max(mostRows, list->rowCount());
    };
    ASSERT_TRUE(flooder->pushAlarms(kFlood, raisedAlarm(1)));
    // Done when the writer has stored all 3000 rows and the pane is at its limit. The result is
    // kept rather than asserted, so the other camera's step and the restore still run.
    const bool flooded = qtWaitUntil([&] {
        watch();
        return m_frame->alarmInbox().writer().stored() >= static_cast<std::uint64_t>(kFlood) &&
               list->rowCount() == CAlarmPaneView::kMaxRows;
    });
    // After the flood, the other camera's alarm must still appear as the pane's last row.
    ASSERT_TRUE(other->pushAlarm(raisedAlarm(2)));
    const QString otherUid = QString::fromStdString(other->uid());
    const bool otherShown = qtWaitUntil([&] {
        watch();
        return list->rowCount() > 0 && cell(list, list->rowCount() - 1, 0) == otherUid;
    });
    CMainFrame::setAlarmSoundGapMs(soundGap);
    EXPECT_TRUE(flooded);
    EXPECT_TRUE(otherShown);
    EXPECT_EQ(mostPopups, 1);
    EXPECT_EQ(mostRows, CAlarmPaneView::kMaxRows);
    // At most two pop-ups: one for the flood and one for the other camera.
    EXPECT_LE(m_frame->alarmPopups(), 2) << "a pop-up per alarm";
    EXPECT_EQ(m_frame->alarmSounds(), 1);
    ASSERT_NE(m_frame->alarmPopup(), nullptr);
    // The single pop-up now shows the other camera's alarm, the latest one.
    EXPECT_EQ(m_frame->alarmPopup()->text(), otherUid + QStringLiteral("\n2026-06-01 12:00:02"));
    ASSERT_TRUE(m_frame->alarmInbox().writer().waitIdle(20000));
    // 3000 flood rows plus the other camera's row make 3001.
    EXPECT_EQ(AlarmTable::load(m_data.path()).size(), static_cast<std::size_t>(kFlood + 1));
}

} // namespace
