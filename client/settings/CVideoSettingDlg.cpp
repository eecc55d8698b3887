/*
 * Edits the video encoding of a device's two streams, held in the entries of the document's
 * "VideoEncode" array whose "EncCh" is 0 (main) or 1 (sub). The constructor builds one group box
 * per stream, and m_streams[channel] holds that stream's controls. Each load first empties the
 * device-supplied lists (onLoad); fromJson then fills each stream from its entry and enables only
 * the groups the answer contained. On save, validate checks the typed numbers, then toJson edits
 * the matching entries in place in the kept document, so entries of other channels and members the
 * page does not show go back as the device sent them.
 */
#include "CVideoSettingDlg.h"

#include "SettingsJson.h"
#include "SettingsLayout.h"
#include "StringConvert.h"
#include "libLumora.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <climits>
#include <optional>

namespace {

constexpr const char* kVideoSetSection = "VideoSet";

// The controls of one stream: group box, then (caption, control) pairs in the order shown.
struct StreamIds {
    int group;
    const char* groupKey;
    int encode, encodeCaption;
    int resolution, resolutionCaption;
    int iFrame, iFrameCaption;
    int frameRate, frameRateCaption;
    int rateCtrl, rateCtrlCaption;
    int bitrate, bitrateCaption;
};
// Row s belongs to stream s: index 0 is the main stream (EncCh 0) and index 1 the sub stream
// (EncCh 1). validate also takes its group caption key from here.
constexpr StreamIds kStreamIds[2] = {
    {1339, "MainStream", 1204, 1340, 1109, 1341, 1205, 1342, 1206, 1343, 1232, 1344, 1207, 1345},
    {1346, "SubStream", 1208, 1347, 1110, 1348, 1209, 1349, 1210, 1350, 1233, 1351, 1211, 1352},
};

// A number of a resolution as the device gives it: an integer, or a string of one.
std::optional<int> dimension(const Json::Value& obj, const char* key)
{
    // Example: {"Width":1920} and {"Width":" 1920 "} both give 1920, while {"Width":"wide"} or a
    // missing member gives nothing.
    if (HasInt(obj, key))
        return MemberInt(obj, key);
    if (HasString(obj, key)) {
        bool ok = false;
        const int value = MemberText(obj, key).trimmed().toInt(&ok);
        if (ok)
            return value;
    }
    return std::nullopt;
}

QString resolutionText(const Json::Value& obj)
{
    // A missing or unreadable number shows as 0, so an option with only a width of 1280 reads
    // "1280 x 0".
    return QStringLiteral("%1 x %2").arg(dimension(obj, "Width").value_or(0)).arg(dimension(obj, "Height").value_or(0));
}

// The edits' numbers: an integer, within [low, high] when a range is given.
struct NumberField {
    QLineEdit* edit;
    const char* captionKey;
    int low;
    int high;
};

} // namespace

