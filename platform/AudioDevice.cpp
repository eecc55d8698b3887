/*
 * Opens mono 16-bit playback and capture devices according to process-wide settings. Automatic or
 * Named settings get a PortAudio stream, and if that fails to open, a device that only keeps real
 * time is used instead, optionally appending played samples to a file or replaying a file as
 * capture. The settings and device name share one mutex, and the log is an atomic function
 * pointer. Each device guards its state with a DeviceWait, whose interrupt lets another thread end
 * a blocked waitForRoom or read. Output from ALSA and from standard error is sent to the log while
 * the library starts and while streams open.
 */
#include "AudioDevice.h"

#include "EchoCanceller.h"

#include <alsa/asoundlib.h>
#include <portaudio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

// Guards both g_settings and g_deviceName.
std::mutex g_settingsMutex;
AudioDeviceSettings g_settings;
std::string g_deviceName;
// Atomic so any thread, including an audio callback, can log while another swaps the function;
// null drops every line.
std::atomic<AudioLog> g_log{nullptr};

void logLine(const std::string& line)
{
    // Loaded once so the null check and the call use the same pointer.
    if (AudioLog log = g_log.load())
        log(line);
}

// ---- keeping the sound systems quiet ------------------------------------------------------------

void alsaError(const char*, int, const char* function, int err, const char* format, ...)
{
    // Longer messages are cut to fit this buffer by vsnprintf.
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // function may be null; a nonzero err appends ALSA's text for that code.
    std::string line = std::string("ALSA ") + (function ? function : "") + ": " + text;
    if (err != 0)
        line += std::string(" (") + snd_strerror(err) + ")";
    logLine(line);
}

// Holds standard error in a scratch file while the sound systems are probed or a device opened
// (the JACK client library, among others, prints there), then logs what was written. Whatever
// another thread writes meanwhile is logged too. One at a time in the process.
class StderrToLog {
public:
    // The static mutex is taken first, so a second instance on another thread blocks until the
    // first is destroyed.
    StderrToLog() : m_lock(s_mutex)
    {
        // Flushed so text already buffered reaches the real standard error, not the scratch file.
        std::fflush(stderr);
        m_file = std::tmpfile();
        // With no scratch file nothing is redirected, and the destructor logs nothing.
        if (m_file == nullptr)
            return;
        m_saved = ::dup(STDERR_FILENO);
        // If either dup fails, m_saved ends at -1, so the destructor does not restore anything;
        // the file is still read and is empty.
        if (m_saved < 0 || ::dup2(::fileno(m_file), STDERR_FILENO) < 0) {
            if (m_saved >= 0)
                ::close(m_saved);
            m_saved = -1;
        }
    }
    ~StderrToLog()
    {
        // Flushed so text still buffered lands in the scratch file before standard error is
        // restored.
        std::fflush(stderr);
        if (m_saved >= 0) {
            ::dup2(m_saved, STDERR_FILENO);
            ::close(m_saved);
        }
        if (m_file == nullptr)
            return;
        std::rewind(m_file);
        char line[512];
        // A line longer than the buffer arrives in pieces, and each piece is logged separately.
        while (std::fgets(line, sizeof line, m_file) != nullptr) {
            std::string text(line);
            // Trailing newline and carriage-return characters are stripped; blank lines are not
            // logged.
            while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
                text.pop_back();
            if (!text.empty())
                logLine("sound system: " + text);
        }
        std::fclose(m_file);
    }
    StderrToLog(const StderrToLog&) = delete;
    StderrToLog& operator=(const StderrToLog&) = delete;

private:
    static inline std::mutex s_mutex;
    // Declared before the other members, so the lock is taken before they are set up and released
    // only after the destructor body has run.
    std::lock_guard<std::mutex> m_lock;
    FILE* m_file = nullptr;
    int m_saved = -1;
};

// The lock over a device's state, and the waits of its reader or writer, which interrupt ends.
class DeviceWait {
public:
    // Guards the owning device's queue or clock as well as the interruption flag.
    std::mutex mutex;

    // Forgets an earlier interruption; called under the lock as a wait begins.
    void begin() { m_interrupted = false; }

