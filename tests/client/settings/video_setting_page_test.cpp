// The video encoder page against a real camera: the "VideoEncode" entries of the main and the sub
// stream into their lists and edits, the resolution as the pair the device lists, the kept
// document back with the edits (other streams and keys unchanged), and the range checks that stop
// a send.
#include "DeviceCommands.h"
#include "SettingsPageSupport.h"
#include "settings/CVideoSettingDlg.h"

#include "LangText.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <gtest/gtest.h>

using namespace settingstest;

namespace video_setting_page_test {

using devicecommands::commandOf;

// Parses the JSON text with a fresh reader and records a non-fatal failure that prints the text
// when it is malformed, so a bad literal shows up as a failed test pointing at its source.
Json::Value parse(const std::string& text)
{
    Json::Value value;
    Json::CharReaderBuilder builder;
    std::string errors;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &value, &errors)) << text;
    return value;
}

// Collects every item text of the combo box in index order, so a whole list can be checked against
// one expected QStringList.
QStringList items(QComboBox* box)
{
    QStringList texts;
    for (int i = 0; i < box->count(); ++i)
        texts << box->itemText(i);
    return texts;
}

// A main-stream entry with these resolution options and current resolution.
Json::Value mainEntry(const std::string& options, const std::string& size, const std::string& more = "")
{
    // Builds the entry by pasting strings together. options becomes the "VideoResolutionOpt" array
    // and size is raw member text such as "Width":1280,"Height":720. more, when given, must begin
    // with a comma. For example, options "[]" and size "Width":704,"Height":576 give an entry with
    // no resolution options at all.
    return parse(R"({"EncCh":0,"Encode":"H.265","OpionEncode":["H.264","H.265"],"RateCtrl":1,"FrameRate":25,)"
                 R"("IFrame":50,"Bitrate":2048,"VideoResolutionOpt":)" +
                 options + "," + size + more + "}");
}

// Makes the entry the only element of "VideoEncode", so the camera reports a single stream.
Json::Value documentOf(const Json::Value& entry)
{
    Json::Value doc;
    doc["VideoEncode"].append(entry);
    return doc;
}

// Each test drives the page as page against the camera returned by cam(). Messages the page shows
// are read through messages.
class VideoSettingPageTest : public OneCameraPageTest<CVideoSettingDlg> {};

