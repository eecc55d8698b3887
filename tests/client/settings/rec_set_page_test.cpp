// The SD recording page against a real camera: "Rec.Conf" into the card labels, the overwrite
// flag, the length list and the eight schedule rows; the kept document back with the edits; and
// formatting the card: asked first, a time-out taken as a format still running, failures told.
#include "DeviceCommands.h"
#include "SettingsPageSupport.h"
#include "settings/ProRecSetDlg.h"

#include "LangText.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTime>
#include <QTimeEdit>
#include <gtest/gtest.h>

using namespace settingstest;

namespace rec_set_page_test {

using devicecommands::commandOf;

// The expected status label is the "SDStatus" text, a colon, then the state's text. The keys
// "Valiad" and "Invaliad" are used as they stand.
QString status(const char* state)
{
    return LangText("SDRecSet", "SDStatus") + ":" + LangText("SDRecSet", state);
}

// The expected size label is the key's text, a full-width colon (U+FF1A), the gigabytes as given,
// then " GB". For example, size("SDResidue", "0.50") is the residue text followed by "：0.50 GB".
QString size(const char* key, const char* gigabytes)
{
    return LangText("SDRecSet", key) + QStringLiteral("\uFF1A") + gigabytes + " GB";
}

// Eight rows whose periods all read 1:0:0 to 2:0:0, disabled.
Json::Value plainRows(int count = 8)
{
    // Each of the count rows is disabled and reads 1:0:0 to 2:0:0 in both periods. Rows that are
    // all alike make any row changed by a save stand out.
    Json::Value rows(Json::arrayValue);
    for (int i = 0; i < count; ++i)
        rows.append(json(R"({"En":0,"St1":"1:0:0","Ed1":"2:0:0","St2":"1:0:0","Ed2":"2:0:0"})"));
    return rows;
}

// The fixture owns the page itself and replaces its confirm hook, so no question dialog ever
// opens.
class RecSetPageTest : public OneCameraTest {
protected:
    void SetUp() override
    {
        OneCameraTest::SetUp();
        // Every question the page asks is recorded, and the answer is whatever the answer member
        // holds at that moment. This lets a test decline a format.
        page.confirm = [this](const QString& text) {
            questions << text;
            return answer;
        };
    }
    QTime picker(int id) { return ctl<QTimeEdit>(&page, id)->time(); }

