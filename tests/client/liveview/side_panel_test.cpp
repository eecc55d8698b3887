// The real-time side panel against a camera: the exact PTZ, preset and colour documents the
// camera receives, with presses and releases as a person makes them (also a release outside the
// button, the pointer leaving it, a double click), preset ids taken from the device, and the
// colour document kept whole.
#include "DeviceCommands.h"
#include "CaseName.h"
#include "PanelTestSupport.h"
#include "liveview/CRTPannelDlg.h"
#include "liveview/CRealTimePannel.h"

#include "CXListCtrl.h"
#include "MainFrame.h"

#include <QDockWidget>

#include <QLineEdit>
#include <QMouseEvent>
#include <QSlider>
#include <QTest>
#include <functional>
#include <gtest/gtest.h>

namespace {

using devicecommands::commandOf;

using namespace livetest;

// Command numbers under which the camera simulator records the PTZ move and the colour get and set
// requests. The preset numbers come from DeviceCommand.
constexpr uint16_t kGoPtz = 1064;
constexpr uint16_t kPresetList = commandOf(DeviceCommand::GetPresetPTZ);
constexpr uint16_t kPresetAdd = commandOf(DeviceCommand::SetPresetPTZ);
constexpr uint16_t kPresetOperate = commandOf(DeviceCommand::GoPresetPTZ);
constexpr uint16_t kColourGet = 1496;
constexpr uint16_t kColourSet = 1494;

// Each test gets a simulated camera holding preset 3 "Door" and preset 7 with no name, plus a
// shown panel whose dialog it drives.
class SidePanel : public PanelCameraTest {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(startCamera("PANEL", {{3, "Door"}, {7, ""}}));
        panel = std::make_unique<CRealTimePannel>();
        panel->resize(330, 820);
        // Shown, so the buttons receive mouse, leave and hide events.
        panel->show();
        // The dialog belongs to the panel; this pointer is only valid while panel lives.
        dlg = panel->dialog();
    }

    void TearDown() override
    {
        // The panel is destroyed before the camera it was sending to.
        panel.reset();
        camera.reset();
    }

    // Makes the camera current and waits until its presets and colours are shown.
    void selectCamera()
    {
        panel->SetCurrentDevice(camera->quid());
        // Presets and colours arrive asynchronously. The wait ends once both presets are listed
        // and the colour document is an object.
        ASSERT_TRUE(qtWaitUntil([&] { return dlg->presetList()->rowCount() == 2 && dlg->colorConfig().isObject(); }));
    }

    std::vector<int> listedIds() const
    {
        // Column 1 holds the preset id as text.
        std::vector<int> ids;
        for (int row = 0; row < dlg->presetList()->rowCount(); ++row)
            ids.push_back(dlg->presetList()->GetItemText(row, 1).toInt());
        return ids;
    }

    std::vector<Json::Value> ptzDocuments(size_t count)
    {
        // Waits until count PTZ requests have arrived, then returns every document. An extra one
        // would therefore make the comparison fail.
        EXPECT_TRUE(WaitForRequests(camera->sim(), kGoPtz, count));
        return DocumentsOf(camera->sim(), kGoPtz);
    }

    std::unique_ptr<CRealTimePannel> panel;
    CRTPannelDlg* dlg = nullptr;
};

// A button code and the PTZ command numbers sent on its press and on its release.
struct PtzCase {
    const char* name;
    int code;
    int press;
    int release;
};

class SidePanelPtz : public SidePanel, public ::testing::WithParamInterface<PtzCase> {};

TEST_P(SidePanelPtz, PressAndReleaseOverTheButtonSendTheirCommands)
{
    selectCamera();
    CMyButton* button = dlg->ptzButton(GetParam().code);
    ASSERT_NE(button, nullptr);
    QTest::mousePress(button, Qt::LeftButton);
    // ASSERT, so a missing press ends the case before the release is checked.
    ASSERT_EQ(ptzDocuments(1), std::vector<Json::Value>{PtzDocument(GetParam().press)});
    QTest::mouseRelease(button, Qt::LeftButton);
    EXPECT_EQ(ptzDocuments(2), (std::vector<Json::Value>{PtzDocument(GetParam().press), PtzDocument(GetParam().release)}));
}

