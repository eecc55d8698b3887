/*
 * Implements the shared services declared in PeerUtils.h. Allocation goes through one process-wide
 * set of four function pointers that starts as the C allocator. Log lines are formatted and handed
 * to a sink held by shared pointer. Random numbers come from one Mersenne Twister that a mutex
 * guards. The clock, hash and integer-text helpers keep no state. The Peer* allocation functions
 * read g_hooks without a lock, so SetAllocationHooks belongs before other threads allocate; the
 * log and random functions may be called from any thread.
 */
#include "PeerUtils.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

namespace P2PNet {

namespace {

// The default hooks ignore the file and line they are given.
void* defaultAllocate(std::size_t size, const char*, unsigned) { return std::malloc(size); }
void* defaultReallocate(void* block, std::size_t size, const char*, unsigned) { return std::realloc(block, size); }
void defaultFree(void* block, const char*, unsigned) { std::free(block); }
void defaultOutOfMemory(const char*, unsigned) {}

// Starts out as the defaults, so the Peer* functions work before any SetAllocationHooks call. No
// member is ever null, because SetAllocationHooks replaces a null member with its default.
AllocationHooks g_hooks = {defaultAllocate, defaultReallocate, defaultFree, defaultOutOfMemory};

// Guards g_twister for SeedTwister and RandomMT; MersenneTwister itself takes no lock.
std::mutex g_twisterMutex;
// Default-constructed, so until SeedTwister runs it holds the state of seed 4357.
MersenneTwister g_twister;

} // namespace

// Returns a fresh set of defaults, whatever SetAllocationHooks installed.
AllocationHooks DefaultAllocationHooks()
{
    return {defaultAllocate, defaultReallocate, defaultFree, defaultOutOfMemory};
}

// Each member is replaced on its own, so a caller can override one hook by leaving the other three
// null. The writes are not synchronized with the unlocked reads in PeerAllocate and its siblings.
void SetAllocationHooks(const AllocationHooks& hooks)
{
    g_hooks.allocate = hooks.allocate ? hooks.allocate : defaultAllocate;
    g_hooks.reallocate = hooks.reallocate ? hooks.reallocate : defaultReallocate;
    g_hooks.free = hooks.free ? hooks.free : defaultFree;
    g_hooks.outOfMemory = hooks.outOfMemory ? hooks.outOfMemory : defaultOutOfMemory;
}

void* PeerAllocate(std::size_t size, const char* file, unsigned line) { return g_hooks.allocate(size, file, line); }

void* PeerReallocate(void* block, std::size_t size, const char* file, unsigned line)
{
    return g_hooks.reallocate(block, size, file, line);
}

// A null block never reaches the free hook, so a custom free hook need not handle null.
// PeerAllocate and PeerReallocate pass their arguments on unchanged.
void PeerFree(void* block, const char* file, unsigned line)
{
    if (block)
        g_hooks.free(block, file, line);
}

void PeerOutOfMemory(const char* file, unsigned line) { g_hooks.outOfMemory(file, line); }

uint64_t CounterToMicros(uint64_t value, uint64_t frequency)
{
    if (frequency == 0)
        return 0;
    // Splitting into whole units and a remainder keeps the products small. For example, value
    // 25000000 at frequency 10000000 gives 2 * 1000000 + 5000000 * 1000000 / 10000000 = 2500000.
    // Only the remainder term, which is below frequency, is multiplied by a million.
    return (value / frequency) * 1000000u + (value % frequency) * 1000000u / frequency;
}

uint64_t NowMicros() { return platform::monotonicMicros(); }

// Truncates, so 1999 microseconds read as 1 millisecond.
uint64_t NowMillis() { return NowMicros() / 1000u; }

namespace {

// Checked before any formatting, so a disabled debug line costs neither vsnprintf nor the sink
// lookup.
std::atomic<bool> g_debugLog{false};
std::mutex g_logSinkMutex;
// Replaced whole, so that a line in progress keeps the sink it started with.
std::shared_ptr<const LogSink> g_logSink;

// Copies the shared pointer under the lock and calls the sink after the lock is released. The sink
// therefore runs with no library lock held, and a concurrent SetLogSink cannot destroy it during
// the call. Text is formatted only when a sink exists.
void WriteLine(LogLevel level, const char* format, va_list arguments)
{
    std::shared_ptr<const LogSink> sink;
    {
        std::lock_guard<std::mutex> lock(g_logSinkMutex);
        sink = g_logSink;
    }
    if (!sink)
        return;
    // vsnprintf cuts longer output at 511 characters plus the terminator; the rest of the line is
    // lost, not carried to another line.
    char line[512];
    std::vsnprintf(line, sizeof line, format, arguments);
    (*sink)(level, line);
}

} // namespace

// An empty std::function becomes a null pointer, which WriteLine treats as no sink. The new sink
// is built before the lock is taken. After the swap, installed holds the old sink, and it is
// released when the function returns, after lock_guard has already unlocked.
void SetLogSink(LogSink sink)
{
    std::shared_ptr<const LogSink> installed;
    if (sink)
        installed = std::make_shared<const LogSink>(std::move(sink));
    std::lock_guard<std::mutex> lock(g_logSinkMutex);
    g_logSink.swap(installed);
}

void SetDebugLog(bool on) { g_debugLog.store(on); }

// Debug lines are filtered here just as in LogDebug. Other levels always reach WriteLine, which
// drops them when no sink is installed.
void Log(LogLevel level, const char* format, ...)
{
    if (level == LogLevel::Debug && !g_debugLog.load())
        return;
    // WriteLine takes an already started va_list, so the list is started here and ended after
    // WriteLine returns.
    va_list arguments;
    va_start(arguments, format);
    WriteLine(level, format, arguments);
    va_end(arguments);
}

void LogDebug(const char* format, ...)
{
    if (!g_debugLog.load())
        return;
    va_list arguments;
    va_start(arguments, format);
    WriteLine(LogLevel::Debug, format, arguments);
    va_end(arguments);
}

void MersenneTwister::Seed(uint32_t seed)
{
    // Setting the low bit makes word 0 odd, and multiplying by the odd 69069 keeps every later
    // word odd, so no state word is ever zero. Seeds 0 and 1 give the same state.
    m_state[0] = seed | 1u;
    // Multiplication wraps modulo 2^32 in unsigned arithmetic.
    for (int i = 1; i < kStateWords; ++i)
        m_state[i] = m_state[i - 1] * 69069u;
    // No words left: the first Next() twists the whole state.
    m_position = kStateWords;
}

// Regenerates all 624 words in place. The indices i + 1 and i + 397 wrap with %, so words already
// rewritten in this pass feed the later ones.
void MersenneTwister::Reload()
{
    constexpr int kM = 397;
    constexpr uint32_t kMatrix = 0x9908b0dfu;
    for (int i = 0; i < kStateWords; ++i) {
        // y takes the top bit of word i and the low 31 bits of the next word.
        const uint32_t y = (m_state[i] & 0x80000000u) | (m_state[(i + 1) % kStateWords] & 0x7fffffffu);
        m_state[i] = m_state[(i + kM) % kStateWords] ^ (y >> 1) ^ ((y & 1u) ? kMatrix : 0u);
    }
    // Resets the position so that Next hands out the new words from index 0.
    m_position = 0;
}

// Each call hands out one state word, tempered by the four shift-and-mask steps. After 624 calls
// the next call reloads the state.
uint32_t MersenneTwister::Next()
{
    if (m_position >= kStateWords)
        Reload();
    uint32_t y = m_state[m_position++];
    y ^= y >> 11;
    y ^= (y << 7) & 0x9d2c5680u;
    y ^= (y << 15) & 0xefc60000u;
    y ^= y >> 18;
    return y;
}

// The lock is released before logging, so the sink is called with no library lock held, as LogSink
// requires.
void SeedTwister(uint32_t seed)
{
    {
        std::lock_guard<std::mutex> lock(g_twisterMutex);
        g_twister.Seed(seed);
    }
    Log(LogLevel::Info, "random seed %i", static_cast<int>(seed));
}

// Holding the lock across Next keeps the state and the position consistent between threads,
// including during a Reload.
uint32_t RandomMT()
{
    std::lock_guard<std::mutex> lock(g_twisterMutex);
    return g_twister.Next();
}

// Null or empty input returns 0 without using start, so empty input hashes to 0 whatever start is.
uint32_t SuperFastHash(const void* data, int length, uint32_t start)
{
    if (data == nullptr || length <= 0)
        return 0;
    const auto* p = static_cast<const uint8_t*>(data);
    // Reads two bytes as a little-endian value on any host, so a given input gives the same hash
    // on every platform.
    auto get16 = [](const uint8_t* q) { return static_cast<uint32_t>(q[0]) | (static_cast<uint32_t>(q[1]) << 8); };
    // Sign-extends a tail byte, so the byte 0x80 contributes 0xFFFFFF80.
    auto signedByte = [](uint8_t b) { return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(b))); };

    uint32_t hash = start;
    // The loop takes length >> 2 blocks of four bytes, and the switch hashes the remaining length
    // & 3 bytes. For example, 7 bytes give one block and a 3-byte tail.
    const int rem = length & 3;
    for (int blocks = length >> 2; blocks > 0; --blocks) {
        hash += get16(p);
        const uint32_t tmp = (get16(p + 2) << 11) ^ hash;
        hash = (hash << 16) ^ tmp;
        p += 4;
        hash += hash >> 11;
    }
    switch (rem) {
    case 3:
        hash += get16(p);
        hash ^= hash << 16;
        hash ^= signedByte(p[2]) << 18;
        hash += hash >> 11;
        break;
    case 2:
        hash += get16(p);
        hash ^= hash << 11;
        hash += hash >> 17;
        break;
    case 1:
        hash += signedByte(p[0]);
        hash ^= hash << 10;
        hash += hash >> 1;
        break;
    default:
        break;
    }
    // Avalanche the last bits.
    hash ^= hash << 3;
    hash += hash >> 5;
    hash ^= hash << 4;
    hash += hash >> 17;
    hash ^= hash << 25;
    hash += hash >> 6;
    return hash;
}

