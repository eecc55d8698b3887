// The media chunk reader (NetProParse::ReadVAData on a CS2 or libTovel link) on arbitrary bytes
// from the device, read from channel 1 as LinkReaderFuzz.h describes. Every frame handed over must
// lie inside its buffer and within the reader's frame limit, events carry no data, and the loss of
// the link is reported only once.
#include "LinkReaderFuzz.h"
#include "NetProtocol.h"

namespace {

using linkfuzz::check;

void onFrame(int p1, int p2, std::vector<char>& frame, unsigned length, std::string, int kind, uint64_t, int slot)
{
    check(kind == 1 && slot == 6);
    check(length <= frame.size());
    check(length <= NetProParse::kMaxFrameSize);
    if (p2 == 0 && length > 0) {
        linkfuzz::touch(frame, length);
    } else {
        check(length == 0);
        check(p1 == p2);
    }
    linkfuzz::countLossReport();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    NetProParse& parse = linkfuzz::reader(onFrame, nullptr, kChannelLive, 0xFFFF);
    linkfuzz::run(parse, data, size, [&] { parse.ReadVAData(6, 1, 0, nullptr); });
    return 0;
}