    ProRecSetDlg page;
    QStringList questions;
    bool answer = true;
};

// Sizes are shown as the document's figure divided by 1024 with two decimals: 31000 / 1024 =
// 30.27, and 512 / 1024 = 0.50. The cases run in order on one page, so "no card info" also shows
// that a missing DiskInfo resets the sizes to 0.00 instead of keeping the previous case's 30.27.
// RecMins selects that index in the list. Out-of-range values (8, -1) and a text ("3") select
// nothing, giving -1.
TEST_F(RecSetPageTest, CardStateAndLengthFromTheDocument)
{
    struct Case {
        const char* name;
        const char* document;
        QString status, capacity, free;
        int recMins;
        bool autoDel;
    };
    const Case cases[] = {
        {"sizes in GB", R"({"DiskInfo":{"isValid":true,"Total":31000,"Free":0},"AutoDel":true,"RecMins":7})",
         status("Valiad"), size("SDCapacity", "30.27"), size("SDResidue", "0.00"), 7, true},
        {"no card info", R"({"AutoDel":false,"RecMins":8})", status("Invaliad"), size("SDCapacity", "0.00"),
         size("SDResidue", "0.00"), -1, false},
        {"invalid card keeps its sizes", R"({"DiskInfo":{"isValid":0,"Total":2048,"Free":1024},"RecMins":-1})",
         status("Invaliad"), size("SDCapacity", "2.00"), size("SDResidue", "1.00"), -1, false},
        {"numbers as truth values", R"({"DiskInfo":{"isValid":1,"Total":1024,"Free":512},"AutoDel":1,"RecMins":0})",
         status("Valiad"), size("SDCapacity", "1.00"), size("SDResidue", "0.50"), 0, true},
        {"members of the wrong type", R"({"DiskInfo":[1],"AutoDel":"yes","RecMins":"3","RecTime":{"En":1}})",
         status("Invaliad"), size("SDCapacity", "0.00"), size("SDResidue", "0.00"), -1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(cam().setDocument("Rec.Conf", json(c.document)));
        ASSERT_EQ(loadPage(page, cam()), 0);
        EXPECT_EQ(ctl<QLabel>(&page, 1047)->text(), c.status);
        EXPECT_EQ(ctl<QLabel>(&page, 1048)->text(), c.capacity);
        EXPECT_EQ(ctl<QLabel>(&page, 1049)->text(), c.free);
        EXPECT_EQ(ctl<QComboBox>(&page, 1051)->currentIndex(), c.recMins);
        EXPECT_EQ(ctl<QCheckBox>(&page, 1050)->isChecked(), c.autoDel);
    }
    // Index 7 is the last entry, "60".
    EXPECT_EQ(ctl<QComboBox>(&page, 1051)->itemText(7), "60");
    // Loading shows no message, whatever the document held.
    EXPECT_TRUE(messages.texts().isEmpty());
}

// The four rows fill the pickers of four days. Each bad time leaves its picker alone, so those
// pickers are first given times the document cannot produce (3:3:3, 4:4:4, 5:5:5, 6:6:6).
TEST_F(RecSetPageTest, ScheduleRowsFillTheirDaysPickers)
{
    Json::Value rec = json(R"({"RecTime":[
        {"En":1,"St1":"08:05:00","Ed1":"8:30","St2":"24:00:00","Ed2":"23:59:59"},
        {"En":1,"St1":"7:0:0","Ed1":"9:0:0","St2":"10:0:0","Ed2":"11:0:0"},
        {"En":0,"St1":"6:0:0","Ed1":"6:30:15","St2":7,"Ed2":"x"},
        {"En":1,"St1":"99999999999:0:0","Ed1":" 9:-1:0","St2":"1:2:3:4","Ed2":"12:00:00"}]})");
    // Pickers the document does not set keep what they showed.
    ctl<QTimeEdit>(&page, 1057)->setTime(QTime(3, 3, 3));
    ctl<QTimeEdit>(&page, 1061)->setTime(QTime(4, 4, 4));
    ctl<QTimeEdit>(&page, 1063)->setTime(QTime(5, 5, 5));
    ctl<QTimeEdit>(&page, 1064)->setTime(QTime(5, 5, 5));
    ctl<QTimeEdit>(&page, 1073)->setTime(QTime(6, 6, 6));
    // The pickers are primed before the load, so any picker still holding its primed time was left
    // untouched.
    ASSERT_TRUE(cam().setDocument("Rec.Conf", rec));
    ASSERT_EQ(loadPage(page, cam()), 0);

