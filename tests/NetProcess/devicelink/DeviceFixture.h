// A device session of the SDK side against an in-process simulated camera, over one transport.
#pragma once

#include "DeviceCommands.h"
#include "DeploymentSettings.h"
#include "AVAPIs.h"
#include "CamSim.h"
#include "DeviceDirectory.h"
#include "DeviceUid.h"
#include "IOTCAPIs.h"
#include "NetProImple.h"
#include "PPCS_API.h"
#include "ReplyCollector.h"
#include "ReplyPoller.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <unistd.h>

using lumora::test::Reply;
using lumora::test::uidFor;

class DeviceFixture {
public:
    DeviceFixture(const std::string& transport, const std::string& password = "secret", camsim::CamSimOptions extra = {})
    {
        m_directory = std::filesystem::temp_directory_path() / ("lumora-devdir-" + std::to_string(::getpid()) + "-" +
                                                               std::to_string(reinterpret_cast<uintptr_t>(this)));
        std::filesystem::remove(m_directory);
        deployment::setP2PDirectory(m_directory.string());
        char init[] = "TEST";
        PPCS_Initialize(init);
        IOTC_Initialize2(0);
        avInitialize(40);

        camsim::CamSimOptions options = extra;
        options.uid = uidFor(transport, "CAM");
        options.password = password;
        options.transport = transport;
        m_camera = std::make_unique<camsim::CamSim>(options);
        std::string error;
        EXPECT_TRUE(m_camera->start(error)) << error;
        uid = options.uid;

        session = std::make_unique<NetProImple>(uid, nullptr, m_replies.callback());
        m_poller.start([this] { return session->ReadIOData(0); });
    }

    ~DeviceFixture()
    {
        m_poller.requestStop();
        session->CloseLink();
        m_poller.stop();
        m_camera->stop();
        std::filesystem::remove(m_directory);
    }

    camsim::CamSim& camera() { return *m_camera; }

    // Waits for the next reply with that code; false on time-out.
    bool waitReply(int code, Reply& out, int timeoutMs = 5000)
    {
        return m_replies.take(code, out, timeoutMs);
    }

    // Waits until the camera can be found: its listener publishes itself from the camera's
    // thread, and a login before that finds no device (-12).
    bool waitPublished() const { return lumora::test::waitPublished(m_directory, uid); }

    // Logs in and returns the 4003 result (0 accepted, -100 refused, -1 no connection); -12 when
    // the connect failed, -998 when the camera never published itself, -999 when no reply came.
    int login(const std::string& password)
    {
        if (!waitPublished())
            return -998;
        const int sent = session->SendLoginMsg(0, uid, password);
        if (sent < 0)
            return sent;
        Reply reply;
        if (!waitReply(devicecommands::replyOf(DeviceCommand::Login), reply, 8000))
            return -999;
        return reply.result;
    }

    std::string uid;
    std::unique_ptr<NetProImple> session;

private:
    std::filesystem::path m_directory;
    std::unique_ptr<camsim::CamSim> m_camera;
    lumora::test::ReplyCollector m_replies;
    lumora::test::ReplyPoller m_poller;
};