TEST_F(VideoSettingPageTest, ResolutionIsThePairTheDeviceLists)
{
    const std::string hd = R"([{"Width":1920,"Height":1080},{"Width":1280,"Height":720}])";
    const std::string twoWidths = R"([{"Width":1280,"Height":720},{"Width":1280,"Height":960}])";
    // One row gives the device's options and current size, the items the resolution combo box must
    // show, the index it must select, and what goes out if OK is pressed unchanged.
    struct Case {
        const char* name;
        Json::Value entry;
        QStringList items;
        int selected;
        int sentWidth, sentHeight; // after OK with the selection as shown
    };
    // "same width, other height" shows the match uses both numbers: 1280 alone would also fit the
    // first option. "not listed" shows an unknown current size is appended as a third item and
    // selected, so it is sent back as it came. "numbers as text" shows string widths and heights
    // are read as numbers.
    const Case cases[] = {
        {"listed", mainEntry(hd, R"("Width":1280,"Height":720)"), {"1920 x 1080", "1280 x 720"}, 1, 1280, 720},
        {"same width, other height", mainEntry(twoWidths, R"("Width":1280,"Height":720)"), {"1280 x 720", "1280 x 960"}, 0,
         1280, 720},
        {"the second of two widths", mainEntry(twoWidths, R"("Width":1280,"Height":960)"), {"1280 x 720", "1280 x 960"}, 1,
         1280, 960},
        {"numbers as text", mainEntry(R"([{"Width":"1920","Height":"1080"},{"Width":"1280","Height":"720"}])", R"("Width":1280,"Height":720)"),
         {"1920 x 1080", "1280 x 720"}, 1, 1280, 720},
        {"no options", mainEntry("[]", R"("Width":704,"Height":576)"), {"704 x 576"}, 0, 704, 576},
        {"not listed", mainEntry(hd, R"("Width":1280,"Height":800)"), {"1920 x 1080", "1280 x 720", "1280 x 800"}, 2, 1280, 800},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case replaces the camera's document and reloads the page, so each case starts from
        // its own reply.
        ASSERT_TRUE(cam().setDocument("AVEnc.VideoEncode", documentOf(c.entry)));
        ASSERT_EQ(loadPage(page, cam()), 0);
        // 1109 is the main-stream resolution box; the items it must hold come from the main
        // entry's options.
        auto* resolution = ctl<QComboBox>(&page, 1109);
        EXPECT_EQ(items(resolution), c.items);
        EXPECT_EQ(resolution->currentIndex(), c.selected);
        // A device with a main stream only: the sub stream's zeros do not stop the send.
        EXPECT_FALSE(ctl<QGroupBox>(&page, 1346)->isEnabled());
        ASSERT_EQ(savePage(page), 0);
        // Only the first entry of what was sent is checked. Its Width and Height must both come
        // from the selected pair.
        const Json::Value sent = lastSent(cam(), commandOf(DeviceCommand::SetVideoEncSetting), "AVEnc.VideoEncode")["VideoEncode"][0];
        EXPECT_EQ(sent["Width"], c.sentWidth);
        EXPECT_EQ(sent["Height"], c.sentHeight);
    }
    // Choosing another option sends that option's width and height together.
    ASSERT_TRUE(cam().setDocument("AVEnc.VideoEncode", documentOf(mainEntry(twoWidths, R"("Width":1280,"Height":720)"))));
    ASSERT_EQ(loadPage(page, cam()), 0);
    // Index 1 is "1280 x 960". Its width equals the current 1280 x 720, so only the height shows
    // that the chosen pair was taken as a whole.
    ctl<QComboBox>(&page, 1109)->setCurrentIndex(1);
    ASSERT_EQ(savePage(page), 0);
    const Json::Value sent = lastSent(cam(), commandOf(DeviceCommand::SetVideoEncSetting), "AVEnc.VideoEncode")["VideoEncode"][0];
    EXPECT_EQ(sent["Width"], 1280);
    EXPECT_EQ(sent["Height"], 960);
}