    // Row 0 enables box 1094 and fills pickers 1054, 1056, 1057 and 1058.
    EXPECT_TRUE(ctl<QCheckBox>(&page, 1094)->isChecked());
    EXPECT_EQ(picker(1054), QTime(8, 5, 0)) << "leading zeros read";
    EXPECT_EQ(picker(1056), QTime(8, 30, 0)) << "no seconds: the row's previous seconds";
    EXPECT_EQ(picker(1057), QTime(3, 3, 3)) << "24:00:00 is no time of day";
    EXPECT_EQ(picker(1058), QTime(23, 59, 59));
    // Row 1 is Sunday, row 2 Monday.
    EXPECT_TRUE(ctl<QCheckBox>(&page, 1101)->isChecked());
    // "7:0:0" reads as 7:00:00 even though its parts have no padding.
    EXPECT_EQ(picker(1081), QTime(7, 0, 0));
    EXPECT_EQ(picker(1084), QTime(11, 0, 0));
    // Row 2 is disabled ("En":0), but its times are still read into pickers 1059 to 1062.
    EXPECT_FALSE(ctl<QCheckBox>(&page, 1098)->isChecked());
    EXPECT_EQ(picker(1059), QTime(6, 0, 0));
    EXPECT_EQ(picker(1060), QTime(6, 30, 15));
    EXPECT_EQ(picker(1061), QTime(4, 4, 4)) << "a time that is not a text";
    EXPECT_EQ(picker(1062), QTime(6, 30, 15)) << "no number at all: the row's previous time";
    // Row 3 fills pickers 1063, 1064, 1085 and 1086, and only its last two values are readable
    // times.
    EXPECT_TRUE(ctl<QCheckBox>(&page, 1095)->isChecked());
    EXPECT_EQ(picker(1063), QTime(5, 5, 5)) << "an hour too long for a number";
    EXPECT_EQ(picker(1064), QTime(5, 5, 5)) << "a negative minute";
    EXPECT_EQ(picker(1085), QTime(1, 2, 3)) << "more than three parts";
    EXPECT_EQ(picker(1086), QTime(12, 0, 0));
    EXPECT_EQ(picker(1073), QTime(6, 6, 6)) << "Thursday is not in a four-row schedule";
}

// The document has nine rows, and the ninth's St1 is not a time. Only the edited members may
// differ in what is sent, so DiskInfo's Path, RecMode, Vich and the ninth row must come back
// unchanged.
TEST_F(RecSetPageTest, SaveSendsTheKeptDocumentWithTheEdits)
{
    Json::Value rec = json(R"({"DiskInfo":{"isValid":true,"Total":1024,"Free":10,"Path":"/mnt/s0/media/sensor0"},
                                "AutoDel":false,"RecMins":2,"RecMode":1,"Vich":0})");
    rec["RecTime"] = plainRows(9);
    rec["RecTime"][8]["St1"] = "the device's own";
    ASSERT_TRUE(cam().setDocument("Rec.Conf", rec));
    ASSERT_EQ(loadPage(page, cam()), 0);

    ctl<QCheckBox>(&page, 1050)->setChecked(true);
    // Index 7 goes out as "RecMins":7.
    ctl<QComboBox>(&page, 1051)->setCurrentIndex(7);
    ctl<QCheckBox>(&page, 1094)->setChecked(true);
    // QTime(0, 5, 0) goes out as "0:5:0": times are written without leading zeros.
    ctl<QTimeEdit>(&page, 1054)->setTime(QTime(0, 5, 0));
    ctl<QCheckBox>(&page, 1097)->setChecked(true); // Saturday, row 7
    ctl<QTimeEdit>(&page, 1080)->setTime(QTime(23, 0, 9));
    ASSERT_EQ(savePage(page), 0);
    EXPECT_EQ(messages.texts(), QStringList{LangText("Common", "Success")});

    // The expectation starts from the stored document itself, so any member the page adds, drops
    // or reformats breaks the equality.
    Json::Value expected = rec;
    expected["AutoDel"] = true;
    expected["RecMins"] = 7;
    expected["RecTime"][0]["En"] = 1;
    expected["RecTime"][0]["St1"] = "0:5:0";
    expected["RecTime"][7]["En"] = 1;
    expected["RecTime"][7]["Ed2"] = "23:0:9";
    EXPECT_EQ(lastSent(cam(), commandOf(DeviceCommand::SetRecSetting), "Rec.Conf"), expected) << "unknown keys and the ninth row go back as they came";
}

