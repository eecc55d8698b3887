// The preset dialog against a camera: lines carry the device's ids, go and delete use them, a new
// preset takes an id no other preset uses, and a delete removes the line chosen when it was asked.
#include "DeviceCommands.h"
#include "PanelTestSupport.h"
#include "liveview/DevAddPrenstPosDlg.h"

#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

namespace preset_dialog_test {

using devicecommands::commandOf;

using namespace livetest;

// These are the command codes the simulated camera is checked for. Both go and delete are sent as
// kPresetOperate: go as OperateDocument(id, 0) and delete as OperateDocument(id, 1).
constexpr uint16_t kPresetList = commandOf(DeviceCommand::GetPresetPTZ);
constexpr uint16_t kPresetAdd = commandOf(DeviceCommand::SetPresetPTZ);
constexpr uint16_t kPresetOperate = commandOf(DeviceCommand::GoPresetPTZ);

// Every test starts with presets 1 "Door", 2 (unnamed) and 4 "Gate". Id 3 is free, so count-based
// ids would collide.
class PresetDialog : public PanelCameraTest {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(startCamera("PRESET", {{1, "Door"}, {2, ""}, {4, "Gate"}}));
        dialog = std::make_unique<DevAddPrenstPosDlg>();
        dialog->show();
        open();
    }

    void TearDown() override
    {
        // The dialog is destroyed before the camera it sends requests to.
        dialog.reset();
        camera.reset();
    }

    // This waits until the list has one row per preset the simulated camera holds, so tests start
    // from a fully loaded list.
    void open()
    {
        dialog->RequestPresets(camera->quid());
        const size_t count = camera->sim().presets().size();
        ASSERT_TRUE(qtWaitUntil([&] { return static_cast<size_t>(dialog->presetList()->count()) == count; }));
    }

    // Each row's device id from bitIdOf is paired with its shown text, in row order. The id can
    // differ from the row index, for example row 2 holds id 4.
    std::vector<std::pair<int, std::string>> lines() const
    {
        std::vector<std::pair<int, std::string>> out;
        for (int row = 0; row < dialog->presetList()->count(); ++row)
            out.emplace_back(dialog->bitIdOf(row), dialog->presetList()->item(row)->text().toStdString());
        return out;
    }

    // This builds the add request the device should receive: BitID, Desc and a Speed of 7, wrapped
    // under "PtzPreBit.info".
    Json::Value addDocument(int bitId, const char* name)
    {
        Json::Value inner;
        inner["BitID"] = bitId;
        inner["Desc"] = name;
        inner["Speed"] = 7;
        return Wrapped("PtzPreBit.info", inner);
    }

    std::unique_ptr<DevAddPrenstPosDlg> dialog;
};

TEST_F(PresetDialog, ListsTheDevicesPresetsWithTheirIds)
{
    // The unnamed preset 2 is expected to appear as "Preset1".
    EXPECT_EQ(lines(), (std::vector<std::pair<int, std::string>>{{1, "Door"}, {2, "Preset1"}, {4, "Gate"}}));
    EXPECT_EQ(dialog->presetCount(), 3);
    EXPECT_EQ(dialog->windowTitle().toStdString(), "Presets");
    EXPECT_EQ(dialog->findChild<QPushButton*>(QStringLiteral("PresetAdd"))->text(), QStringLiteral("Add"));
}

TEST_F(PresetDialog, AddsTakeIdsNoOtherPresetUses)
{
    // Ids 1, 2 and 4 are taken: a count-based id (4) would overwrite "Gate".
    QLineEdit* name = dialog->nameEdit();
    name->setText(QStringLiteral("Yard"));
    QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("PresetAdd")), Qt::LeftButton);
    name->setText(QStringLiteral("Lane"));
    // The second add is sent before the first reply, so the dialog must already count id 3 as
    // taken.
    dialog->OnBnClickedOk(); // before the first reply
    ASSERT_TRUE(WaitForRequests(camera->sim(), kPresetAdd, 2));
    // The free ids are traced as follows: 1, 2 and 4 are used, so "Yard" gets 3; then 1 to 4 are
    // used, so "Lane" gets 5.
    EXPECT_EQ(DocumentsOf(camera->sim(), kPresetAdd), (std::vector<Json::Value>{addDocument(3, "Yard"), addDocument(5, "Lane")}));
    ASSERT_TRUE(qtWaitUntil([&] { return dialog->presetList()->count() == 5; }));
    // New lines are appended in the order they were added, not sorted by id.
    EXPECT_EQ(lines(), (std::vector<std::pair<int, std::string>>{{1, "Door"}, {2, "Preset1"}, {4, "Gate"}, {3, "Yard"}, {5, "Lane"}}));
    EXPECT_TRUE(name->text().isEmpty());
    EXPECT_EQ(camera->sim().presets().size(), 5u);
}

