/*
 * Serves the live grid tests with a shared H.264 file, shared simulated cameras and a shown main
 * frame holding them. GridVideo runs ffmpeg once for each user and size and then reuses the file,
 * and SharedCameras::get launches every camera on that file and keeps them only if all of them
 * register. GridFrame stores the device rows first, then builds and shows CMainFrame, which reads
 * them, then waits for the device tree to show each device logged in. Its destructor shuts the
 * frame down and waits for libLumora to drop every login before the next test.
 */
#include "LiveGridSupport.h"

#include "ClientPaths.h"
#include "DevTreeView.h"
#include "DeviceDatabases.h"
#include "liveview/SurfaceWidget.h"
#include "ViewTree.h"
#include "libLumora.h"
#include "liveview/CVideoWnd.h"
#include "liveview/VideoFrame.h"

#include <QTest>
#include <QTreeWidgetItem>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace gridtest {

std::string GridVideo(int width, int height)
{
    // The name holds the user id and the size, so users do not share a file and each size is
    // encoded once; user 1000 at 320x240 gives lumora-grid-1000-320x240.h264.
    const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                       ("lumora-grid-" + std::to_string(::getuid()) + "-" + std::to_string(width) + "x" +
                                        std::to_string(height) + ".h264");
    if (std::filesystem::exists(path))
        return path.string();
    // ffmpeg writes to a name ending in this process's id, and the rename puts the finished file
    // under the shared name, so the exists check above never returns a half-written file.
    const std::string part = path.string() + "." + std::to_string(::getpid());
    // 50 pictures at 25 a second with no B-frames and a key frame every 10 pictures.
    const std::string command = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=" + std::to_string(width) + "x" +
                                std::to_string(height) +
                                ":rate=25 -frames:v 50 -preset ultrafast -pix_fmt yuv420p -c:v libx264 -bf 0 -g 10 -f h264 " + part;
    // Empty when ffmpeg fails or is missing; callers treat an empty path as no video.
    if (std::system(command.c_str()) != 0)
        return {};
    std::filesystem::rename(part, path);
    return path.string();
}

SharedCameras* SharedCameras::get()
{
    static std::unique_ptr<SharedCameras> cameras;
    // Set before the first attempt, so a failed start is not retried and every later call returns
    // null.
    static bool tried = false;
    if (!tried) {
        tried = true;
        auto made = std::make_unique<SharedCameras>();
        const std::string video = GridVideo(kWidth, kHeight);
        bool ok = !video.empty();
        // Launching stops at the first failure; cameras already made stay in made and are
        // destroyed with it.
        for (int i = 0; ok && i < kCount; ++i) {
            auto camera = std::make_unique<frametest::Camera>(frametest::uniqueUid("GRID"), "pw1");
            camera->setMedia(video, kWidth, kHeight);
            ok = camera->launch();
            made->m_cameras.push_back(std::move(camera));
        }
        // Registration is awaited only while ok still holds.
        for (const auto& camera : made->m_cameras)
            ok = ok && camera->waitRegistered();
        // On any failure cameras stays null and made goes out of scope here.
        if (ok)
            cameras = std::move(made);
    }
    return cameras.get();
}

bool Plays(const std::string& uid)
{
    return (GetPlayStateMask(uid) & 0x01) != 0;
}

bool Plays(const QString& uid)
{
    return Plays(uid.toStdString());
}

GridFrame::GridFrame(const std::vector<std::string>& uids, const QString& language, bool shippedTexts)
    : m_data(language, shippedTexts), m_uids(uids)
{
    // The status pictures the panes draw over their video, as the program finds them beside it.
    SetResourceFolder(QStringLiteral(LUMORA_BINARY_DIR "/client"));
    // One row per uid with the password the cameras start with; the second uid gets alias cam2 and
    // address 02:4c:00:00:01:2.
    std::vector<DevInfoRow> rows;
    int n = 0;
    for (const std::string& uid : uids)
        rows.push_back({QString::fromStdString(uid), "pw1", QStringLiteral("cam%1").arg(++n), QStringLiteral("02:4c:00:00:01:%1").arg(n)});
    // Any early return leaves m_ready false; with no frame, the destructor does nothing.
    if (DevInfoTable::store(m_data.path(), rows) != DevInfoTable::StoreResult::Stored)
        return;
    m_frame = std::make_unique<CMainFrame>();
    // This size whatever the screen, not maximised on a small one: the cells' strips show whole.
    m_frame->setWindowState(Qt::WindowNoState);
    m_frame->resize(1200, 800);
    m_frame->show();
    if (!QTest::qWaitForWindowExposed(m_frame.get()))
        return;
    m_view = dynamic_cast<CRealTimePlayView*>(m_frame->view(CMainFrame::LiveView));
    if (!m_view)
        return;
    m_frame->devTreePane()->tree()->expandAll();
    // Ready when the tree has the login results: every device shows online.
    CViewTree* tree = m_frame->devTreePane()->tree();
    // Up to 60 s; any node missing or not showing loggedIn 1 keeps waiting.
    m_ready = frametest::qtWaitUntil(
        [&] {
            for (const std::string& uid : uids) {
                QTreeWidgetItem* node = tree->findDevice(QString::fromStdString(uid));
                if (!node || CViewTree::loggedIn(node) != 1)
                    return false;
            }
            return true;
        },
        60000);
}

GridFrame::~GridFrame()
{
    if (!m_frame)
        return;
    m_frame->ShutDown();
    // A device that played closes its link once the camera has answered the stop; the next test
    // logs in afresh only after that.
    (void)frametest::qtWaitUntil(
        [&] {
            // LoginState 0 is awaited for every uid; after 20 s the destructor returns anyway.
            for (const std::string& uid : m_uids)
                if (LoginState(uid) != 0)
                    return false;
            return true;
        },
        20000);
}

QPoint GridFrame::centre(int position) const
{
    // at() throws for a position beyond the visible panes; a pane from 0 to 600 across gives x
    // 300.
    const PaneRect& r = m_view->paneRects().at(static_cast<size_t>(position));
    return QPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2);
}

bool GridFrame::doubleClickDevice(const std::string& uid)
{
    CViewTree* tree = m_frame->devTreePane()->tree();
    QTreeWidgetItem* item = tree->findDevice(QString::fromStdString(uid));
    if (!item)
        return false;
    tree->scrollToItem(item);
    const QPoint at = tree->visualItemRect(item).center();
    // A single click first makes the node current, and then the double-click follows.
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, at);
    return true;
}

void GridFrame::dropDevice(const std::string& uid, QPoint point)
{
    // StartLoginThread is called directly with the point, in place of a real drag.
    m_frame->devTreePane()->tree()->StartLoginThread(QString::fromStdString(uid), point);
}

bool PicturesArrive(VideoFrame* cell, int more, int timeoutMs)
{
    SurfaceWidget* surface = cell->videoPane()->surface();
    // Counted from the pictures presented now, so pictures shown earlier do not count.
    const uint64_t from = surface->picturesPresented();
    return frametest::qtWaitUntil([&] { return surface->picturesPresented() >= from + static_cast<uint64_t>(more); }, timeoutMs);
}

} // namespace gridtest