// A period that ends before it starts is sent unchanged, with no swap and no refusal, both when it
// comes from the camera and when the user sets it.
TEST_F(RecSetPageTest, PeriodsAreSentAsTheyStandOvernightOnesIncluded)
{
    // Sunday (row 1), disabled, runs overnight from 22:00 to 06:00 as the camera reports it.
    Json::Value rec = json(R"({"AutoDel":false,"RecMins":2})");
    rec["RecTime"] = plainRows();
    rec["RecTime"][1]["St1"] = "22:0:0";
    rec["RecTime"][1]["Ed1"] = "6:0:0";
    ASSERT_TRUE(cam().setDocument("Rec.Conf", rec));
    const int set = commandOf(DeviceCommand::SetRecSetting);
    ASSERT_EQ(loadPage(page, cam()), 0);
    ASSERT_EQ(savePage(page), 0);
    EXPECT_EQ(messages.texts(), QStringList{LangText("Common", "Success")});
    // A load followed by a save with no edits sends the schedule back equal to the stored one,
    // including Sunday's 22:0:0 to 6:0:0.
    EXPECT_EQ(lastSent(cam(), set, "Rec.Conf")["RecTime"], rec["RecTime"]);

    // A period the user sets to end before it starts is sent as well: it runs overnight.
    messages.clear();
    ctl<QTimeEdit>(&page, 1080)->setTime(QTime(0, 59, 59)); // Saturday's second period, from 1:00:00
    ASSERT_EQ(savePage(page), 0);
    EXPECT_EQ(messages.texts(), QStringList{LangText("Common", "Success")});
    EXPECT_EQ(lastSent(cam(), set, "Rec.Conf")["RecTime"][7]["Ed2"], "0:59:59");
    // The second save still keeps Sunday's overnight end as the camera gave it.
    EXPECT_EQ(lastSent(cam(), set, "Rec.Conf")["RecTime"][1]["Ed1"], "6:0:0");
}

TEST_F(RecSetPageTest, SaveEditsOnlyTheRowsTheDeviceSent)
{
    struct Case {
        const char* name;
        Json::Value document;
        Json::Value expected;
    };
    // Three rows stay three: no rows are added up to eight. RecMins 8 selects nothing, so the save
    // sends -1. AutoDel was absent but is sent as false.
    Json::Value three = json(R"({"RecMins":8})");
    three["RecTime"] = plainRows(3);
    Json::Value threeSent = three;
    threeSent["RecMins"] = -1; // no length selected
    threeSent["AutoDel"] = false;
    const Case cases[] = {
        {"three rows stay three", three, threeSent},
        {"no schedule is not made up", json(R"({"RecMins":1})"), json(R"({"RecMins":1,"AutoDel":false})")},
        {"a schedule that is no array goes back", json(R"({"RecMins":1,"RecTime":"none"})"),
         json(R"({"RecMins":1,"AutoDel":false,"RecTime":"none"})")},
        {"rows that are no objects go back", json(R"({"RecMins":1,"RecTime":[5,null]})"),
         json(R"({"RecMins":1,"AutoDel":false,"RecTime":[5,null]})")},
    };
    // Each case also shows that the schedule is neither created nor replaced when it is missing,
    // not an array, or holds rows that are not objects.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(cam().setDocument("Rec.Conf", c.document));
        ASSERT_EQ(loadPage(page, cam()), 0);
        ASSERT_EQ(savePage(page), 0);
        EXPECT_EQ(lastSent(cam(), commandOf(DeviceCommand::SetRecSetting), "Rec.Conf"), c.expected);
    }
}