TEST_F(PresetDialog, AnEmptyNameAddsNothing)
{
    dialog->nameEdit()->clear();
    dialog->OnBnClickedOk();
    // Requests reach the device in order, so once the second list request arrives, any add sent by
    // OnBnClickedOk would already have been seen.
    dialog->RequestPresets(camera->quid()); // a marker request
    ASSERT_TRUE(WaitForRequests(camera->sim(), kPresetList, 2));
    EXPECT_TRUE(RequestsOf(camera->sim(), kPresetAdd).empty());
}

TEST_F(PresetDialog, DoubleClickMovesTheCameraToTheLinesId)
{
    QListWidget* list = dialog->presetList();
    list->setCurrentRow(2);
    emit list->itemDoubleClicked(list->item(2));
    ASSERT_TRUE(WaitForRequests(camera->sim(), kPresetOperate, 1));
    EXPECT_EQ(DocumentsOf(camera->sim(), kPresetOperate).front(), OperateDocument(4, 0));
    EXPECT_TRUE(qtWaitUntil([&] { return camera->sim().lastRecalledPreset() == 4; }));
}

TEST_F(PresetDialog, WithoutASelectionGoAndDeleteSendNothing)
{
    // A row of -1 leaves no line selected.
    dialog->presetList()->setCurrentRow(-1);
    dialog->OnDblclkPresetList();
    dialog->OnBnClickedDelete();
    dialog->RequestPresets(camera->quid()); // marker
    ASSERT_TRUE(WaitForRequests(camera->sim(), kPresetList, 2));
    // Checking kPresetOperate alone covers both go and delete.
    EXPECT_TRUE(RequestsOf(camera->sim(), kPresetOperate).empty());
}

TEST_F(PresetDialog, DeleteRemovesTheLineChosenWhenItWasAsked)
{
    QListWidget* list = dialog->presetList();
    list->setCurrentRow(1);
    QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("PresetDelete")), Qt::LeftButton);
    // The delete already sent carries id 2 from row 1. The line removed on reply must be that one,
    // not the newly selected "Gate".
    list->setCurrentRow(2); // the user moves on before the reply
    ASSERT_TRUE(WaitForRequests(camera->sim(), kPresetOperate, 1));
    EXPECT_EQ(DocumentsOf(camera->sim(), kPresetOperate).front(), OperateDocument(2, 1));
    ASSERT_TRUE(qtWaitUntil([&] { return list->count() == 2; }));
    EXPECT_EQ(lines(), (std::vector<std::pair<int, std::string>>{{1, "Door"}, {4, "Gate"}}));
}

TEST_F(PresetDialog, RefusedDeleteKeepsTheLine)
{
    // The device no longer holds id 2 while the dialog still lists it, so the delete asks for an
    // id the device lacks.
    camera->sim().setPresets({{1, "Door"}, {4, "Gate"}}); // 2 went away on the device
    dialog->presetList()->setCurrentRow(1);
    dialog->OnBnClickedDelete();
    ASSERT_TRUE(WaitForRequests(camera->sim(), kPresetOperate, 1));
    dialog->RequestPresets(camera->quid()); // marker: the reply above was handled before this one
    // After the marker refresh, the list must match the device's two presets exactly.
    ASSERT_TRUE(qtWaitUntil([&] { return dialog->presetList()->count() == 2; }));
    EXPECT_EQ(lines(), (std::vector<std::pair<int, std::string>>{{1, "Door"}, {4, "Gate"}}));
}

} // namespace preset_dialog_test