TEST_F(VideoSettingPageTest, StreamsFillTheirControlsAndComeBackEdited)
{
    // The sub stream (EncCh 1) comes first, an EncCh 2 entry sits in the middle and the main
    // stream (EncCh 0) comes last. The page must therefore find each stream by EncCh, not by
    // position. "Extra" and the keys the page shows nowhere must survive the round trip.
    Json::Value doc = parse(R"({"Extra":{"a":1},"VideoEncode":[
        {"EncCh":1,"Encode":"MJPEG","OpionEncode":["H.264","H.265"],"RateCtrl":2,"FrameRate":15,"IFrame":30,"Bitrate":512,
         "Width":640,"Height":360,"VideoResolutionOpt":[{"Width":640,"Height":360},{"Width":352,"Height":288}],"ViCh":0},
        {"EncCh":2,"Encode":"H.264","FrameRate":5},
        {"EncCh":0,"Encode":"H.265","OpionEncode":["H.264","H.265"],"RateCtrl":0,"FrameRate":25,"IFrame":50,"Bitrate":2048,
         "Width":1920,"Height":1080,"VideoResolutionOpt":[{"Width":1920,"Height":1080},{"Width":1280,"Height":720}],"ViCh":0}]})");
    ASSERT_TRUE(cam().setDocument("AVEnc.VideoEncode", doc));
    // Before any load the OK button (id 1) cannot be pressed.
    EXPECT_FALSE(ctl<QPushButton>(&page, 1)->isEnabled());
    ASSERT_EQ(loadPage(page, cam()), 0);

    // 1204 is the main encoding box, filled from that entry's "OpionEncode". 1232 is its rate
    // control, where RateCtrl 0 reads as VBR. 1205 to 1207 hold its I-frame interval, frame rate
    // and bitrate.
    EXPECT_EQ(items(ctl<QComboBox>(&page, 1204)), QStringList({"H.264", "H.265"}));
    EXPECT_EQ(ctl<QComboBox>(&page, 1204)->currentText(), "H.265");
    EXPECT_EQ(ctl<QComboBox>(&page, 1232)->currentText(), "VBR");
    EXPECT_EQ(ctl<QLineEdit>(&page, 1205)->text(), "50");
    EXPECT_EQ(ctl<QLineEdit>(&page, 1206)->text(), "25");
    EXPECT_EQ(ctl<QLineEdit>(&page, 1207)->text(), "2048");
    // The sub entry's "MJPEG" is not in its list, so 1208 falls back to index 0, "H.264". The
    // expected document below shows that fallback is what gets sent.
    EXPECT_EQ(ctl<QComboBox>(&page, 1208)->currentIndex(), 0) << "an encoding not offered selects the first";
    EXPECT_EQ(ctl<QComboBox>(&page, 1233)->currentIndex(), -1) << "rate control 2 is neither VBR nor CBR";
    EXPECT_EQ(ctl<QLineEdit>(&page, 1210)->text(), "15") << "the entry of EncCh 2 shows nowhere";
    // 1110 is the sub-stream resolution box, filled from the first entry's options.
    EXPECT_EQ(items(ctl<QComboBox>(&page, 1110)), QStringList({"640 x 360", "352 x 288"}));

    // Every control of both streams that the test edits; the sub stream's I-frame and bitrate
    // edits stay untouched.
    ctl<QComboBox>(&page, 1204)->setCurrentIndex(0);
    ctl<QComboBox>(&page, 1109)->setCurrentIndex(1);
    ctl<QComboBox>(&page, 1232)->setCurrentIndex(1);
    ctl<QLineEdit>(&page, 1205)->setText("100");
    ctl<QLineEdit>(&page, 1206)->setText("30");
    ctl<QLineEdit>(&page, 1207)->setText("4096");
    ctl<QLineEdit>(&page, 1210)->setText("1");
    ctl<QComboBox>(&page, 1110)->setCurrentIndex(1);
    ASSERT_EQ(savePage(page), 0);
    EXPECT_EQ(messages.texts(), QStringList{LangText("Common", "Success")});

    // The expected document is a copy of the camera's document with only the edited members
    // changed. Everything else must come back exactly: "Extra", the EncCh 2 entry, ViCh, both
    // option lists, and the sub stream's IFrame 30 and Bitrate 512.
    Json::Value expected = doc;
    Json::Value& sub = expected["VideoEncode"][0];
    sub["Encode"] = "H.264";
    sub["FrameRate"] = 1;
    sub["Width"] = 352;
    sub["Height"] = 288;
    // RateCtrl 2 had no item: it goes back as it came.
    Json::Value& main = expected["VideoEncode"][2];
    main["Encode"] = "H.264";
    main["Width"] = 1280;
    main["Height"] = 720;
    // Index 1 of the rate-control box is sent as RateCtrl 1.
    main["RateCtrl"] = 1;
    main["IFrame"] = 100;
    main["FrameRate"] = 30;
    main["Bitrate"] = 4096;
    EXPECT_EQ(lastSent(cam(), commandOf(DeviceCommand::SetVideoEncSetting), "AVEnc.VideoEncode"), expected);
}

