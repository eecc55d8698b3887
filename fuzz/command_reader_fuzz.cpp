// The command reader (NetProParse::ReadIOData on a CS2 or libTovel link) on arbitrary bytes from
// the device, read from channel 0 as LinkReaderFuzz.h describes. It must never hand the callback a
// length beyond its buffer, and must report the loss of the link only once.
#include "LinkReaderFuzz.h"

namespace {

using linkfuzz::check;

void onMessage(int code, int result, std::vector<char>& body, unsigned length, std::string, int, int slot)
{
    check(slot == 3);
    check(length <= body.size());
    linkfuzz::touch(body, length);
    linkfuzz::countLossReport();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    NetProParse& parse = linkfuzz::reader(nullptr, onMessage, 0);
    linkfuzz::run(parse, data, size, [&] { parse.ReadIOData(0, 3); });
    return 0;
}