// Nothing past buffer[0] is written until the text is known to fit, so every failure leaves the
// empty text.
char* IntegerToText(int64_t value, int base, char* buffer, std::size_t size)
{
    if (buffer == nullptr || size == 0)
        return buffer;
    buffer[0] = '\0';
    if (base < 2 || base > 16)
        return buffer;

    static constexpr char kDigits[] = "0123456789abcdef";
    // The magnitude as unsigned, so that the most negative value has one too.
    uint64_t magnitude = value < 0 ? 0u - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    // kIntegerTextSize is 66, while the longest digit run is 64 (a 64-bit magnitude in base 2).
    char reversed[kIntegerTextSize];
    std::size_t count = 0;
    // The do/while always emits at least one digit, so 0 becomes "0".
    do {
        reversed[count++] = kDigits[magnitude % static_cast<unsigned>(base)];
        magnitude /= static_cast<unsigned>(base);
    } while (magnitude != 0);
    if (value < 0 && base == 10)
        reversed[count++] = '-';
    // count + 1 includes the terminator. For example, 255 in base 16 has count 2 and needs a size
    // of at least 3.
    if (count + 1 > size)
        return buffer;
    // Digits were produced least significant first, so they are copied out in reverse.
    for (std::size_t i = 0; i < count; ++i)
        buffer[i] = reversed[count - 1 - i];
    buffer[count] = '\0';
    return buffer;
}

} // namespace P2PNet