CVideoSettingDlg::CVideoSettingDlg(QWidget* parent)
    : DevicePage(IDD, {"AVEnc.VideoEncode", GetVideoEncSetting, SetVideoEncSetting, Writer::Compact, SetReport::Common, true},
                 parent)
{
    auto* layout = new QGridLayout(this);
    // Stream s goes into column s of the outer grid, with main on the left and sub on the right.
    for (int s = 0; s < 2; ++s) {
        const StreamIds& ids = kStreamIds[s];
        Stream& stream = m_streams[s];
        auto* group = control(ids.group, new QGroupBox(text(kVideoSetSection, ids.groupKey), this));
        stream.group = group;
        auto* grid = new QGridLayout(group);
        int row = 0;
        // row is captured by reference, so each call takes the next row of this stream's grid,
        // rows 0 to 5 in the order of the calls below.
        auto add = [&](QWidget* field, int captionId, const char* key) {
            addFieldRow(grid, row++, captionId, text(kVideoSetSection, key), field);
        };
        auto edit = [&](int id) { return control(id, numberEdit(group)); };
        stream.encode = control(ids.encode, new QComboBox(group));
        add(stream.encode, ids.encodeCaption, "MainType");
        stream.resolution = control(ids.resolution, new QComboBox(group));
        add(stream.resolution, ids.resolutionCaption, "MainPix");
        stream.iFrame = edit(ids.iFrame);
        add(stream.iFrame, ids.iFrameCaption, "MainIDis");
        stream.frameRate = edit(ids.frameRate);
        add(stream.frameRate, ids.frameRateCaption, "MainFBR");
        stream.rateCtrl = control(ids.rateCtrl, new QComboBox(group));
        // The item index is the device's "RateCtrl" value, 0 for VBR and 1 for CBR, because
        // fillStream and editEntry use it directly. Index -1 shows nothing until an answer sets
        // one.
        stream.rateCtrl->addItems({QStringLiteral("VBR"), QStringLiteral("CBR")});
        stream.rateCtrl->setCurrentIndex(-1);
        add(stream.rateCtrl, ids.rateCtrlCaption, "MainCType");
        stream.bitrate = edit(ids.bitrate);
        add(stream.bitrate, ids.bitrateCaption, "MainCBR");
        grid->setColumnStretch(1, 1);
        layout->addWidget(group, 0, s);
    }
    // The save button sits under the sub stream's group; the stretch on row 2 keeps the groups at
    // the top.
    layout->addWidget(addSaveButton(text(kVideoSetSection, "Set")), 1, 1, Qt::AlignRight);
    layout->setRowStretch(2, 1);
}

void CVideoSettingDlg::onLoad()
{
    // The lists are the device's: a new request shows none until its answer.
    for (Stream& stream : m_streams) {
        stream.encode->clear();
        stream.resolution->clear();
    }
}

void CVideoSettingDlg::fromJson(const Json::Value& video)
{
    // Reset first, so a stream missing from this answer is disabled even if an earlier answer had
    // it.
    for (Stream& stream : m_streams)
        stream.present = false;
    const Json::Value& entries = MemberArray(video, "VideoEncode");
    for (const Json::Value& entry : entries) {
        if (!HasInt(entry, "EncCh"))
            continue;
        const int channel = MemberInt(entry, "EncCh");
        // Other channels are ignored here and are left untouched by toJson. If two entries share a
        // channel, the later one fills the controls.
        if (channel == 0 || channel == 1) {
            fillStream(m_streams[channel], entry);
            m_streams[channel].present = true;
        }
    }
    for (Stream& stream : m_streams)
        stream.group->setEnabled(stream.present);
}

void CVideoSettingDlg::fillStream(Stream& stream, const Json::Value& entry)
{
    stream.encode->clear();
    const Json::Value& encodings = MemberArray(entry, "OpionEncode");
    const QString current = MemberText(entry, "Encode");
    // When the current "Encode" is not among the options, the first option is shown. With
    // duplicate names, the last match is chosen.
    int chosen = 0;
    for (Json::ArrayIndex i = 0; i < encodings.size(); ++i) {
        // An item that is not a text shows blank and keeps its place, so indexes stay the device's.
        const QString name = encodings[i].isString() ? QString::fromStdString(encodings[i].asString()) : QString();
        stream.encode->addItem(name);
        if (encodings[i].isString() && name == current)
            chosen = static_cast<int>(i);
    }
    stream.encode->setCurrentIndex(stream.encode->count() > 0 ? chosen : -1);

    stream.resolution->clear();
    const Json::Value& options = MemberArray(entry, "VideoResolutionOpt");
    const std::optional<int> width = dimension(entry, "Width");
    const std::optional<int> height = dimension(entry, "Height");
    // Only a match of both numbers selects an option. If either of the entry's own numbers is
    // unreadable, no option matches.
    int match = -1;
    for (Json::ArrayIndex i = 0; i < options.size(); ++i) {
        stream.resolution->addItem(resolutionText(options[i]));
        if (width && height && dimension(options[i], "Width") == width && dimension(options[i], "Height") == height)
            match = static_cast<int>(i);
    }
    if (match < 0) {
        // The stream's own resolution, listed or not: choosing it keeps it.
        stream.resolution->addItem(resolutionText(entry));
        // The added item's index equals the option count, so editEntry finds it outside the
        // options and writes no Width or Height. Example: options 1920 x 1080 and 1280 x 720 with
        // a current 640 x 480 give a third item at index 2.
        match = stream.resolution->count() - 1;
    }
    stream.resolution->setCurrentIndex(match);

    // A missing or unknown mode shows nothing selected, and editEntry then leaves "RateCtrl" as it
    // is.
    const int rate = MemberInt(entry, "RateCtrl", -1);
    stream.rateCtrl->setCurrentIndex(rate == 0 || rate == 1 ? rate : -1);
    stream.frameRate->setText(QString::number(MemberInt(entry, "FrameRate")));
    stream.iFrame->setText(QString::number(MemberInt(entry, "IFrame")));
    stream.bitrate->setText(QString::number(MemberInt(entry, "Bitrate")));
}