// Codes 10 to 17 are Up, Left, Right, Down, ZoomOut, ZoomIn, FocusIn and FocusOut. Pans stop with
// 1, zooms with 10 and focus with 13.
INSTANTIATE_TEST_SUITE_P(Panel, SidePanelPtz,
                         ::testing::Values(PtzCase{"Up", 10, 0, 1}, PtzCase{"Left", 11, 4, 1}, PtzCase{"Right", 12, 6, 1},
                                           PtzCase{"Down", 13, 2, 1}, PtzCase{"ZoomOut", 14, 8, 10},
                                           PtzCase{"ZoomIn", 15, 9, 10}, PtzCase{"FocusIn", 16, 11, 13},
                                           PtzCase{"FocusOut", 17, 12, 13}),
                         lumora::test::CaseName{});

TEST_F(SidePanel, PtzCodesOutsideTheTableDoNothing)
{
    // 9 and 18 lie just outside the codes 10 to 17, so both lookups give -1.
    EXPECT_EQ(CRTPannelDlg::PressCommand(9), -1);
    EXPECT_EQ(CRTPannelDlg::ReleaseCommand(18), -1);
    selectCamera();
    dlg->OnPTZButtonDown(18);
    dlg->OnPTZButtonUp(9);
    dlg->OnPTZButtonDown(10); // a marker: the next request the camera sees
    // Only the marker's document arrives, so neither out-of-range call sent anything.
    EXPECT_EQ(ptzDocuments(1), std::vector<Json::Value>{PtzDocument(0)});
}

TEST_F(SidePanel, ReleaseOutsideTheButtonStopsTheCamera)
{
    selectCamera();
    CMyButton* up = dlg->ptzButton(CRTPannelDlg::kUp);
    QTest::mousePress(up, Qt::LeftButton);
    // Qt hands the release to the pressed button wherever the pointer is; here far outside it.
    QTest::mouseRelease(up, Qt::LeftButton, {}, QPoint(-80, up->height() + 200));
    EXPECT_EQ(ptzDocuments(2), (std::vector<Json::Value>{PtzDocument(0), PtzDocument(1)}));
    // The hold is over once the release has been handled.
    EXPECT_FALSE(up->held());
}

// Ways a hold can end without a release over the button; each stops the camera exactly once.
struct EndCase {
    const char* name;
    // Receives the pressed button and ends the hold without a release over it.
    std::function<void(CMyButton*)> end;
};

class SidePanelHoldEnds : public SidePanel, public ::testing::WithParamInterface<EndCase> {};

TEST_P(SidePanelHoldEnds, StopsTheCameraOnce)
{
    selectCamera();
    CMyButton* zoom = dlg->ptzButton(CRTPannelDlg::kZoomIn);
    QTest::mousePress(zoom, Qt::LeftButton);
    GetParam().end(zoom);
    // ZoomIn presses with 9, and ending the hold sends its stop, 10.
    EXPECT_EQ(ptzDocuments(2), (std::vector<Json::Value>{PtzDocument(9), PtzDocument(10)}));
    EXPECT_FALSE(zoom->held());
    // A late release away from the button must not send a second stop.
    QTest::mouseRelease(zoom, Qt::LeftButton, {}, QPoint(-5, -5));
    // kDown sends 2, so it can only be the third document if nothing came between.
    dlg->OnPTZButtonDown(CRTPannelDlg::kDown); // a marker after which nothing else may come
    EXPECT_EQ(ptzDocuments(3), (std::vector<Json::Value>{PtzDocument(9), PtzDocument(10), PtzDocument(2)}));
}

INSTANTIATE_TEST_SUITE_P(Panel, SidePanelHoldEnds,
                         ::testing::Values(EndCase{"PointerLeaves",
                                                   [](CMyButton* b) {
                                                       QEvent leave(QEvent::Leave);
                                                       QCoreApplication::sendEvent(b, &leave);
                                                   }},
                                           EndCase{"WindowDeactivated",
                                                   [](CMyButton* b) {
                                                       QEvent deactivate(QEvent::WindowDeactivate);
                                                       QCoreApplication::sendEvent(b, &deactivate);
                                                   }},
                                           EndCase{"ButtonHidden", [](CMyButton* b) { b->hide(); }}),
                         lumora::test::CaseName{});

