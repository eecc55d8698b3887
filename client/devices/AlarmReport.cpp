/*
 * Turns the JSON text of a pushed alarm into an AlarmReport. The text goes through ParseJsonObject
 * with a nesting limit, then each number is read from the "AlarmReport.info" object and its time
 * and date objects. timeText formats the six time fields back into one line.
 */
#include "AlarmReport.h"

#include "JsonText.h"

#include <cstdio>
#include <json/json.h>

namespace {

constexpr int kMaxReportDepth = 64;

int number(const Json::Value& object, const char* key)
{
    return CheckedMemberInt(object, key).value_or(0);
}

} // namespace

std::string AlarmReport::timeText() const
{
    // At most six 11-character ints, five separators and the NUL come to 72 bytes, so the text is
    // never cut.
    char buffer[96];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d", year, month, day, hour, minute, second);
    return buffer;
}

std::optional<AlarmReport> ParseAlarmReport(const char* text, std::size_t length)
{
    const std::optional<Json::Value> root = ParseJsonObject(text, length, kMaxReportDepth);
    if (!root)
        return std::nullopt;
    const Json::Value& info = (*root)["AlarmReport.info"];
    AlarmReport report;
    report.type = number(info, "AlarmType");
    report.state = number(info, "AlarmSta");
    // A non-object info gives an empty time and date value, so the six time fields fall back
    // through number as well.
    const Json::Value& time = info.isObject() ? info["AlarmTime"] : Json::Value();
    const Json::Value& date = info.isObject() ? info["AlarmDate"] : Json::Value();
    report.second = number(time, "Sec");
    report.minute = number(time, "Min");
    report.hour = number(time, "Hour");
    report.day = number(date, "Day");
    report.month = number(date, "Mon");
    report.year = number(date, "Year");
    return report;
}