    // Waits under lock for micros, never past deadline; false when interrupted or when the
    // deadline has come.
    bool waitMicros(std::unique_lock<std::mutex>& lock, long micros, Clock::time_point deadline)
    {
        // Wakes at whichever comes first: micros from now, or the deadline.
        const auto until = std::min(Clock::now() + std::chrono::microseconds(micros), deadline);
        // The predicate ignores spurious wakeups and ends the sleep early on interrupt.
        m_cv.wait_until(lock, until, [&] { return m_interrupted; });
        // True when the sleep simply ran out before the deadline, so the caller recomputes and may
        // wait again.
        return !m_interrupted && Clock::now() < deadline;
    }

    // Waits under lock until ready() holds, for timeoutMs at most; false when interrupted or timed out.
    template <class Ready>
    bool waitFor(std::unique_lock<std::mutex>& lock, int timeoutMs, Ready ready)
    {
        // wait_for returns the predicate's last value; the extra test turns an interrupt that
        // arrives along with readiness into false.
        return m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_interrupted || ready(); }) &&
               !m_interrupted;
    }

    // The state changed; called under the lock.
    void notify() { m_cv.notify_all(); }

    // Takes the lock itself, so it must not be called with the mutex already held. Setting the
    // flag under the lock means a waiter cannot miss the notification between its check and its
    // sleep.
    void interrupt()
    {
        std::lock_guard lock(mutex);
        m_interrupted = true;
        m_cv.notify_all();
    }

private:
    std::condition_variable m_cv;
    // Cleared by begin(), so an interrupt issued before a wait starts does not end that wait.
    bool m_interrupted = false;
};

// ---- devices that keep real time without a sound card -------------------------------------------

// Playback that consumes samples at the stream's rate from the moment they are queued.
class PacedOutput : public AudioOutput {
public:
    // Mono 16-bit means two bytes per sample; for example, 8000 Hz gives 16000 bytes per second.
    // If the file cannot be opened, m_file stays null and the device reports "null".
    PacedOutput(int sampleRate, std::size_t latencyBytes, const std::string& file)
        : m_bytesPerSecond(static_cast<double>(sampleRate) * 2), m_latency(latencyBytes), m_start(Clock::now())
    {
        if (!file.empty())
            m_file = std::fopen(file.c_str(), "ab");
    }
    ~PacedOutput() override
    {
        if (m_file)
            std::fclose(m_file);
    }

    // Time is measured in bytes on the device clock. Queued bytes are m_playEnd minus now, clamped
    // at zero. For example, with a latency of 3200, 3000 queued and 320 asked for at 16000 bytes
    // per second, 120 bytes are in excess, so the wait is 7500 µs plus 1, then the check repeats.
    bool waitForRoom(std::size_t bytes, int timeoutMs) override
    {
        std::unique_lock lock(m_wait.mutex);
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        m_wait.begin();
        for (;;) {
            const double now = nowBytes();
            const double queued = std::max(0.0, m_playEnd - now);
            if (queued + static_cast<double>(bytes) <= static_cast<double>(m_latency))
                return true;
            const double waitBytes = queued + static_cast<double>(bytes) - static_cast<double>(m_latency);
            // The added microsecond keeps a small excess from rounding down to a zero-length wait.
            if (!m_wait.waitMicros(lock, static_cast<long>(waitBytes * 1e6 / m_bytesPerSecond) + 1, deadline))
                return false;
        }
    }

    bool write(const int16_t* samples, std::size_t count) override
    {
        std::lock_guard lock(m_wait.mutex);
        // If playback has already drained, the new samples start at the current time, so idle gaps
        // do not count as queued audio.
        m_playEnd = std::max(m_playEnd, nowBytes()) + static_cast<double>(count * 2);
        if (m_file) {
            if (std::fwrite(samples, 2, count, m_file) != count)
                return false;
            // Flushed after every write so the file is complete up to the last block at any
            // moment.
            std::fflush(m_file);
        }
        return true;
    }

    void interrupt() override { m_wait.interrupt(); }