TEST_F(VideoSettingPageTest, NumbersOutOfRangeSendNothing)
{
    // Two streams, so the edits of both the main (1205–1207) and the sub stream (1209–1211) are
    // checked.
    ASSERT_TRUE(cam().setDocument("AVEnc.VideoEncode", parse(R"({"VideoEncode":[
        {"EncCh":0,"IFrame":50,"FrameRate":25,"Bitrate":2048,"Width":1280,"Height":720},
        {"EncCh":1,"IFrame":50,"FrameRate":25,"Bitrate":512,"Width":640,"Height":360}]})")));
    // The expected messages are built from the same text keys the page uses. Each message names
    // the stream, then the field, e.g. main + iFrame for 1205.
    const QString main = LangText("VideoSet", "MainStream") + ", ";
    const QString sub = LangText("VideoSet", "SubStream") + ", ";
    const QString iFrame = LangText("VideoSet", "MainIDis");
    const QString rate = LangText("VideoSet", "MainFBR");
    const QString bits = LangText("VideoSet", "MainCBR");
    // Fills RangeTip with the field name, the lowest allowed value and the highest.
    auto range = [](const QString& field, int low, int high) {
        return LangText("VideoSet", "RangeTip").arg(field).arg(low).arg(high);
    };
    struct Case {
        int edit;
        const char* typed;
        QString message;
    };
    // Each bound is probed one step outside: the I-frame interval allows 1–100 and the frame rate
    // 1–30. An empty edit, "2k" and a number too large for an int all give NumberTip, not a range
    // message.
    const Case cases[] = {
        {1205, "0", range(main + iFrame, 1, 100)},
        {1205, "101", range(main + iFrame, 1, 100)},
        {1206, "0", range(main + rate, 1, 30)},
        {1206, "31", range(main + rate, 1, 30)},
        {1206, "", LangText("VideoSet", "NumberTip").arg(main + rate)},
        {1207, "2k", LangText("VideoSet", "NumberTip").arg(main + bits)},
        {1209, "-1", range(sub + iFrame, 1, 100)},
        {1210, "31", range(sub + rate, 1, 30)},
        {1211, "99999999999", LangText("VideoSet", "NumberTip").arg(sub + bits)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.edit);
        SCOPED_TRACE(c.typed);
        // The page is reloaded for every case, so only one edit holds a bad value at a time.
        ASSERT_EQ(loadPage(page, cam()), 0);
        messages.clear();
        // The count of sends before OK. An unchanged count after settling proves the refused value
        // sent nothing.
        const size_t sets = sentCount(cam(), commandOf(DeviceCommand::SetVideoEncSetting));
        ctl<QLineEdit>(&page, c.edit)->setText(QString::fromLatin1(c.typed));
        // The button is clicked and the camera settled, so a send, had one been made, would
        // already be counted.
        ctl<QPushButton>(&page, 1)->click();
        settle(cam());
        EXPECT_EQ(messages.texts(), QStringList{c.message});
        EXPECT_EQ(sentCount(cam(), commandOf(DeviceCommand::SetVideoEncSetting)), sets);
    }
    // The bounds themselves are good.
    ASSERT_EQ(loadPage(page, cam()), 0);
    // The lower and upper bounds themselves must pass and arrive as numbers, as the three checks
    // below confirm.
    ctl<QLineEdit>(&page, 1205)->setText("1");
    ctl<QLineEdit>(&page, 1206)->setText("30");
    ctl<QLineEdit>(&page, 1209)->setText("100");
    ctl<QLineEdit>(&page, 1210)->setText("1");
    ctl<QLineEdit>(&page, 1211)->setText("1");
    ASSERT_EQ(savePage(page), 0);
    const Json::Value sent = lastSent(cam(), commandOf(DeviceCommand::SetVideoEncSetting), "AVEnc.VideoEncode")["VideoEncode"];
    EXPECT_EQ(sent[0]["IFrame"], 1);
    EXPECT_EQ(sent[1]["FrameRate"], 1);
    EXPECT_EQ(sent[1]["Bitrate"], 1);
}

