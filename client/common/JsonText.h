// Reading a JSON text that comes from a device or from a file: the root must be an object, and a
// text nested deeper than the reader's bound is refused (jsoncpp throws past its stack limit,
// even through a CharReader; that is caught here). No Qt, so that the parsers link it alone.
#pragma once

#include <cstddef>
#include <json/json.h>
#include <optional>
#include <string>

enum class TrailingText { Allowed, Refused };

// The root object of text[0, length); nothing when the text is empty, does not parse, is not an
// object or nests deeper than maxDepth. With TrailingText::Refused anything but white space after
// the root fails the parse.
std::optional<Json::Value> ParseJsonObject(const char* text, std::size_t length, int maxDepth,
                                           TrailingText trailing = TrailingText::Allowed);

// A document as a device takes it: one line, no indentation, ending in a newline.
std::string CompactJson(const Json::Value& value);

// What the checked number reader does with a whole number outside the range it is asked for.
enum class OutOfRange { Refuse, Clamp };

// The one reader of numbers a device or a file wrote. A whole number (an integer, or a double
// holding one) within [min, max] is taken as it is; outside the range it is clamped to the nearer
// end (OutOfRange::Clamp) or refused (OutOfRange::Refuse). Any other value (text, boolean,
// fraction, null, array, object) is refused. A refused or clamped value that is present is
// reported to the number log with `name` (see SetJsonNumberLog). Never throws; safe on any thread.
std::optional<long long> CheckedInteger(const Json::Value& value, long long min, long long max, OutOfRange mode,
                                        const char* name);
// The same for obj[key] in an int range; nothing when obj is not an object or lacks the key
// (a missing member is not logged).
std::optional<int> CheckedMemberInt(const Json::Value& obj, const char* key, int min, int max,
                                    OutOfRange mode = OutOfRange::Refuse);
std::optional<int> CheckedMemberInt(const Json::Value& obj, const char* key);

// Where the checked reader reports what it refused or clamped: one line, ASCII, called on the
// reading thread; must not block. Nothing is reported until a log is set. Reports beyond the
// first few after setting it are thinned out (a flood of bad numbers is counted, not printed one
// by one).
using JsonNumberLog = void (*)(const char* line);
void SetJsonNumberLog(JsonNumberLog log);