    const char* kind() const override { return m_file ? "file" : "null"; }

private:
    // Elapsed seconds since construction, times bytes per second.
    double nowBytes() const
    {
        return std::chrono::duration<double>(Clock::now() - m_start).count() * m_bytesPerSecond;
    }

    DeviceWait m_wait;
    const double m_bytesPerSecond;
    const std::size_t m_latency;
    const Clock::time_point m_start;
    double m_playEnd = 0; // device clock, in bytes, at which the queued samples end
    FILE* m_file = nullptr;
};

// Capture that produces samples at the stream's rate: a file's samples, then silence.
class PacedInput : public AudioInput {
public:
    // The whole file is read into memory here. m_fromFile is set whenever a name was given, even
    // if the file could not be opened; in that case only silence is produced.
    PacedInput(int sampleRate, const std::string& file) : m_rate(sampleRate), m_start(Clock::now())
    {
        if (file.empty())
            return;
        if (FILE* f = std::fopen(file.c_str(), "rb")) {
            int16_t buffer[4096];
            std::size_t n;
            // Reads two-byte samples in chunks of 4096; a trailing odd byte is left out.
            while ((n = std::fread(buffer, 2, 4096, f)) > 0)
                m_samples.insert(m_samples.end(), buffer, buffer + n);
            std::fclose(f);
        }
        m_fromFile = true;
    }

    // Samples produced so far equal elapsed time times the rate, minus those already delivered.
    // For example, at 8000 Hz after 40 ms with 160 delivered, 160 are ready; with 25 ms elapsed,
    // 40 are ready and a minSamples of 160 waits 120 × 1000000 / 8000 = 15000 µs plus 1.
    std::size_t read(int16_t* out, std::size_t minSamples, std::size_t maxSamples, int timeoutMs) override
    {
        std::unique_lock lock(m_wait.mutex);
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        m_wait.begin();
        for (;;) {
            const std::size_t ready = availableLocked();
            // A minSamples of zero still waits for at least one sample.
            if (ready >= minSamples && ready > 0) {
                const std::size_t n = std::min(ready, maxSamples);
                for (std::size_t i = 0; i < n; ++i)
                    out[i] = m_delivered + i < m_samples.size() ? m_samples[m_delivered + i] : 0;
                m_delivered += n;
                return n;
            }
            const std::size_t missing = minSamples - ready;
            if (!m_wait.waitMicros(lock, static_cast<long>(missing * 1000000 / static_cast<std::size_t>(m_rate)) + 1,
                                   deadline))
                return 0;
        }
    }

    std::size_t available() override
    {
        std::lock_guard lock(m_wait.mutex);
        return availableLocked();
    }

    void interrupt() override { m_wait.interrupt(); }

    const char* kind() const override { return m_fromFile ? "file" : "null"; }

private:
    std::size_t availableLocked() const
    {
        const double seconds = std::chrono::duration<double>(Clock::now() - m_start).count();
        // Truncated, so a sample counts only once its whole period has passed.
        const auto produced = static_cast<std::size_t>(seconds * m_rate);
        return produced > m_delivered ? produced - m_delivered : 0;
    }

    DeviceWait m_wait;
    const int m_rate;
    const Clock::time_point m_start;
    std::vector<int16_t> m_samples;
    std::size_t m_delivered = 0;
    bool m_fromFile = false;
};

// ---- PortAudio ----------------------------------------------------------------------------------

// One Pa_Initialize for the process while any stream is open.
class PortAudioLibrary {
public:
    // Reference-counted: only the first user runs Pa_Initialize. If that fails, s_users stays zero
    // and the next acquire tries again.
    static bool acquire()
    {
        std::lock_guard lock(s_mutex);
        if (s_users == 0) {
            // The probe asks every host API for its devices: ALSA's complaints go to the log, and
            // JACK is only asked, never started (an application's own setting stays).
            snd_lib_error_set_handler(&alsaError);
            ::setenv("JACK_NO_START_SERVER", "1", 0);
            // Standard error is captured while the host APIs are probed.
            StderrToLog quiet;
            if (Pa_Initialize() != paNoError)
                return false;
        }
        ++s_users;
        return true;
    }