TEST_F(SidePanel, DoubleClickGivesOnePressAndOneRelease)
{
    selectCamera();
    CMyButton* left = dlg->ptzButton(CRTPannelDlg::kLeft);
    // What a widget receives for a double click: press, release, double click, release.
    const QPointF centre = QRectF(left->rect()).center();
    QTest::mousePress(left, Qt::LeftButton);
    QTest::mouseRelease(left, Qt::LeftButton);
    QMouseEvent dblclick(QEvent::MouseButtonDblClick, centre, left->mapToGlobal(centre), Qt::LeftButton, Qt::LeftButton,
                         Qt::NoModifier);
    QCoreApplication::sendEvent(left, &dblclick);
    QTest::mouseRelease(left, Qt::LeftButton);
    dlg->OnPTZButtonDown(CRTPannelDlg::kRight); // marker
    // The press sends 4 and the first release sends 1. The double click and the second release add
    // nothing, because the next document is the marker's 6.
    EXPECT_EQ(ptzDocuments(3), (std::vector<Json::Value>{PtzDocument(4), PtzDocument(1), PtzDocument(6)}));
}

TEST_F(SidePanel, PresetsComeWithTheDevicesIdsAndNames)
{
    selectCamera();
    // Ids appear in the device's order.
    EXPECT_EQ(listedIds(), (std::vector<int>{3, 7}));
    EXPECT_EQ(dlg->presetList()->GetItemText(0, 2).toStdString(), "Door");
    // Without a name: the "PTZPreset" text and the row index, not the id.
    EXPECT_EQ(dlg->presetList()->GetItemText(1, 2).toStdString(), "Preset1");
    // Column 0 is the checkbox, which starts unchecked.
    EXPECT_EQ(dlg->presetList()->GetItemCheckedState(0, 0), 0);
}

TEST_F(SidePanel, SameDeviceAgainAsksNothingAndKeepsTheList)
{
    selectCamera();
    // Request counts taken before selecting the same device again.
    const size_t lists = RequestsOf(camera->sim(), kPresetList).size();
    const size_t colours = RequestsOf(camera->sim(), kColourGet).size();
    panel->SetCurrentDevice(camera->quid());
    // A device that is not logged in leaves currentUid unchanged.
    panel->SetCurrentDevice(QStringLiteral("HOWNOTLOGGEDIN")); // not logged in: ignored
    EXPECT_EQ(dlg->currentUid(), camera->quid());
    dlg->OnPTZButtonDown(CRTPannelDlg::kUp); // marker
    // Once the marker's request has arrived, the preset and colour counts are compared with the
    // earlier ones.
    ASSERT_TRUE(WaitForRequests(camera->sim(), kGoPtz, 1));
    EXPECT_EQ(RequestsOf(camera->sim(), kPresetList).size(), lists);
    EXPECT_EQ(RequestsOf(camera->sim(), kColourGet).size(), colours);
    EXPECT_EQ(dlg->presetList()->rowCount(), 2);
    // The colour read asks for channel 0, wrapped in CamCfg.info.
    EXPECT_EQ(ParseJson(RequestsOf(camera->sim(), kColourGet).front().body), Wrapped("CamCfg.info", ParseJson("{\"ViCh\":0}")));
}

TEST_F(SidePanel, AddLetsTheDeviceChooseTheIdAndListsItsReply)
{
    selectCamera();
    dlg->findChild<QLineEdit*>(QStringLiteral("PresetName"))->setText(QStringLiteral("Gate"));
    QTest::mouseClick(dlg->findChild<QPushButton*>(QStringLiteral("PresetAdd")), Qt::LeftButton);
    ASSERT_TRUE(WaitForRequests(camera->sim(), kPresetAdd, 1));
    EXPECT_EQ(ParseJson(RequestsOf(camera->sim(), kPresetAdd).front().body),
              Wrapped("PtzPreBit.info", ParseJson("{\"BitID\":-1,\"Desc\":\"Gate\"}")));
    ASSERT_TRUE(qtWaitUntil([&] { return dlg->presetList()->rowCount() == 3; }));
    // The device answered with id 1, which is appended as a third row.
    EXPECT_EQ(listedIds(), (std::vector<int>{3, 7, 1}));
    EXPECT_EQ(dlg->presetList()->GetItemText(2, 2).toStdString(), "Gate");
    // The name field keeps its text after the add.
    EXPECT_EQ(dlg->findChild<QLineEdit*>(QStringLiteral("PresetName"))->text().toStdString(), "Gate");
}