TEST_F(VideoSettingPageTest, ABitRateBelowOneIsRefused)
{
    ASSERT_TRUE(cam().setDocument("AVEnc.VideoEncode", parse(R"({"VideoEncode":[
        {"EncCh":0,"IFrame":50,"FrameRate":25,"Bitrate":2048,"Width":1280,"Height":720},
        {"EncCh":1,"IFrame":50,"FrameRate":25,"Bitrate":512,"Width":640,"Height":360}]})")));
    // Builds the bitrate message for one stream; the allowed bitrate runs from 1 to 102400.
    auto range = [](const char* stream) {
        const QString field = LangText("VideoSet", stream) + ", " + LangText("VideoSet", "MainCBR");
        return LangText("VideoSet", "RangeTip").arg(field).arg(1).arg(102400);
    };
    // Each triple is an edit id, the typed text and the message expected: -5 and 102401 miss the
    // main range, and 0 misses the sub range.
    expectRefused(page, cam(), commandOf(DeviceCommand::SetVideoEncSetting),
                  {{1207, "-5", range("MainStream")}, {1207, "102401", range("MainStream")}, {1211, "0", range("SubStream")}},
                  messages);
    ASSERT_EQ(loadPage(page, cam()), 0);
    // The upper bound 102400 is accepted and sent as that number.
    ctl<QLineEdit>(&page, 1207)->setText("102400");
    ASSERT_EQ(savePage(page), 0);
    EXPECT_EQ(lastSent(cam(), commandOf(DeviceCommand::SetVideoEncSetting), "AVEnc.VideoEncode")["VideoEncode"][0]["Bitrate"], 102400);
}

TEST_F(VideoSettingPageTest, RepliesOfOtherTypesNeitherThrowNorSendNull)
{
    struct Case {
        const char* name;
        const char* document;
        // What the camera must receive; it is given as text and parsed.
        const char* sent; // after OK without edits
    };
    // Documents without a "VideoEncode" array, and entries that are not objects or whose EncCh is
    // text, come back unchanged. In "members of other types" the entry with numeric EncCh 0 gets
    // only FrameRate, IFrame and Bitrate rewritten from the edits. Its odd Encode, options, Width,
    // Height and the text RateCtrl stay as they came.
    const Case cases[] = {
        {"no streams", R"({"Other":1})", R"({"Other":1})"},
        {"streams not an array", R"({"VideoEncode":{"EncCh":0}})", R"({"VideoEncode":{"EncCh":0}})"},
        {"entries of other types", R"({"VideoEncode":[3,"x",{"EncCh":"0","Width":5}]})",
         R"({"VideoEncode":[3,"x",{"EncCh":"0","Width":5}]})"},
        {"members of other types",
         R"({"VideoEncode":[{"EncCh":0,"OpionEncode":[7,"H.264"],"Encode":7,"VideoResolutionOpt":[{"Width":"wide","Height":[1]}],)"
         R"("Width":"x","Height":null,"RateCtrl":"1","FrameRate":"25","IFrame":true,"Bitrate":2.5}]})",
         R"({"VideoEncode":[{"EncCh":0,"OpionEncode":[7,"H.264"],"Encode":7,"VideoResolutionOpt":[{"Width":"wide","Height":[1]}],)"
         R"("Width":"x","Height":null,"RateCtrl":"1","FrameRate":1,"IFrame":1,"Bitrate":1}]})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(cam().setDocument("AVEnc.VideoEncode", parse(c.document)));
        ASSERT_EQ(loadPage(page, cam()), 0);
        // Edits that read 0 from the reply are out of range: give them good numbers.
        for (int id : {1205, 1206, 1207, 1209, 1210, 1211})
            ctl<QLineEdit>(&page, id)->setText("1");
        ASSERT_EQ(savePage(page), 0);
        EXPECT_EQ(lastSent(cam(), commandOf(DeviceCommand::SetVideoEncSetting), "AVEnc.VideoEncode"), parse(c.sent));
    }
}

} // namespace video_setting_page_test