    // The device of that name (the default one for an empty name) with channels in the
    // direction asked for; paNoDevice when there is none. Called with the library acquired.
    static PaDeviceIndex find(const std::string& name, bool output)
    {
        // The default device may itself be paNoDevice.
        if (name.empty())
            return output ? Pa_GetDefaultOutputDevice() : Pa_GetDefaultInputDevice();
        const PaDeviceIndex count = Pa_GetDeviceCount();
        for (PaDeviceIndex i = 0; i < count; ++i) {
            const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
            // The first device whose exact name matches and that has channels in the asked
            // direction is chosen.
            if (info != nullptr && info->name != nullptr && name == info->name &&
                (output ? info->maxOutputChannels : info->maxInputChannels) > 0)
                return i;
        }
        logLine("no sound device named \"" + name + "\": the null device plays instead");
        return paNoDevice;
    }

    // Opens a mono 16-bit stream on `device`; null on failure. Quiet as the probe.
    static PaStream* open(PaDeviceIndex device, bool output, int sampleRate, PaStreamCallback* callback, void* user)
    {
        const PaDeviceInfo* info = Pa_GetDeviceInfo(device);
        if (info == nullptr)
            return nullptr;
        // Zero-initialised, so no host-specific stream info is passed.
        PaStreamParameters parameters{};
        parameters.device = device;
        parameters.channelCount = 1;
        parameters.sampleFormat = paInt16;
        parameters.suggestedLatency = output ? info->defaultLowOutputLatency : info->defaultLowInputLatency;
        PaStream* stream = nullptr;
        StderrToLog quiet;
        // 160 frames per callback buffer. The parameters go in the input or the output slot
        // according to direction, and the other slot is null.
        if (Pa_OpenStream(&stream, output ? nullptr : &parameters, output ? &parameters : nullptr, sampleRate, 160,
                          paNoFlag, callback, user) != paNoError)
            return nullptr;
        return stream;
    }
    static void release()
    {
        std::lock_guard lock(s_mutex);
        // The s_users check means an extra release does nothing; the last release terminates the
        // library.
        if (s_users > 0 && --s_users == 0)
            Pa_Terminate();
    }

private:
    static inline std::mutex s_mutex;
    static inline int s_users = 0;
};

// A PortAudio stream in one direction, with the library held while it is open; stopped and
// closed when destroyed, so its owner declares it after everything the callback touches.
class PortAudioStream {
public:
    PortAudioStream() = default;
    // The stream is stopped before it is closed, so no callback runs afterwards. The library is
    // released only if acquire succeeded.
    ~PortAudioStream()
    {
        if (m_stream) {
            Pa_StopStream(m_stream);
            Pa_CloseStream(m_stream);
        }
        if (m_library)
            PortAudioLibrary::release();
    }
    PortAudioStream(const PortAudioStream&) = delete;
    PortAudioStream& operator=(const PortAudioStream&) = delete;

    // Opens the device of that name (the default one for an empty name), not yet started.
    bool open(const std::string& name, bool output, int sampleRate, PaStreamCallback* callback, void* user)
    {
        // Recorded even when find or open fails later, so the destructor still releases the
        // library.
        m_library = PortAudioLibrary::acquire();
        if (!m_library)
            return false;
        const PaDeviceIndex device = PortAudioLibrary::find(name, output);
        if (device == paNoDevice)
            return false;
        m_stream = PortAudioLibrary::open(device, output, sampleRate, callback, user);
        return m_stream != nullptr;
    }

    bool start() { return Pa_StartStream(m_stream) == paNoError; }

private:
    bool m_library = false;
    PaStream* m_stream = nullptr;
};

class PortAudioOutput : public AudioOutput {
public:
    // Latency in bytes becomes a count of samples, at two bytes each.
    PortAudioOutput(std::size_t latencyBytes) : m_latencySamples(latencyBytes / 2) {}

    bool open(int sampleRate, const std::string& name)
    {
        return m_stream.open(name, true, sampleRate, &PortAudioOutput::callback, this) && m_stream.start();
    }