QString CVideoSettingDlg::validate() const
{
    // Only streams present in the last answer are checked, and only the fields the user changed,
    // so a device value outside the range still passes. The first failure is returned; for
    // example, a typed frame rate of 45 yields the "RangeTip" text filled with the stream and
    // field captions, 1 and 30.
    for (int s = 0; s < 2; ++s) {
        const Stream& stream = m_streams[s];
        if (!stream.present)
            continue;
        const NumberField fields[] = {
            {stream.iFrame, "MainIDis", 1, 100},
            {stream.frameRate, "MainFBR", 1, 30},
            {stream.bitrate, "MainCBR", 1, 102400},
        };
        for (const NumberField& f : fields) {
            if (untouched(f.edit))
                continue;
            bool ok = false;
            const int value = f.edit->text().trimmed().toInt(&ok);
            const QString field = text(kVideoSetSection, kStreamIds[s].groupKey) + QStringLiteral(", ") + text(kVideoSetSection, f.captionKey);
            if (!ok)
                return text(kVideoSetSection, "NumberTip").arg(field);
            if (value < f.low || value > f.high)
                return text(kVideoSetSection, "RangeTip").arg(field).arg(f.low).arg(f.high);
        }
    }
    return {};
}

void CVideoSettingDlg::editEntry(const Stream& stream, Json::Value& entry) const
{
    // Indexes map back into the entry's own "OpionEncode", which is the list fillStream showed
    // while this entry is the kept copy of the answer. A non-text item at the chosen index leaves
    // "Encode" unchanged.
    const int encode = stream.encode->currentIndex();
    const Json::Value& encodings = MemberArray(entry, "OpionEncode");
    if (encode >= 0 && static_cast<Json::ArrayIndex>(encode) < encodings.size() && encodings[encode].isString())
        entry["Encode"] = encodings[encode];

    const int resolution = stream.resolution->currentIndex();
    const Json::Value& options = MemberArray(entry, "VideoResolutionOpt");
    if (resolution >= 0 && static_cast<Json::ArrayIndex>(resolution) < options.size()) {
        const std::optional<int> width = dimension(options[resolution], "Width");
        const std::optional<int> height = dimension(options[resolution], "Height");
        // Both or neither: a width of one resolution never goes with the height of another.
        if (width && height) {
            entry["Width"] = *width;
            entry["Height"] = *height;
        }
    }

    // Changed fields have passed validate, and unchanged ones still hold the number the device
    // sent, so toInt reads them back.
    entry["FrameRate"] = stream.frameRate->text().trimmed().toInt();
    entry["IFrame"] = stream.iFrame->text().trimmed().toInt();
    entry["Bitrate"] = stream.bitrate->text().trimmed().toInt();
    if (stream.rateCtrl->currentIndex() >= 0)
        entry["RateCtrl"] = stream.rateCtrl->currentIndex();
}

void CVideoSettingDlg::toJson(Json::Value& video) const
{
    // Only entries already in the document are edited and none is added, so a document without a
    // "VideoEncode" array goes out as it is.
    if (!video.isMember("VideoEncode") || !video["VideoEncode"].isArray())
        return;
    for (Json::Value& entry : video["VideoEncode"]) {
        if (!HasInt(entry, "EncCh"))
            continue;
        const int channel = MemberInt(entry, "EncCh");
        if (channel == 0 || channel == 1)
            editEntry(m_streams[channel], entry);
    }
}
