/*
 * Parses a JSON text with jsoncpp under a nesting bound and returns the root only when it is an
 * object.
 */
#include "JsonText.h"

#include <exception>
#include <memory>
#include <string>

std::optional<Json::Value> ParseJsonObject(const char* text, std::size_t length, int maxDepth, TrailingText trailing)
{
    if (text == nullptr || length == 0)
        return std::nullopt;
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    // Nesting deeper than maxDepth makes jsoncpp throw rather than return false, which is why
    // parse sits in the try block.
    builder["stackLimit"] = maxDepth;
    if (trailing == TrailingText::Refused)
        builder["failIfExtra"] = true;
    Json::Value root;
    std::string errors;
    try {
        const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        if (!reader->parse(text, text + length, &root, &errors))
            return std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (!root.isObject())
        return std::nullopt;
    return root;
}