TEST_F(RecSetPageTest, FormatAsksFirstAndReadsTheCardAgain)
{
    ASSERT_TRUE(cam().setDocument("Rec.Conf", json(R"({"DiskInfo":{"isValid":true,"Total":4096,"Free":1024}})")));
    // Button 1053 formats the card. It stays disabled until a load has succeeded.
    auto* format = ctl<QPushButton>(&page, 1053);
    EXPECT_FALSE(format->isEnabled()) << "no device answered yet";
    ASSERT_EQ(loadPage(page, cam()), 0);
    ASSERT_TRUE(format->isEnabled());

    // With a declined question, the single question is asked and no SetSDFormat is sent.
    answer = false;
    const size_t formats = sentCount(cam(), commandOf(DeviceCommand::SetSDFormat));
    format->click();
    settle(cam());
    EXPECT_EQ(questions, QStringList{LangText("SDRecSet", "FormatAsk")});
    EXPECT_EQ(sentCount(cam(), commandOf(DeviceCommand::SetSDFormat)), formats) << "declined: nothing sent";

    answer = true;
    // formatFinished carries the outcome as its first argument, and 0 means success.
    QSignalSpy finished(&page, &ProRecSetDlg::formatFinished);
    // Counts are taken before the click, so the checks measure only this format's commands.
    const size_t reads = sentCount(cam(), commandOf(DeviceCommand::GetRecSetting));
    format->click();
    // The button is disabled at once on the click, before the device answers.
    EXPECT_FALSE(format->isEnabled()) << "one format at a time";
    ASSERT_TRUE(frametest::qtWaitUntil([&] { return finished.size() == 1; }));
    EXPECT_EQ(finished.at(0).at(0).toInt(), 0);
    EXPECT_EQ(sentCount(cam(), commandOf(DeviceCommand::SetSDFormat)), formats + 1);
    // A successful format is followed by exactly one GetRecSetting, which refreshes the card
    // labels.
    EXPECT_EQ(sentCount(cam(), commandOf(DeviceCommand::GetRecSetting)), reads + 1) << "the card is read again";
    // The total of 4096 shows as a free space of 4.00 GB.
    EXPECT_EQ(ctl<QLabel>(&page, 1049)->text(), size("SDResidue", "4.00")) << "the formatted card is empty";
    EXPECT_TRUE(format->isEnabled());
    // A successful format shows no message; only formatFinished reports it.
    EXPECT_TRUE(messages.texts().isEmpty());
}

TEST_F(RecSetPageTest, AFormatOutlastingTheTimeOutIsStillFormatting)
{
    ASSERT_TRUE(cam().setDocument("Rec.Conf", json(R"({"DiskInfo":{"isValid":true,"Total":4096,"Free":1024}})")));
    ASSERT_EQ(loadPage(page, cam()), 0);
    QSignalSpy finished(&page, &ProRecSetDlg::formatFinished);
    // The device formats: it answers neither the format nor the card's state for a while.
    ASSERT_TRUE(cam().mute({commandOf(DeviceCommand::SetSDFormat), commandOf(DeviceCommand::GetRecSetting)}));
    const size_t formats = sentCount(cam(), commandOf(DeviceCommand::SetSDFormat));
    const size_t reads = sentCount(cam(), commandOf(DeviceCommand::GetRecSetting));
    ctl<QPushButton>(&page, 1053)->click();
    ASSERT_TRUE(frametest::qtWaitUntil([&] { return sentCount(cam(), commandOf(DeviceCommand::SetSDFormat)) == formats + 1; }));
    // Expiring the unanswered format does not fail it. Instead, the page goes on to read the
    // card's state.
    expireRequests();
    ASSERT_TRUE(frametest::qtWaitUntil([&] { return sentCount(cam(), commandOf(DeviceCommand::GetRecSetting)) == reads + 1; }));
    settle(cam());
    // While the page still counts the format as running, the status shows "Formatting", the button
    // stays disabled and no outcome is emitted.
    EXPECT_TRUE(page.formatting());
    EXPECT_TRUE(finished.isEmpty());
    EXPECT_TRUE(messages.texts().isEmpty()) << "a time-out is no failure";
    EXPECT_EQ(ctl<QLabel>(&page, 1047)->text(), status("Formatting"));
    EXPECT_FALSE(ctl<QPushButton>(&page, 1053)->isEnabled());

    // The device is back: a read of the card's state that it answers ends the format. The read
    // it ignored still owes its answer, so the next read's answer is dropped in its place; once
    // that read times out too (owing nothing), the one after it is answered.
    ASSERT_TRUE(cam().mute({}));
    // The read sent while muted is expired, so that the page reads again now that the camera
    // answers.
    expireRequests();
    ASSERT_TRUE(frametest::qtWaitUntil([&] { return sentCount(cam(), commandOf(DeviceCommand::GetRecSetting)) >= reads + 2; }));
    settle(cam());
    // Whether the second read's answer was dropped depends on timing. A further expiry is forced
    // only when the format has not yet finished.
    if (finished.isEmpty())
        expireRequests();
    ASSERT_TRUE(frametest::qtWaitUntil([&] { return finished.size() == 1; }));
    EXPECT_EQ(finished.at(0).at(0).toInt(), 0);
    EXPECT_TRUE(messages.texts().isEmpty());
    // The status shows the state the answered read reported.
    EXPECT_EQ(ctl<QLabel>(&page, 1047)->text(), status("Valiad"));
    EXPECT_TRUE(ctl<QPushButton>(&page, 1053)->isEnabled());
}

