// A channel's receive queue: a byte stream over the chunks that arrive, with its own wake-up and a
// bound on what it holds.
#include "CaseName.h"
#include "DataList.h"
#include "WaitUntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

bool appendText(DataList& list, const std::string& text)
{
    return list.append(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

std::string readText(DataList& list, std::size_t capacity, int timeoutMs, DataList::ReadResult* result = nullptr)
{
    std::string buffer(capacity, '\0');
    std::size_t copied = 0;
    const auto r = list.read(reinterpret_cast<uint8_t*>(buffer.data()), capacity, timeoutMs, copied);
    if (result)
        *result = r;
    buffer.resize(copied);
    return buffer;
}

TEST(DataList, ReadsJoinAndSplitChunksInOrder)
{
    DataList list;
    appendText(list, "0123456789");
    appendText(list, "abcdefghij");
    EXPECT_EQ(list.bytes(), 20u);
    EXPECT_EQ(readText(list, 15, 0), "0123456789abcde");
    EXPECT_EQ(list.bytes(), 5u);
    EXPECT_EQ(readText(list, 3, 0), "fgh");
    EXPECT_EQ(readText(list, 100, 0), "ij");
    DataList::ReadResult result;
    EXPECT_EQ(readText(list, 100, 0, &result), "");
    EXPECT_EQ(result, DataList::ReadResult::TimedOut);
}

// A buffer taken over instead of copied counts from its offset, and reads join it with copied
// chunks; a buffer the limit turns away stays with the caller, whole.
TEST(DataList, AdoptedBuffersReadFromTheirOffset)
{
    DataList list(40);
    std::vector<uint8_t> first{'#', '#', 'a', 'b', 'c', 'd', 'e', 'f'};
    EXPECT_TRUE(list.adopt(first, 2));
    EXPECT_TRUE(first.empty()) << "taken over";
    appendText(list, "ghi");
    std::vector<uint8_t> second{'-', 'j', 'k', 'l', 'm'};
    EXPECT_TRUE(list.adopt(second, 1));
    EXPECT_EQ(list.bytes(), 13u);
    EXPECT_EQ(readText(list, 4, 0), "abcd");
    EXPECT_EQ(readText(list, 6, 0), "efghij");
    EXPECT_EQ(readText(list, 100, 0), "klm");

    std::vector<uint8_t> large(50, 'x');
    EXPECT_FALSE(list.adopt(large, 2));
    EXPECT_EQ(large.size(), 50u) << "left with the caller";
    EXPECT_EQ(list.droppedChunks(), 1u);
    std::vector<uint8_t> header{'#', '#'};
    EXPECT_FALSE(list.adopt(header, 2)) << "nothing after the offset";
    EXPECT_EQ(list.bytes(), 0u);
}

TEST(DataList, WaitingReaderWakesForDataAndForWakeAll)
{
    DataList list;
    std::string got;
    std::thread reader([&] { got = readText(list, 64, 60000); });
    // The reader takes what comes whether it is already waiting or not.
    appendText(list, "late");
    reader.join();
    EXPECT_EQ(got, "late");

    // The reader's result is handed over through atomics: the loop below reads them while the
    // reader may still be writing.
    std::atomic<DataList::ReadResult> result{DataList::ReadResult::Data};
    std::atomic<bool> returned{false};
    std::thread sleeper([&] {
        DataList::ReadResult own = DataList::ReadResult::Data;
        readText(list, 64, 60000, &own);
        result = own;
        returned = true;
    });
    // wakeAll only reaches a reader inside its wait; repeat until this one has returned.
    EXPECT_TRUE(lumora::test::waitUntil([&] {
        list.wakeAll();
        return returned.load();
    }));
    sleeper.join();
    EXPECT_EQ(result.load(), DataList::ReadResult::Woken);
}

// Each queue wakes its own readers: data for one channel never ends another channel's wait.
TEST(DataList, QueuesWakeOnlyTheirOwnReaders)
{
    DataList video;
    DataList commands;
    DataList::ReadResult result = DataList::ReadResult::Woken;
    std::thread reader([&] { readText(commands, 64, 300, &result); });
    for (int i = 0; i < 100; ++i)
        appendText(video, "frame");
    reader.join();
    EXPECT_EQ(result, DataList::ReadResult::TimedOut);
    EXPECT_EQ(video.bytes(), 500u);
}

TEST(DataList, IsBoundedAndCountsWhatItDrops)
{
    DataList list(100);
    EXPECT_TRUE(appendText(list, std::string(60, 'a')));
    EXPECT_TRUE(appendText(list, std::string(40, 'b')));
    EXPECT_FALSE(appendText(list, "c"));
    EXPECT_EQ(list.droppedChunks(), 1u);
    EXPECT_EQ(list.bytes(), 100u);
    EXPECT_EQ(readText(list, 60, 0), std::string(60, 'a'));
    EXPECT_TRUE(appendText(list, "c"));
    list.clear();
    EXPECT_EQ(list.bytes(), 0u);
    EXPECT_FALSE(appendText(list, ""));
}

// Full from half the limit until reads bring it down to a quarter: the owner holds the sender back
// in between, and learns of each change from the call that made it.
TEST(DataList, CountsAsFullFromHalfItsLimitUntilAQuarter)
{
    DataList list(100);
    bool changed = true;
    EXPECT_TRUE(list.append(reinterpret_cast<const uint8_t*>(std::string(49, 'a').data()), 49, &changed));
    EXPECT_FALSE(changed);
    EXPECT_FALSE(list.full());
    EXPECT_TRUE(list.append(reinterpret_cast<const uint8_t*>("b"), 1, &changed));
    EXPECT_TRUE(changed);
    EXPECT_TRUE(list.full());
    EXPECT_TRUE(list.append(reinterpret_cast<const uint8_t*>("c"), 1, &changed));
    EXPECT_FALSE(changed) << "already full";

    std::string buffer(100, '\0');
    std::size_t copied = 0;
    list.read(reinterpret_cast<uint8_t*>(buffer.data()), 20, 0, copied, &changed);
    EXPECT_FALSE(changed);
    EXPECT_TRUE(list.full()) << "31 bytes are still above a quarter";
    list.read(reinterpret_cast<uint8_t*>(buffer.data()), 6, 0, copied, &changed);
    EXPECT_TRUE(changed);
    EXPECT_FALSE(list.full());
    EXPECT_EQ(list.bytes(), 25u);

    list.append(reinterpret_cast<const uint8_t*>(std::string(30, 'd').data()), 30, &changed);
    EXPECT_TRUE(changed);
    list.clear();
    EXPECT_FALSE(list.full());
}

// Shedding, for a full queue nobody reads: only while no read took data since the count given; it
// keeps the queue to its full mark by dropping the oldest chunks whole (a chunk a read has begun
// stays, and one that cannot fit is dropped itself), refuses nothing, and ends with the next read.
TEST(DataList, ShedsItsOldestWholeChunksUntilTheNextRead)
{
    DataList list(100);
    EXPECT_FALSE(list.shedIfUnread(list.reads())) << "not full";
    EXPECT_TRUE(appendText(list, std::string(30, 'a')));
    EXPECT_TRUE(appendText(list, std::string(30, 'b')));
    ASSERT_TRUE(list.full());
    const uint64_t seen = list.reads();
    EXPECT_EQ(readText(list, 5, 0), "aaaaa");
    EXPECT_FALSE(list.shedIfUnread(seen)) << "read since";
    EXPECT_TRUE(list.shedIfUnread(list.reads()));
    EXPECT_TRUE(list.shedding());

    // 55 bytes and 20 more pass the full mark: the oldest chunk not begun goes, whole.
    EXPECT_TRUE(appendText(list, std::string(20, 'c')));
    EXPECT_EQ(list.bytes(), 45u);
    EXPECT_EQ(list.droppedChunks(), 1u);
    EXPECT_TRUE(appendText(list, std::string(60, 'x'))) << "dropped, not refused";
    EXPECT_EQ(list.droppedChunks(), 2u);
    EXPECT_EQ(list.bytes(), 45u);
    EXPECT_TRUE(appendText(list, std::string(25, 'd')));
    EXPECT_EQ(list.droppedChunks(), 3u) << "c went";
    EXPECT_EQ(list.bytes(), 50u) << "the begun a stays";

    std::string buffer(100, '\0');
    std::size_t copied = 0;
    bool endedFull = true;
    bool endedShedding = false;
    list.read(reinterpret_cast<uint8_t*>(buffer.data()), 100, 0, copied, &endedFull, &endedShedding);
    EXPECT_TRUE(endedShedding);
    EXPECT_FALSE(list.shedding());
    EXPECT_EQ(buffer.substr(0, copied), std::string(25, 'a') + std::string(25, 'd'));

    // Not shedding, the limit refuses again.
    EXPECT_TRUE(appendText(list, std::string(60, 'e')));
    EXPECT_TRUE(appendText(list, std::string(40, 'f')));
    EXPECT_FALSE(appendText(list, "g"));
    EXPECT_TRUE(list.shedIfUnread(list.reads()));
    list.clear();
    EXPECT_FALSE(list.shedding());
}

// One reader in long reads against chunks that come one at a time (the next only once the reader
// has everything before it) or all at once: each chunk wakes the waiting reader, none is left
// queued while it waits, and the bytes arrive whole and in order however the reads cut them.
struct StreamCase {
    const char* name;
    std::size_t chunkBytes;
    int chunks;
    std::size_t readCapacity;
    bool oneAtATime;
};

class ReaderStream : public ::testing::TestWithParam<StreamCase> {};

TEST_P(ReaderStream, EveryChunkReachesTheWaitingReaderInOrder)
{
    const StreamCase& c = GetParam();
    DataList list;
    std::vector<uint8_t> sent;
    std::mutex gotMutex;
    std::vector<uint8_t> got;
    std::atomic<std::size_t> gotBytes{0};
    std::atomic<bool> stop{false};
    std::atomic<bool> readerDone{false};
    const std::size_t total = c.chunkBytes * static_cast<std::size_t>(c.chunks);

    std::thread reader([&] {
        std::vector<uint8_t> buffer(c.readCapacity);
        while (!stop.load() && gotBytes.load() < total) {
            std::size_t copied = 0;
            // Far longer than any test runs: a lost wake-up shows as the producer's wait failing.
            if (list.read(buffer.data(), buffer.size(), 60000, copied) != DataList::ReadResult::Data)
                break;
            std::lock_guard<std::mutex> lock(gotMutex);
            got.insert(got.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(copied));
            gotBytes.store(got.size());
        }
        readerDone = true;
    });
    bool failed = false;
    for (int i = 0; i < c.chunks && !failed; ++i) {
        std::vector<uint8_t> chunk(c.chunkBytes);
        for (std::size_t b = 0; b < chunk.size(); ++b)
            chunk[b] = static_cast<uint8_t>((sent.size() + b) % 251);
        sent.insert(sent.end(), chunk.begin(), chunk.end());
        // Alternately taken over and copied, as large and small messages are.
        const bool queued = i % 2 ? list.append(chunk.data(), chunk.size()) : list.adopt(chunk, 0);
        EXPECT_TRUE(queued) << "chunk " << i;
        failed = !queued;
        if (!failed && c.oneAtATime && !lumora::test::waitUntil([&] { return gotBytes.load() == sent.size(); })) {
            ADD_FAILURE() << "chunk " << i << " left queued: " << list.bytes() << " bytes";
            failed = true;
        }
    }
    const bool drained = !failed && lumora::test::waitUntil([&] { return gotBytes.load() == total; });
    if (!drained) {
        // wakeAll only reaches a reader inside its wait; repeat until this one has returned.
        stop = true;
        lumora::test::waitUntil([&] {
            list.wakeAll();
            return readerDone.load();
        });
    }
    reader.join();
    ASSERT_TRUE(drained) << list.bytes() << " bytes left queued";
    EXPECT_TRUE(got == sent);
    EXPECT_EQ(list.bytes(), 0u);
}

INSTANTIATE_TEST_SUITE_P(DataList, ReaderStream,
                         ::testing::Values(StreamCase{"singleBytesOneAtATime", 1, 200, 64, true},
                                           StreamCase{"chunksSplitByReadsOneAtATime", 1000, 60, 300, true},
                                           StreamCase{"blocksOneAtATime", 100000, 12, 1u << 20, true},
                                           StreamCase{"smallChunksInABurst", 7, 5000, 1000, false},
                                           StreamCase{"blocksInABurst", 100000, 40, 150000, false}),
                         lumora::test::CaseName{});

} // namespace