    // There is room when queued samples plus the new ones fit in the latency. The callback
    // notifies after each drain, so the predicate is rechecked then.
    bool waitForRoom(std::size_t bytes, int timeoutMs) override
    {
        std::unique_lock lock(m_wait.mutex);
        m_wait.begin();
        return m_wait.waitFor(lock, timeoutMs, [&] { return m_queue.size() + bytes / 2 <= m_latencySamples; });
    }

    bool write(const int16_t* samples, std::size_t count) override
    {
        std::lock_guard lock(m_wait.mutex);
        // Does not check for room; the queue grows past the latency if the caller skips
        // waitForRoom.
        m_queue.insert(m_queue.end(), samples, samples + count);
        return true;
    }

    void interrupt() override { m_wait.interrupt(); }

    const char* kind() const override { return "portaudio"; }

private:
    // Runs on PortAudio's thread. It takes up to frames samples from the queue, fills the rest
    // with zeros when the queue runs short, and wakes any writer waiting for room.
    static int callback(const void*, void* output, unsigned long frames, const PaStreamCallbackTimeInfo*,
                        PaStreamCallbackFlags, void* user)
    {
        auto* self = static_cast<PortAudioOutput*>(user);
        auto* out = static_cast<int16_t*>(output);
        {
            std::lock_guard lock(self->m_wait.mutex);
            const std::size_t n = std::min<std::size_t>(frames, self->m_queue.size());
            std::copy_n(self->m_queue.begin(), n, out);
            self->m_queue.erase(self->m_queue.begin(), self->m_queue.begin() + static_cast<long>(n));
            std::fill(out + n, out + frames, int16_t{0});
            self->m_wait.notify();
        }
        // Called outside the lock, with exactly what is played, padding silence included.
        EchoCanceller::tapPlayback(out, frames);
        return paContinue;
    }

    DeviceWait m_wait;
    std::deque<int16_t> m_queue;
    const std::size_t m_latencySamples;
    // Last member, so it is destroyed first and the callback stops before the queue and the wait
    // go away.
    PortAudioStream m_stream;
};

class PortAudioInput : public AudioInput {
public:
    // For example, at 16000 Hz the canceller gets 320-sample frames and a 4000-sample tail.
    explicit PortAudioInput(int sampleRate, bool echoCancel) : m_rate(sampleRate)
    {
        if (echoCancel) {
            // 20 ms frames, echoes followed for 256 ms.
            m_canceller = std::make_shared<EchoCanceller>(sampleRate, sampleRate / 50, sampleRate / 4);
        }
    }
    // Clears the process-wide tap only when this input set one.
    ~PortAudioInput() override
    {
        if (m_canceller)
            EchoCanceller::setPlaybackTap(nullptr);
    }

    // The tap is set after the stream opens and before it starts, so a failed open leaves the tap
    // unchanged.
    bool open(const std::string& name)
    {
        if (!m_stream.open(name, false, m_rate, &PortAudioInput::callback, this))
            return false;
        if (m_canceller)
            EchoCanceller::setPlaybackTap(m_canceller);
        return m_stream.start();
    }

    std::size_t read(int16_t* out, std::size_t minSamples, std::size_t maxSamples, int timeoutMs) override
    {
        std::unique_lock lock(m_wait.mutex);
        m_wait.begin();
        // Needs at least minSamples, and at least one sample even when minSamples is zero.
        if (!m_wait.waitFor(lock, timeoutMs, [&] { return m_queue.size() >= minSamples && !m_queue.empty(); }))
            return 0;
        const std::size_t n = std::min(maxSamples, m_queue.size());
        std::copy_n(m_queue.begin(), n, out);
        m_queue.erase(m_queue.begin(), m_queue.begin() + static_cast<long>(n));
        return n;
    }

    std::size_t available() override
    {
        std::lock_guard lock(m_wait.mutex);
        return m_queue.size();
    }

    void interrupt() override { m_wait.interrupt(); }

