/*
 * Converts between calendar fields, text and a day count with the time of day as its fraction.
 * Building goes through DaysFromCivil after the fields are checked. Reading goes the other way:
 * TotalMs rounds to whole milliseconds, DayNumber and MsOfDay split that into day and time, and
 * CivilFromDays gives the date. Because the getters share this rounding, date and time of one
 * value agree even just before midnight.
 */
#include "infrastructure/DateTime.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace fenk {

namespace {

constexpr long long kMsPerDay = 86'400'000;
// Days from 1970-01-01 back to the epoch 1899-12-30.
constexpr long long kUnixEpochOffset = 25'569;

// Division rounding down, also for negatives: FloorDiv(-1, 400) is -1 where plain division gives
// 0. Dates before an epoch depend on it.
long long FloorDiv(long long a, long long b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Howard Hinnant's days_from_civil: days since 1970-01-01 of a proleptic Gregorian date.
long long DaysFromCivil(int y, int m, int d) {
    // The year is taken to start in March, so a leap day is the last day of its year and shifts no
    // month after it. For 2024-03-01 era is 5, yoe 24, doy 0 and doe 8766, which gives day 19783.
    y -= m <= 2;
    const long long era = FloorDiv(y, 400);
    const long long yoe = y - era * 400;
    const long long doy = (153LL * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// The inverse of DaysFromCivil. For z = 0: era 4, doe 135080, yoe 369, doy 306, mp 10, so
// 1970-01-01, the year going up by one because January belongs to the March-based year before.
void CivilFromDays(long long z, int& y, int& m, int& d) {
    z += 719468;
    const long long era = FloorDiv(z, 146097);
    const long long doe = z - era * 146097;
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long long mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(yoe + era * 400 + (m <= 2));
}

// Values beyond this many days either side (about 137 million years) are read
// as this far: milliseconds of two such values still subtract without overflow.
constexpr double kMaxDays = 5e10;

// The value in whole milliseconds, so that 0.9999999 of a second rounds up
// instead of showing as the second before. Saturates at kMaxDays; NaN is 0.
long long TotalMs(double value) {
    if (std::isnan(value)) return 0;
    const double days = std::clamp(value, -kMaxDays, kMaxDays);
    // At the clamp this is 4.32e18, so even the difference of two opposite extremes, 8.64e18, fits
    // in a long long.
    return std::llround(days * static_cast<double>(kMsPerDay));
}

long long DayNumber(double value) { return FloorDiv(TotalMs(value), kMsPerDay); }

// Lies in 0 to 86399999 for negative values as well: -0.25 is day -1 at 18:00.
long long MsOfDay(double value) { return TotalMs(value) - DayNumber(value) * kMsPerDay; }

// Checks the bounds itself and writes out only when all count characters are digits, so signs and
// blanks are refused.
bool ReadDigits(std::string_view text, std::size_t pos, std::size_t count, int& out) {
    if (pos + count > text.size()) return false;
    for (std::size_t i = pos; i < pos + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
    }
    std::from_chars(text.data() + pos, text.data() + pos + count, out);
    return true;
}

std::tm LocalNow() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local;
}

}  // namespace

bool TDateTime::IsValidDate(int year, int month, int day) {
    // The month test comes before DaysInMonth, and years stay within four digits, the width ToSql
    // writes and Parse reads.
    return year >= 1 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 &&
           day <= DaysInMonth(year, month);
}

int TDateTime::DaysInMonth(int year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) return 0;
    // 2000 is a leap year, 1900 is not.
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return kDays[month - 1] + (month == 2 && leap ? 1 : 0);
}

TDateTime TDateTime::FromDate(int year, int month, int day) {
    // An impossible date gives the zero value, so callers that must tell the two apart check
    // IsValidDate first, as Parse does.
    if (!IsValidDate(year, month, day)) return TDateTime();
    return TDateTime(static_cast<double>(DaysFromCivil(year, month, day) + kUnixEpochOffset));
}

TDateTime TDateTime::FromDateTime(int year, int month, int day, int hour, int minute, int second) {
    if (!IsValidDate(year, month, day) || hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 ||
        second > 59) {
        return TDateTime();
    }
    const double time = (hour * 3600.0 + minute * 60.0 + second) / 86400.0;
    return TDateTime(FromDate(year, month, day).Value() + time);
}

TDateTime TDateTime::Today() {
    const std::tm local = LocalNow();
    return FromDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

TDateTime TDateTime::Now() {
    // The clock is read once, so date and time cannot come from either side of midnight.
    const std::tm local = LocalNow();
    return FromDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                        local.tm_sec);
}

std::optional<TDateTime> TDateTime::Parse(std::string_view text) {
    int year = 0, month = 0, day = 0;
    // The length test must stay ahead of text[4] and text[7]; ReadDigits guards its own reads.
    if (!ReadDigits(text, 0, 4, year) || text.size() < 10 || text[4] != '-' ||
        !ReadDigits(text, 5, 2, month) || text[7] != '-' || !ReadDigits(text, 8, 2, day) ||
        !IsValidDate(year, month, day)) {
        return std::nullopt;
    }
    if (text.size() == 10) return FromDate(year, month, day);
    int hour = 0, minute = 0, second = 0;
    if ((text[10] != ' ' && text[10] != 'T') || !ReadDigits(text, 11, 2, hour) || text.size() < 19 ||
        text[13] != ':' || !ReadDigits(text, 14, 2, minute) || text[16] != ':' ||
        !ReadDigits(text, 17, 2, second)) {
        return std::nullopt;
    }
    if (text.size() > 19) {
        // A fraction of a second: '.' and at least one digit, dropped.
        int ignored = 0;
        if (text[19] != '.' || text.size() == 20) return std::nullopt;
        for (std::size_t i = 20; i < text.size(); ++i) {
            if (!ReadDigits(text, i, 1, ignored)) return std::nullopt;
        }
    }
    // Without this test FromDateTime would turn 24:00:00 into the zero value instead of a failed
    // parse.
    if (hour > 23 || minute > 59 || second > 59) return std::nullopt;
    return FromDateTime(year, month, day, hour, minute, second);
}

void TDateTime::Decode(int& year, int& month, int& day) const {
    CivilFromDays(DayNumber(value_) - kUnixEpochOffset, year, month, day);
}

int TDateTime::Year() const {
    int y, m, d;
    Decode(y, m, d);
    return y;
}

int TDateTime::Month() const {
    int y, m, d;
    Decode(y, m, d);
    return m;
}

int TDateTime::Day() const {
    int y, m, d;
    Decode(y, m, d);
    return d;
}

int TDateTime::Hour() const { return static_cast<int>(MsOfDay(value_) / 3'600'000); }

int TDateTime::Minute() const { return static_cast<int>(MsOfDay(value_) / 60'000 % 60); }

int TDateTime::Second() const { return static_cast<int>(MsOfDay(value_) / 1000 % 60); }

TDateTime TDateTime::DateOnly() const { return TDateTime(static_cast<double>(DayNumber(value_))); }

TDateTime TDateTime::AddDays(long long days) const { return TDateTime(value_ + static_cast<double>(days)); }

long long TDateTime::WholeDaysUntil(TDateTime later) const {
    // Counts elapsed 24-hour spans, not calendar days: 23:00 to 01:00 the next day is 0. Working
    // in milliseconds keeps a tiny fraction error from losing a day.
    return (TotalMs(later.value_) - TotalMs(value_)) / kMsPerDay;
}

std::string TDateTime::ToSql() const {
    int y, m, d;
    Decode(y, m, d);
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d", y, m, d, Hour(), Minute(),
                  Second());
    return buffer;
}

std::string TDateTime::ToDateText() const {
    int y, m, d;
    Decode(y, m, d);
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%02d-%02d-%04d", d, m, y);
    return buffer;
}

}  // namespace fenk
