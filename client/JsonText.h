// Reading a JSON text that comes from a device or from a file: the root must be an object, and a
// text nested deeper than the reader's bound is refused (jsoncpp throws past its stack limit,
// even through a CharReader; that is caught here). No Qt, so that the parsers link it alone.
#pragma once

#include <cstddef>
#include <json/json.h>
#include <optional>

enum class TrailingText { Allowed, Refused };

// The root object of text[0, length); nothing when the text is empty, does not parse, is not an
// object or nests deeper than maxDepth. With TrailingText::Refused anything but white space after
// the root fails the parse.
std::optional<Json::Value> ParseJsonObject(const char* text, std::size_t length, int maxDepth,
                                           TrailingText trailing = TrailingText::Allowed);
