#pragma once
// Calendar date and time as days since 1899-12-30 with the time of day as
// fraction, so "date plus n days" stays plain arithmetic. 0 means "no date".
#include <optional>
#include <string>
#include <string_view>

namespace fenk {

class TDateTime {
public:
    TDateTime() = default;
    explicit TDateTime(double days) : value_(days) {}

    static TDateTime FromDate(int year, int month, int day);  // zero when impossible
    static TDateTime FromDateTime(int year, int month, int day, int hour, int minute, int second);
    static TDateTime Today();  // local date, no time of day
    static TDateTime Now();    // local date and time, whole seconds
    static bool IsValidDate(int year, int month, int day);
    static int DaysInMonth(int year, int month);

    // "YYYY-MM-DD HH:MM:SS" and "YYYY-MM-DD" (a 'T' separator is accepted too,
    // fractions of a second are dropped); nullopt for anything else.
    static std::optional<TDateTime> Parse(std::string_view text);

    bool IsZero() const { return value_ == 0.0; }
    double Value() const { return value_; }

    int Year() const;
    int Month() const;
    int Day() const;
    int Hour() const;
    int Minute() const;
    int Second() const;
    void Decode(int& year, int& month, int& day) const;

    TDateTime DateOnly() const;  // time of day dropped
    TDateTime AddDays(long long days) const;
    long long WholeDaysUntil(TDateTime later) const;  // later - this, truncated toward zero

    std::string ToSql() const;       // "YYYY-MM-DD HH:MM:SS"
    std::string ToDateText() const;  // "dd-mm-yyyy"

    friend bool operator==(TDateTime a, TDateTime b) { return a.value_ == b.value_; }
    friend auto operator<=>(TDateTime a, TDateTime b) { return a.value_ <=> b.value_; }

private:
    double value_ = 0.0;
};

}  // namespace fenk
