/*
 * Checks a date and time value stored as a double: whole days since 30 December 1899, with the
 * time of day as the fraction. The tests build values from calendar parts or text and compare the
 * raw number, the decoded parts or the formatted text. Impossible calendar dates and unusable XML
 * dates become zero, whereas Parse returns an empty optional.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <limits>

#include "infrastructure/DateTime.h"
#include "infrastructure/XmlHelpers.h"

namespace fenk {
namespace {

// Day 0 is 30 December 1899, so 1 January 1900 is day 2. The last check crosses 29 February 2024,
// which makes the difference 2 instead of 1.
TEST(DateTime, DaysSinceTheEpoch) {
    EXPECT_TRUE(TDateTime::FromDate(1899, 12, 30).IsZero());
    EXPECT_EQ(TDateTime::FromDate(1900, 1, 1).Value(), 2.0);
    EXPECT_EQ(TDateTime::FromDate(2009, 12, 31).Value(), 40178.0);
    EXPECT_EQ(TDateTime::FromDate(2024, 3, 1).Value() - TDateTime::FromDate(2024, 2, 28).Value(), 2.0);
}

// Years run from 1 to 9999. 1900 is divisible by 100 but not by 400 and has no 29 February, while
// 2000 has one. Zero is also the value of 30 December 1899 itself, so IsZero cannot tell that date
// from a failure.
TEST(DateTime, ImpossibleDatesGiveZero) {
    struct Case {
        int y, m, d;
    };
    for (const Case& c : {Case{2009, 2, 29}, Case{1900, 2, 29}, Case{2009, 13, 1}, Case{2009, 0, 1},
                          Case{2009, 4, 31}, Case{0, 1, 1}, Case{10000, 1, 1}, Case{2009, 1, 0}}) {
        EXPECT_TRUE(TDateTime::FromDate(c.y, c.m, c.d).IsZero()) << c.y << "-" << c.m << "-" << c.d;
    }
    EXPECT_FALSE(TDateTime::FromDate(2008, 2, 29).IsZero());
    EXPECT_FALSE(TDateTime::FromDate(2000, 2, 29).IsZero());
}

// A second is 1/86400 of a day, which a double can't hold exactly. Plain truncation could turn
// 23:59:59 into 23:59:58.
TEST(DateTime, DecodesWithoutRoundingDownASecond) {
    const TDateTime t = TDateTime::FromDateTime(2024, 3, 5, 23, 59, 59);
    EXPECT_EQ(t.Year(), 2024);
    EXPECT_EQ(t.Month(), 3);
    EXPECT_EQ(t.Day(), 5);
    EXPECT_EQ(t.Hour(), 23);
    EXPECT_EQ(t.Minute(), 59);
    EXPECT_EQ(t.Second(), 59);
    EXPECT_EQ(t.ToSql(), "2024-03-05 23:59:59");
    EXPECT_EQ(t.ToDateText(), "05-03-2024");
    EXPECT_EQ(t.DateOnly(), TDateTime::FromDate(2024, 3, 5));
    // Goes through every second of a day; s = 86399 splits into 23, 59 and 59. The date part must
    // not shift either.
    for (int s = 0; s < 86400; s += 1) {
        const TDateTime x = TDateTime::FromDateTime(2010, 6, 1, s / 3600, s / 60 % 60, s % 60);
        ASSERT_EQ(x.Hour() * 3600 + x.Minute() * 60 + x.Second(), s);
        ASSERT_EQ(x.DateOnly(), TDateTime::FromDate(2010, 6, 1));
    }
}

TEST(DateTime, DayArithmetic) {
    const TDateTime start = TDateTime::FromDateTime(2024, 3, 5, 10, 0, 0);
    // 47 hours is one whole day, one hour more makes two.
    EXPECT_EQ(start.WholeDaysUntil(TDateTime::FromDateTime(2024, 3, 7, 9, 0, 0)), 1);
    EXPECT_EQ(start.WholeDaysUntil(TDateTime::FromDateTime(2024, 3, 7, 10, 0, 0)), 2);
    // Backwards over 47 hours gives -1: the count is cut towards zero, where rounding down would
    // give -2.
    EXPECT_EQ(start.WholeDaysUntil(TDateTime::FromDateTime(2024, 3, 3, 11, 0, 0)), -1);
    EXPECT_EQ(TDateTime::FromDate(2024, 2, 28).AddDays(2), TDateTime::FromDate(2024, 3, 1));
    EXPECT_EQ(TDateTime::FromDate(2023, 12, 31).AddDays(1).ToSql(), "2024-01-01 00:00:00");
}

// Converting a double to an integer is undefined in C++ when the value doesn't fit or is NaN, so
// such values must be limited before decoding. The hour must stay within 0 to 23 and formatting
// must still yield text.
TEST(DateTime, ValuesFarOutsideTheCalendarSaturateInsteadOfOverflowing) {
    for (double value : {1e300, -1e300, 1e19, -1e19, 5e10 + 0.5, std::numeric_limits<double>::infinity(),
                         std::numeric_limits<double>::quiet_NaN()}) {
        const TDateTime t(value);
        EXPECT_GE(t.Hour(), 0) << value;
        EXPECT_LT(t.Hour(), 24) << value;
        EXPECT_GE(t.Second(), 0) << value;
        EXPECT_FALSE(t.ToSql().empty());
        (void)t.Year();
        (void)t.DateOnly();
    }
    EXPECT_GT(TDateTime(-1e300).WholeDaysUntil(TDateTime(1e300)), 0);
    EXPECT_LT(TDateTime(1e300).WholeDaysUntil(TDateTime(-1e300)), 0);
    EXPECT_EQ(TDateTime(std::numeric_limits<double>::quiet_NaN()).WholeDaysUntil(TDateTime()), 0);
}

// Accepts a date, or a date with a full time after a space or T. A fraction of a second is
// dropped, not rounded, but needs at least one digit. Fields have fixed widths, hour 24 is
// refused, and so is leftover text such as Z.
TEST(DateTime, ParseAcceptsTheDatabaseForms) {
    struct Case {
        const char* text;
        const char* sql;  // nullptr: rejected
    };
    for (const Case& c :
         {Case{"2024-03-05", "2024-03-05 00:00:00"}, Case{"2024-03-05 13:45:30", "2024-03-05 13:45:30"},
          Case{"2024-03-05T13:45:30", "2024-03-05 13:45:30"},
          Case{"2024-03-05 13:45:30.123", "2024-03-05 13:45:30"},
          Case{"2024-03-05T13:45:30.5", "2024-03-05 13:45:30"}, Case{"", nullptr},
          Case{"2024-03-05 13:45", nullptr}, Case{"2024-02-30", nullptr},
          Case{"2024-03-05 24:00:00", nullptr}, Case{"2024-3-5", nullptr}, Case{"20240305", nullptr},
          Case{"2024-03-05 13:45:30.", nullptr}, Case{"2024-03-05 13:45:30Z", nullptr},
          Case{"2024-03-05x", nullptr}}) {
        const std::optional<TDateTime> parsed = TDateTime::Parse(c.text);
        if (c.sql == nullptr) {
            EXPECT_FALSE(parsed.has_value()) << c.text;
        } else {
            ASSERT_TRUE(parsed.has_value()) << c.text;
            EXPECT_EQ(parsed->ToSql(), c.sql);
        }
    }
}

TEST(DateTime, TodayIsTheLocalDate) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    const TDateTime today = TDateTime::Today();
    // tm_year counts from 1900 and tm_mon from 0, hence the two additions.
    EXPECT_EQ(today, TDateTime::FromDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday));
    EXPECT_EQ(today, today.DateOnly());
    EXPECT_EQ(TDateTime::Now().DateOnly(), today);
}

TEST(XmlDateToDate, BothFormsAndTheirFailures) {
    const TDateTime expected = TDateTime::FromDate(2009, 12, 31);
    EXPECT_EQ(XmlDateToDate("20091231"), expected);
    EXPECT_EQ(XmlDateToDate("2009-12-31"), expected);
    // Only the date counts; the time after T is ignored.
    EXPECT_EQ(XmlDateToDate("2009-12-31T10:00:00"), expected);
    // Includes "2009-+1-01", as a general number parser could accept the sign. Single-digit months
    // and year 0000 fail too.
    for (const char* text : {"", "abc", "2009-13-01", "2009-1-15", "20090230", "0000-01-01", "2009-+1-01"}) {
        EXPECT_TRUE(XmlDateToDate(text).IsZero()) << text;
    }
}

}  // namespace
}  // namespace fenk
