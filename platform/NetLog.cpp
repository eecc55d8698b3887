/*
 * Sends log lines to one process-wide sink and folds repeated texts into counts. All state (sink,
 * clock, interval, repeat table) sits behind g_mutex. Write and WriteRepeating gather their lines
 * under that lock through writeLines, then pass them to a copy of the sink once it is released.
 * The repeat table is keyed by text and records when each text was last written and how many
 * occurrences went unwritten. collectDueLocked writes the counts that are due whenever anything is
 * logged, and FlushRepeats writes all of them.
 */
#include "NetLog.h"

#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

namespace netlog {

namespace {

// Distinct repeating texts followed at once; the one written longest ago makes room.
constexpr std::size_t kMaxRepeating = 256;

struct Repeat {
    Level level = Level::Warn;
    std::string file;
    int line = 0;
    std::string function;
    // A millisecond tick that wraps at 2^32; unsigned differences stay correct across the wrap:
    // lastWritten 4294967000 and now 704 give 1000.
    uint32_t lastWritten = 0;
    uint64_t unwritten = 0; // occurrences counted since lastWritten
};

std::mutex g_mutex;
Sink g_sink;
std::function<uint32_t()> g_clock;
uint32_t g_intervalMs = 10 * 60 * 1000;
std::map<std::string, Repeat> g_repeats;

struct Pending {
    Level level;
    std::string text;
    std::string file;
    int line;
    std::string function;
};

const char* baseName(const char* file)
{
    const char* slash = std::strrchr(file, '/');
    return slash ? slash + 1 : file;
}

// Called with g_mutex held; the steady clock truncated to 32 bits wraps about every 49.7 days,
// which the unsigned differences tolerate.
uint32_t nowLocked()
{
    if (g_clock)
        return g_clock();
    return static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

std::string repeatedText(const std::string& text, uint64_t count)
{
    return text + " (repeated " + std::to_string(count) + " times)";
}

// Counts whose interval has passed are written now (`all`: every count).
void collectDueLocked(uint32_t now, bool all, std::vector<Pending>& out)
{
    for (auto& [text, r] : g_repeats) {
        // With interval 600000 and lastWritten 1000, a count is skipped at now 500000 (499000
        // elapsed) and written at 601000, after which it is reset.
        if (r.unwritten == 0 || (!all && now - r.lastWritten < g_intervalMs))
            continue;
        out.push_back({r.level, repeatedText(text, r.unwritten), r.file, r.line, r.function});
        r.unwritten = 0;
        r.lastWritten = now;
    }
}

void emit(const Sink& sink, const std::vector<Pending>& lines)
{
    if (!sink)
        return;
    for (const auto& p : lines)
        sink(p.level, p.text, p.file.c_str(), p.line, p.function.c_str());
}

// Collects the lines to write under the lock and writes them after it, so that a sink may log
// itself; `needSink`: nothing is collected while no sink is set.
template <class Collect>
void writeLines(bool needSink, Collect collect)
{
    std::vector<Pending> lines;
    Sink sink;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        // FlushRepeats passes false, so its counts are still cleared with no sink set; emit then
        // drops them.
        if (needSink && !g_sink)
            return;
        // The sink is copied under the lock and called outside it, so a sink that logs can
        // re-enter Write without a deadlock.
        sink = g_sink;
        collect(lines);
    }
    emit(sink, lines);
}

} // namespace

void SetSink(Sink sink)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_sink = std::move(sink);
}

void SetClock(std::function<uint32_t()> clock)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_clock = std::move(clock);
}

void SetRepeatIntervalMs(uint32_t intervalMs)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_intervalMs = intervalMs;
}

void Write(Level level, const char* file, int line, const char* function, const std::string& text)
{
    writeLines(true, [&](std::vector<Pending>& lines) {
        // The clock is not called while no repeating text is tracked.
        if (!g_repeats.empty())
            collectDueLocked(nowLocked(), false, lines);
        lines.push_back({level, text, baseName(file), line, function});
    });
}

void WriteRepeating(Level level, const char* file, int line, const char* function, const std::string& text)
{
    writeLines(true, [&](std::vector<Pending>& lines) {
        const uint32_t now = nowLocked();
        auto it = g_repeats.find(text);
        if (it == g_repeats.end()) {
            // The entry whose last write lies furthest back in elapsed time is evicted; its
            // pending count is written first so those occurrences still show.
            if (g_repeats.size() >= kMaxRepeating) {
                auto oldest = g_repeats.begin();
                for (auto r = g_repeats.begin(); r != g_repeats.end(); ++r)
                    if (now - r->second.lastWritten > now - oldest->second.lastWritten)
                        oldest = r;
                if (oldest->second.unwritten != 0)
                    lines.push_back({oldest->second.level, repeatedText(oldest->first, oldest->second.unwritten),
                                     oldest->second.file, oldest->second.line, oldest->second.function});
                g_repeats.erase(oldest);
            }
            // The count starts at 0 because this first occurrence is written at once below.
            g_repeats.emplace(text, Repeat{level, baseName(file), line, function, now, 0});
            lines.push_back({level, text, baseName(file), line, function});
        } else {
            ++it->second.unwritten;
        }
        // This may also write this text's own count when its interval has passed, so the
        // occurrence that crosses the interval appears in a "(repeated N times)" line.
        collectDueLocked(now, false, lines);
    });
}

void FlushRepeats()
{
    writeLines(false, [](std::vector<Pending>& lines) { collectDueLocked(nowLocked(), true, lines); });
}

} // namespace netlog
