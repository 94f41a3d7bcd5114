// The date-time value (days since 30.12.1899, negative values included),
// its calendar, FormatDateTime's patterns, the years 1..9999 limit, and Now.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <iomanip>
#include <ctime>
#include <limits>
#include <string>

#include "rtl/Exception.h"
#include "rtl/SysUtils.h"
#include "tests/support/CommaLocale.h"

namespace paysync {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(FormatDateTime, Patterns) {
    const TDateTime example = EncodeDateTime(2025, 12, 19, 14, 3, 7, 45);
    // Single-digit parts throughout, so padded and unpadded patterns give different text.
    const TDateTime early = EncodeDateTime(2009, 7, 6, 9, 5, 3, 7);
    struct TCase {
        TDateTime value;
        const char* pattern;
        const char* expected;
    };
    // Parts a pattern leaves out are cut off: 40000.999 is 23:58:33.6 and prints 23:58. zz pads
    // the milliseconds to three digits (045), z does not (7), and yyy gives the full year. With
    // mmdd-hns the times 1:23:04 and 12:03:04 both come out as 1234, so that text cannot be read
    // back to one time.
    const TCase cases[] = {
        {40000.5, "dd.mm.yyyy hh:nn", "06.07.2009 12:00"},
        {0, "dd.mm.yyyy hh:nn", "30.12.1899 00:00"},
        {40000.999, "dd.mm.yyyy hh:nn", "06.07.2009 23:58"},
        {EncodeDateTime(2025, 1, 2, 14, 7, 59, 999), "dd.mm.yyyy hh:nn", "02.01.2025 14:07"},  // never rounded up
        {example, "dd.mm.yyyy hh:nn:ss.zz ", "19.12.2025 14:03:07.045 "},
        {example, "dd.mm.yy", "19.12.25"},
        {example, "dd.mm.yyyy", "19.12.2025"},
        {EncodeDateTime(2025, 12, 19, 9, 5, 3), "mmdd-hns", "1219-953"},
        {EncodeDateTime(2025, 12, 19, 1, 23, 4), "mmdd-hns", "1219-1234"},
        {EncodeDateTime(2025, 12, 19, 12, 3, 4), "mmdd-hns", "1219-1234"},
        {early, "d.m.y h:n:s.z", "6.7.09 9:5:3.7"},
        {early, "hh:mm", "09:05"},       // mm right after an hour is minutes
        {early, "mm hh", "07 09"},
        {early, "yyy|yy|y", "2009|09|09"},
        {EncodeDateTime(2005, 3, 1), "dd.mm.yy", "01.03.05"},
        {EncodeDateTime(5, 1, 1), "dd.mm.yyyy", "01.01.0005"},
        {early, "'dd' \"mm\" dd", "dd mm 06"},  // quoted text stands as it is
        {early, "dd 'open", "06 open"},
        {early, "[d] #", "[6] #"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.value << " " << c.pattern);
        EXPECT_EQ(FormatDateTime(c.pattern, c.value).ToStd(), c.expected);
    }
}

TEST(DateTimeValue, CalendarAndNegativeValues) {
    struct TCase {
        TDateTime value;
        const char* expected;  // "dd.mm.yyyy hh:nn:ss.zzz"
    };
    // The time runs forward from the day even below zero: -1.25 is day -1, 29.12.1899, plus a
    // quarter of a day, 06:00. So -1.9999999999 rounds to the end of day -1 and lands on day 0,
    // while -0.9999999999 belongs to day 0 and lands on day 1.
    const TCase cases[] = {
        {-1.25, "29.12.1899 06:00:00.000"},  // whole part the day, fraction the time, also below zero
        {-0.5, "30.12.1899 12:00:00.000"},
        {-1.0, "29.12.1899 00:00:00.000"},
        {-1.9999999999, "30.12.1899 00:00:00.000"},  // rounded to the next calendar day
        {-0.9999999999, "31.12.1899 00:00:00.000"},
        {40000.9999999999, "07.07.2009 00:00:00.000"},
        {1.0 / 86400000 * 0.6, "30.12.1899 00:00:00.001"},  // to the nearest millisecond
        {60, "28.02.1900 00:00:00.000"},
        {61, "01.03.1900 00:00:00.000"},  // 1900 is no leap year
        {-693593, "01.01.0001 00:00:00.000"},
        {-693593.9999, "01.01.0001 23:59:51.360"},
        {2958465.5, "31.12.9999 12:00:00.000"},
        {46010.585498206, "19.12.2025 14:03:07.045"},
    };
    for (const TCase& c : cases) {
        // The default six digits would show -0.9999999999 as -1, the same as another case.
        SCOPED_TRACE(testing::Message() << std::setprecision(15) << c.value);
        EXPECT_EQ(FormatDateTime("dd.mm.yyyy hh:nn:ss.zzz", c.value).ToStd(), c.expected);
    }
}

TEST(DateTimeValue, EncodeIsTheInverseOfDecode) {
    struct TCase {
        int y, m, d, h, n, s, ms;
        TDateTime value;
    };
    // Below zero the time is subtracted from the day number: 1 January 1800 is -36522, and 18:00
    // makes it -36522.75, not -36521.25.
    const TCase cases[] = {
        {1899, 12, 30, 0, 0, 0, 0, 0.0},       {2009, 7, 6, 12, 0, 0, 0, 40000.5},
        {1899, 12, 29, 6, 0, 0, 0, -1.25},     {1, 1, 1, 0, 0, 0, 0, -693593.0},
        {9999, 12, 31, 0, 0, 0, 0, 2958465.0}, {2024, 2, 29, 18, 0, 0, 0, 45351.75},
        {1800, 1, 1, 18, 0, 0, 0, -36522.75},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_DOUBLE_EQ(EncodeDateTime(c.y, c.m, c.d, c.h, c.n, c.s, c.ms), c.value);
        const TDateTimeParts p = DecodeDateTime(c.value);
        EXPECT_EQ((std::vector<int>{p.Year, p.Month, p.Day, p.Hour, p.Minute, p.Second, p.Msec}),
                  (std::vector<int>{c.y, c.m, c.d, c.h, c.n, c.s, c.ms}));
    }
    // The last millisecond of a day: rounding up while decoding would give 0 ms on the 20th.
    const TDateTime withMsec = EncodeDateTime(2025, 12, 19, 23, 59, 59, 999);
    EXPECT_EQ(DecodeDateTime(withMsec).Msec, 999);
    EXPECT_EQ(DecodeDateTime(withMsec).Day, 19);
}

TEST(DateTimeValue, OutsideYears1To9999RaisesAClearConvertError) {
    // -693594 and 2958466 are the first days outside on either side. Huge values, infinities and
    // NaN must be refused before any conversion to an integer, which is undefined for them. NaN
    // also makes ordering comparisons false, so a plain test for too small or too large lets it
    // through.
    for (const TDateTime value : {-693594.0, -693594.5, -1e7, 2958466.0, 2958465.9999999999, 1e300, -1e300, kNaN,
                                  kInf, -kInf}) {
        SCOPED_TRACE(value);
        // Caught by hand instead of with EXPECT_THROW, because the text of the message is checked
        // as well.
        try {
            FormatDateTime("dd.mm.yyyy", value);
            ADD_FAILURE() << "no exception";
        } catch (const EConvertError& e) {
            EXPECT_NE(e.Message.ToStd().find("1 to 9999"), std::string::npos) << e.Message.ToStd();
        }
        EXPECT_THROW(DecodeDateTime(value), EConvertError);
    }
}

TEST(DateTimeValue, EncodeRejectsPartsOutOfRange) {
    struct TCase {
        int y, m, d, h, n, s, ms;
    };
    // Each row has one part just past its limit, so a single missing check shows up. 1900 is
    // divisible by 100 but not by 400 and has no 29 February; hour 24 and second 60 are refused,
    // not carried over.
    const TCase cases[] = {
        {0, 1, 1, 0, 0, 0, 0},      {10000, 1, 1, 0, 0, 0, 0}, {2025, 0, 1, 0, 0, 0, 0},
        {2025, 13, 1, 0, 0, 0, 0},  {2025, 1, 0, 0, 0, 0, 0},  {2025, 4, 31, 0, 0, 0, 0},
        {1900, 2, 29, 0, 0, 0, 0},  {2023, 2, 29, 0, 0, 0, 0}, {2025, 1, 1, 24, 0, 0, 0},
        {2025, 1, 1, 0, 60, 0, 0},  {2025, 1, 1, 0, 0, 60, 0}, {2025, 1, 1, 0, 0, 0, 1000},
        {2025, 1, 1, -1, 0, 0, 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.y << "-" << c.m << "-" << c.d << " " << c.h << ":" << c.n << ":"
                                        << c.s << "." << c.ms);
        EXPECT_THROW(EncodeDateTime(c.y, c.m, c.d, c.h, c.n, c.s, c.ms), EConvertError);
    }
    EXPECT_NO_THROW(EncodeDateTime(2000, 2, 29));  // divisible by 400: a leap year
}

TEST(FormatDateTime, DecimalCommaLocaleChangesNothing) {
    const testsupport::TCommaLocale locale;
    if (!locale.Active()) GTEST_SKIP() << "no decimal-comma C locale: " << locale.Description();
    EXPECT_EQ(FormatDateTime("dd.mm.yyyy hh:nn:ss.zz ", EncodeDateTime(2025, 12, 19, 14, 3, 7, 45)).ToStd(),
              "19.12.2025 14:03:07.045 ");
}

// Sets TZ for one test and puts it back.
class TTimeZone {
public:
    explicit TTimeZone(const char* zone) {
        // The old value is copied before setenv, which may overwrite the text getenv points to.
        if (const char* old = std::getenv("TZ")) fold = old, fhad = true;
        setenv("TZ", zone, 1);
        // Makes the C library read TZ again; local-time functions may otherwise go on with the old
        // zone.
        tzset();
    }
    ~TTimeZone() {
        // An unset TZ is not the same as an empty one, so fhad decides between restoring and
        // removing it.
        if (fhad)
            setenv("TZ", fold.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::string fold;
    bool fhad = false;
};

TEST(Now, IsTheLocalTimeAsADayNumber) {
    const TTimeZone zone("XYZ-5");  // POSIX: five hours east of UTC, no summer time
    // The precise clock, as Now reads it: time() reads a coarse one that can
    // lag it by a few milliseconds.
    const auto utcDays = [] {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::system_clock::now().time_since_epoch());
        // 25569 is the day number of 1 January 1970 counted from 30.12.1899; it brings Unix time
        // to the scale Now uses.
        return double(ms.count()) / 86400000.0 + 25569.0;
    };
    // Now must fall between two readings taken around it, each moved five hours to match the zone.
    // A slow machine then widens the window instead of failing the test.
    const double before = utcDays() + 5.0 / 24.0;
    const TDateTime now = Now();
    const double after = utcDays() + 5.0 / 24.0;
    const double slack = 2.0 / 86400000.0;  // milliseconds cut off on both sides
    EXPECT_GE(now, before - slack);
    EXPECT_LE(now, after + slack);
}

}  // namespace
}  // namespace paysync