TEST_F(RecSetPageTest, FormatFailuresAreTold)
{
    ASSERT_TRUE(cam().setDocument("Rec.Conf", json(R"({"DiskInfo":{"isValid":true,"Total":4096,"Free":1024}})")));
    ASSERT_EQ(loadPage(page, cam()), 0);
    QSignalSpy finished(&page, &ProRecSetDlg::formatFinished);
    auto* format = ctl<QPushButton>(&page, 1053);

    // The device refuses the format.
    ASSERT_TRUE(cam().refuse({commandOf(DeviceCommand::SetSDFormat)}));
    format->click();
    ASSERT_TRUE(frametest::qtWaitUntil([&] { return finished.size() == 1; }));
    EXPECT_NE(finished.at(0).at(0).toInt(), 0);
    EXPECT_EQ(messages.texts(), QStringList{LangText("DevInfo", "Fail")});
    EXPECT_EQ(ctl<QLabel>(&page, 1047)->text(), status("Valiad")) << "the card's state as it was";
    // The refusal is lifted so that the next part reaches the camera.
    ASSERT_TRUE(cam().refuse({}));

    // The device never comes back: after the last read of the card the format failed.
    messages.clear();
    ASSERT_TRUE(cam().mute({commandOf(DeviceCommand::SetSDFormat), commandOf(DeviceCommand::GetRecSetting)}));
    const size_t reads = sentCount(cam(), commandOf(DeviceCommand::GetRecSetting));
    format->click();
    // Waiting for formatting() too ensures the page has entered its running state before the
    // format request is expired.
    ASSERT_TRUE(frametest::qtWaitUntil([&] { return sentCount(cam(), commandOf(DeviceCommand::SetSDFormat)) > 0 && page.formatting(); }));
    settle(cam());
    expireRequests();
    // Each of the kFormatRereads reads is sent in turn and expired in turn, and no message appears
    // before the last.
    for (int n = 1; n <= ProRecSetDlg::kFormatRereads; ++n) {
        ASSERT_TRUE(frametest::qtWaitUntil([&] { return sentCount(cam(), commandOf(DeviceCommand::GetRecSetting)) == reads + n; })) << n;
        EXPECT_TRUE(messages.texts().isEmpty()) << n;
        expireRequests();
    }
    // This is the second emission, since the refused format emitted the first. Its outcome is -1.
    ASSERT_TRUE(frametest::qtWaitUntil([&] { return finished.size() == 2; }));
    EXPECT_EQ(finished.at(1).at(0).toInt(), -1);
    EXPECT_EQ(messages.texts(), QStringList{LangText("DevInfo", "Fail")});
    // No read is sent after the last one fails.
    EXPECT_EQ(sentCount(cam(), commandOf(DeviceCommand::GetRecSetting)), reads + ProRecSetDlg::kFormatRereads);
    EXPECT_TRUE(format->isEnabled());
}

} // namespace rec_set_page_test
