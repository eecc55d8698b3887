/*
 * Reads typed members out of device JSON without throwing. Each accessor looks a key up only
 * inside an object and checks the member's type. When the key is absent or the type is wrong, it
 * returns a shared null value or the caller's fallback. Device text is parsed through
 * ParseJsonObject with a depth limit, and values are written back either compact or styled.
 */
#include "SettingsJson.h"

#include "JsonText.h"

#include <cmath>
#include <limits>

namespace {

const Json::Value& nullValue()
{
    // A function-local static, so the references that MemberObject and MemberArray return stay
    // valid for the program's life instead of pointing at a temporary.
    static const Json::Value kNull;
    return kNull;
}

const Json::Value* member(const Json::Value& obj, const char* key)
{
    if (!obj.isObject())
        return nullptr;
    // find returns null for an absent key, so callers need only the one null check.
    return obj.find(key, key + std::char_traits<char>::length(key));
}

} // namespace

std::optional<Json::Value> ParseDeviceText(const std::string& text)
{
    return ParseJsonObject(text.data(), text.size(), kMaxDeviceTextDepth);
}

const Json::Value& MemberObject(const Json::Value& obj, const char* key)
{
    const Json::Value* v = member(obj, key);
    return v != nullptr && v->isObject() ? *v : nullValue();
}

const Json::Value& MemberArray(const Json::Value& obj, const char* key)
{
    const Json::Value* v = member(obj, key);
    return v != nullptr && v->isArray() ? *v : nullValue();
}

bool MemberBool(const Json::Value& obj, const char* key, bool fallback)
{
    const Json::Value* v = member(obj, key);
    if (v == nullptr)
        return fallback;
    // A number counts as a boolean by being nonzero: 0 gives false and 7 gives true, while a
    // string such as "true" gives the fallback.
    if (v->isBool())
        return v->asBool();
    if (v->isInt64())
        return v->asInt64() != 0;
    if (v->isUInt64())
        return v->asUInt64() != 0;
    return fallback;
}

bool HasInt(const Json::Value& obj, const char* key)
{
    const Json::Value* v = member(obj, key);
    // true and false are refused before any number test.
    if (v == nullptr || v->isBool())
        return false;
    if (v->isInt())
        return true;
    // A real is accepted only when it is whole and within int: 3.0 passes, while 3.5 and 3e10
    // fail, and NaN or infinity fail at isfinite before floor is reached.
    if (v->isDouble()) {
        const double d = v->asDouble();
        return std::isfinite(d) && d == std::floor(d) && d >= std::numeric_limits<int>::min() &&
               d <= std::numeric_limits<int>::max();
    }
    return false;
}

int MemberInt(const Json::Value& obj, const char* key, int fallback)
{
    return CheckedMemberInt(obj, key).value_or(fallback);
}

bool HasString(const Json::Value& obj, const char* key)
{
    const Json::Value* v = member(obj, key);
    return v != nullptr && v->isString();
}

QString MemberText(const Json::Value& obj, const char* key, const QString& fallback)
{
    const Json::Value* v = member(obj, key);
    if (v == nullptr || !v->isString())
        return fallback;
    const char* begin = nullptr;
    const char* end = nullptr;
    v->getString(&begin, &end);
    // The string is taken as a byte range with its length, so text holding a NUL byte keeps its
    // full length when decoded as UTF-8.
    return QString::fromUtf8(begin, static_cast<qsizetype>(end - begin));
}

std::string WriteCompact(const Json::Value& value)
{
    Json::FastWriter writer;
    return writer.write(value);
}

std::string WriteStyled(const Json::Value& value)
{
    Json::StyledWriter writer;
    return writer.write(value);
}
