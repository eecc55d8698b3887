/*
 * Captures microphone audio on its own thread and hands whole blocks of 16-bit samples to a stored
 * callback. Enable(true) opens the platform input and starts run, which reads blocks until
 * m_running drops. Enable(false) clears the flag, interrupts the input, joins the thread, delivers
 * what remains and then closes the input. deliver copies the callback under m_mutex, so Open can
 * replace it while a delivery runs.
 */
#include "DSoundCapture.h"

#include "NetLog.h"

#include <vector>

DSoundCapture::~DSoundCapture() { Enable(false); }

bool DSoundCapture::Open(DataCallback callback, long)
{
    std::lock_guard lock(m_mutex);
    m_callback = std::move(callback);
    return true;
}

void DSoundCapture::Enable(bool on)
{
    // Repeated calls with the same state do nothing, so the destructor can call Enable(false)
    // whether or not capture runs.
    if (on == m_running.load())
        return;
    if (on) {
        m_input = platform::openAudioInput(kSampleRate, true);
        m_running = true;
        if (!m_thread.start([this] { run(); }, 0, "DirAudioCapture")) {
            NETLOG("could not start the capture thread");
            m_running = false;
            m_input.reset();
        }
        return;
    }
    m_running = false;
    if (m_input)
        m_input->interrupt();
    m_thread.join();
    deliverPending();
    m_input.reset();
}

void DSoundCapture::deliverPending()
{
    if (!m_input)
        return;
    const std::size_t blockSamples = kBlockBytes / 2;
    // With 1000-sample blocks, 2500 available samples give 2 blocks, and the last 500 are dropped
    // with the input.
    const std::size_t blocks = m_input->available() / blockSamples;
    if (blocks == 0)
        return;
    std::vector<int16_t> samples(blocks * blockSamples);
    const std::size_t n = m_input->read(samples.data(), samples.size(), samples.size(), 0);
    // A short read delivers nothing, so every delivery stays a whole number of blocks.
    if (n == samples.size())
        deliver(samples.data(), n);
}

void DSoundCapture::deliver(int16_t* samples, std::size_t count)
{
    DataCallback callback;
    {
        std::lock_guard lock(m_mutex);
        callback = m_callback;
    }
    if (callback)
        callback(reinterpret_cast<unsigned char*>(samples), static_cast<unsigned int>(count * 2));
}

void DSoundCapture::run()
{
    const std::size_t blockSamples = kBlockBytes / 2;
    std::vector<int16_t> samples(blockSamples * kBlocks);
    while (m_running) {
        // Whole blocks only: everything captured so far, rounded down, at least one block.
        std::size_t want = m_input->available() / blockSamples * blockSamples;
        if (want < blockSamples)
            want = blockSamples;
        if (want > samples.size())
            want = samples.size();
        const std::size_t n = m_input->read(samples.data(), want, want, kWaitMs);
        // A read that returns no samples skips delivery, and the loop rechecks m_running.
        if (n != 0)
            deliver(samples.data(), n);
    }
}