TEST_F(SidePanel, ClickOnARowMovesTheCameraToItsId)
{
    selectCamera();
    CXListCtrl* list = dlg->presetList();
    // Row 1, column 2 is the name cell of preset 7.
    const QRect cell = list->visualItemRect(list->item(1, 2));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, cell.center());
    ASSERT_TRUE(WaitForRequests(camera->sim(), kPresetOperate, 1));
    // Operation 0 with id 7, from a click on preset 7's row.
    EXPECT_EQ(ParseJson(RequestsOf(camera->sim(), kPresetOperate).front().body), OperateDocument(7, 0));
    // The simulator records that it moved to preset 7.
    EXPECT_TRUE(qtWaitUntil([&] { return camera->sim().lastRecalledPreset() == 7; }));
}

TEST_F(SidePanel, DeleteSendsOneRequestPerCheckedRowFromTheLastUp)
{
    camera->sim().setPresets({{3, "Door"}, {7, "Yard"}, {9, "Gate"}});
    panel->SetCurrentDevice(camera->quid());
    ASSERT_TRUE(qtWaitUntil([&] { return dlg->presetList()->rowCount() == 3; }));
    // Rows 0 and 2 are checked, which are ids 3 and 9.
    dlg->presetList()->SetCheckbox(0, 0, 1);
    dlg->presetList()->SetCheckbox(2, 0, 1);
    QTest::mouseClick(dlg->findChild<QPushButton*>(QStringLiteral("PresetDelete")), Qt::LeftButton);
    // Checked rows leave the list at once, before any reply.
    EXPECT_EQ(listedIds(), std::vector<int>{7});
    ASSERT_TRUE(WaitForRequests(camera->sim(), kPresetOperate, 2));
    // One request per checked row with operation 1, starting from the last row: 9, then 3.
    EXPECT_EQ(DocumentsOf(camera->sim(), kPresetOperate), (std::vector<Json::Value>{OperateDocument(9, 1), OperateDocument(3, 1)}));
    ASSERT_TRUE(qtWaitUntil([&] { return camera->sim().presets().size() == 1; }));
    EXPECT_EQ(camera->sim().presets().front().bitId, 7);
}

TEST_F(SidePanel, RefusedDeleteShowsThePresetAgain)
{
    selectCamera();
    // The device now lacks preset 3, so deleting row 0 is refused.
    camera->sim().setPresets({{7, ""}}); // preset 3 went away on the device meanwhile
    dlg->presetList()->SetCheckbox(0, 0, 1);
    dlg->OnDeletePresets();
    // The row is removed before the refusal comes back.
    EXPECT_EQ(listedIds(), std::vector<int>{7});
    // The refusal makes the panel read the list again.
    ASSERT_TRUE(WaitForRequests(camera->sim(), kPresetList, 2));
    ASSERT_TRUE(qtWaitUntil([&] { return dlg->presetList()->rowCount() == 1; }));
    EXPECT_EQ(listedIds(), std::vector<int>{7});
}

TEST_F(SidePanel, ColourSlidersFollowTheDeviceAndApplySendsTheWholeDocument)
{
    selectCamera();
    const int expected[5] = {128, 120, 100, 110, 90}; // Brightness, Saturtion, Acutance, Contrast, Chroma
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(dlg->slider(i)->value(), expected[i]) << CRTPannelDlg::kColourKeys[i];
    // Slider 0 is Brightness and slider 4 is Chroma.
    dlg->slider(0)->setValue(200);
    dlg->slider(4)->setValue(7);
    QTest::mouseClick(dlg->findChild<QPushButton*>(QStringLiteral("ColorApply")), Qt::LeftButton);
    ASSERT_TRUE(WaitForRequests(camera->sim(), kColourSet, 1));
    // Members the panel does not show ("ViCh", "Hue") go back as they came.
    EXPECT_EQ(DocumentsOf(camera->sim(), kColourSet).front(),
              Wrapped("CamCfg.info", ParseJson("{\"Acutance\":100,\"Brightness\":200,\"Chroma\":7,\"Contrast\":110,"
                                               "\"Hue\":50,\"Saturtion\":120,\"ViCh\":0}")));
}

struct HostileColour {
    const char* name;
    const char* brightness; // the number as the camera writes it
    int shown;              // the slider's position
};
// Lets gtest name a failing value by its name field.
void PrintTo(const HostileColour& c, std::ostream* os) { *os << c.name; }

class SidePanelHostileColour : public SidePanel, public ::testing::WithParamInterface<HostileColour> {};