    const char* kind() const override { return "portaudio"; }

private:
    // Copies the raw input first; with a canceller, the cleaned buffer is overwritten from the raw
    // input. This work happens before the lock is taken.
    static int callback(const void* input, void*, unsigned long frames, const PaStreamCallbackTimeInfo*,
                        PaStreamCallbackFlags, void* user)
    {
        auto* self = static_cast<PortAudioInput*>(user);
        const auto* in = static_cast<const int16_t*>(input);
        std::vector<int16_t> cleaned(in, in + frames);
        if (self->m_canceller)
            self->m_canceller->capture(in, cleaned.data(), frames);
        std::lock_guard lock(self->m_wait.mutex);
        self->m_queue.insert(self->m_queue.end(), cleaned.begin(), cleaned.end());
        // Keep at most two seconds when nobody reads.
        const std::size_t limit = static_cast<std::size_t>(self->m_rate) * 2;
        if (self->m_queue.size() > limit)
            self->m_queue.erase(self->m_queue.begin(), self->m_queue.begin() + static_cast<long>(self->m_queue.size() - limit));
        self->m_wait.notify();
        return paContinue;
    }

    const int m_rate;
    std::shared_ptr<EchoCanceller> m_canceller;
    DeviceWait m_wait;
    std::deque<int16_t> m_queue;
    PortAudioStream m_stream; // last: stopped before anything its callback touches goes
};

} // namespace

void setAudioDevices(const AudioDeviceSettings& settings)
{
    std::lock_guard lock(g_settingsMutex);
    g_settings = settings;
}

AudioDeviceSettings audioDevices()
{
    std::lock_guard lock(g_settingsMutex);
    return g_settings;
}

void setAudioDeviceName(const std::string& name)
{
    std::lock_guard lock(g_settingsMutex);
    g_deviceName = name;
}

std::string audioDeviceName()
{
    std::lock_guard lock(g_settingsMutex);
    return g_deviceName;
}

// "null" selects Null. Empty text or "default" leaves the settings default-constructed. Any other
// text selects Named and stores the text as the device name.
void setAudioDevicesFromText(const std::string& text)
{
    AudioDeviceSettings settings;
    if (text == "null") {
        settings.kind = AudioDeviceSettings::Kind::Null;
    } else if (!text.empty() && text != "default") {
        settings.kind = AudioDeviceSettings::Kind::Named;
        setAudioDeviceName(text);
    }
    setAudioDevices(settings);
}

// Leaves the settings unchanged and returns false when the variable is unset.
bool applyAudioDeviceEnvironment()
{
    const char* text = std::getenv("LUMORA_AUDIO_DEVICE");
    if (text == nullptr)
        return false;
    setAudioDevicesFromText(text);
    return true;
}

void setAudioLog(AudioLog log)
{
    g_log.store(log);
}

// Automatic and Named settings try PortAudio first. Every other case, including a failed open,
// gets a paced device, which writes to playbackFile only for the File kind.
std::unique_ptr<AudioOutput> openAudioOutput(int sampleRate, std::size_t latencyBytes)
{
    const auto settings = audioDevices();
    if (settings.kind == AudioDeviceSettings::Kind::Automatic || settings.kind == AudioDeviceSettings::Kind::Named) {
        auto device = std::make_unique<PortAudioOutput>(latencyBytes);
        if (device->open(sampleRate, (settings.kind == AudioDeviceSettings::Kind::Named ? audioDeviceName() : std::string())))
            return device;
    }
    return std::make_unique<PacedOutput>(sampleRate, latencyBytes,
                                         settings.kind == AudioDeviceSettings::Kind::File ? settings.playbackFile : "");
}

// Same choice for capture; the paced device reads captureFile only for the File kind.
std::unique_ptr<AudioInput> openAudioInput(int sampleRate, bool echoCancel)
{
    const auto settings = audioDevices();
    if (settings.kind == AudioDeviceSettings::Kind::Automatic || settings.kind == AudioDeviceSettings::Kind::Named) {
        auto device = std::make_unique<PortAudioInput>(sampleRate, echoCancel);
        if (device->open((settings.kind == AudioDeviceSettings::Kind::Named ? audioDeviceName() : std::string())))
            return device;
    }
    return std::make_unique<PacedInput>(sampleRate,
                                        settings.kind == AudioDeviceSettings::Kind::File ? settings.captureFile : "");
}

} // namespace platform