// A number no slider can show is clamped to the slider's range (a value of another type shows 0);
// the panel keeps working for the camera afterwards and applies what it shows.
TEST_P(SidePanelHostileColour, NumberOutOfRangeIsClampedNotThrown)
{
    const HostileColour& c = GetParam();
    // The brightness text is spliced in unparsed, so its JSON type follows from how it is written.
    camera->sim().setDocument("CamCfg.info", ParseJson(std::string(R"({"ViCh":0,"Brightness":)") + c.brightness +
                                                        R"(,"Saturtion":120,"Acutance":100,"Contrast":110,"Chroma":90})"));
    selectCamera();
    EXPECT_EQ(dlg->slider(0)->value(), c.shown);
    EXPECT_EQ(dlg->slider(1)->value(), 120);
    // Applies what the slider shows; the sent Brightness must equal the clamped value.
    dlg->OnApplyColor();
    ASSERT_TRUE(WaitForRequests(camera->sim(), kColourSet, 1));
    const Json::Value applied = DocumentsOf(camera->sim(), kColourSet).front()["CamCfg.info"];
    EXPECT_EQ(applied["Brightness"], Json::Value(c.shown));
    EXPECT_EQ(applied["Saturtion"], Json::Value(120));
}

// Values past the int range, and 300, show 255. A value below the int64 range, and a string, show
// 0.
INSTANTIATE_TEST_SUITE_P(Panel, SidePanelHostileColour,
                         ::testing::Values(HostileColour{"justPastInt", "2147483648", 255},
                                           HostileColour{"twoTo32", "4294967296", 255},
                                           HostileColour{"bigDouble", "3000000000.0", 255},
                                           HostileColour{"belowInt64", "-9223372036854775809", 0},
                                           HostileColour{"aboveSlider", "300", 255},
                                           HostileColour{"text", "\"bright\"", 0}),
                         lumora::test::CaseName{});

TEST_F(SidePanel, DefaultIsSentOnceAndNotKept)
{
    selectCamera();
    // The default button sends the current document with SetDefault set to true.
    QTest::mouseClick(dlg->findChild<QPushButton*>(QStringLiteral("ColorDefault")), Qt::LeftButton);
    ASSERT_TRUE(WaitForRequests(camera->sim(), kColourSet, 1));
    EXPECT_EQ(DocumentsOf(camera->sim(), kColourSet).front(),
              Wrapped("CamCfg.info", ParseJson("{\"Acutance\":100,\"Brightness\":128,\"Chroma\":90,\"Contrast\":110,"
                                               "\"Hue\":50,\"Saturtion\":120,\"SetDefault\":true,\"ViCh\":0}")));
    // SetDefault is not kept in the stored document, so later applies leave it out.
    EXPECT_FALSE(dlg->colorConfig().isMember("SetDefault"));
    dlg->slider(1)->setValue(33);
    dlg->OnApplyColor();
    ASSERT_TRUE(WaitForRequests(camera->sim(), kColourSet, 2));
    const Json::Value apply = DocumentsOf(camera->sim(), kColourSet).back();
    EXPECT_FALSE(apply["CamCfg.info"].isMember("SetDefault")) << "an apply after a reset reset the camera again";
    EXPECT_EQ(apply["CamCfg.info"]["Saturtion"].asInt(), 33);
}

TEST_F(SidePanel, WithoutAColourReplyApplySendsTheFiveValues)
{
    // No current device: the call goes out with an empty uid, which libLumora refuses.
    dlg->OnApplyColor();
    // With no colour reply, the document holds only the five members the sliders show; Hue and
    // ViCh are absent.
    EXPECT_EQ(dlg->colorConfig().getMemberNames(),
              (std::vector<std::string>{"Acutance", "Brightness", "Chroma", "Contrast", "Saturtion"}));
    // Nothing reached the camera.
    EXPECT_TRUE(RequestsOf(camera->sim(), kColourSet).empty());
}

TEST_F(SidePanel, MainFrameHostsThePanelAndNamesItsDevice)
{
    CMainFrame frame;
    // The dock named SidePanelDock holds the panel.
    auto* hosted = dynamic_cast<CRealTimePannel*>(frame.dock("SidePanelDock")->widget());
    ASSERT_NE(hosted, nullptr);
    // Selecting on the frame passes the device to the hosted panel's dialog.
    frame.SetCurrentDevice(camera->quid());
    EXPECT_EQ(hosted->dialog()->currentUid(), camera->quid());
    EXPECT_TRUE(qtWaitUntil([&] { return hosted->dialog()->presetList()->rowCount() == 2; }));
    // The frame is shut down explicitly before it goes out of scope.
    frame.ShutDown();
}

} // namespace
