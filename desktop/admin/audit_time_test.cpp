#include "desktop/admin/audit.h"

#include <stdlib.h>
#include <time.h>

#include <gtest/gtest.h>

namespace korvel::desktop {
namespace {

using namespace std::chrono_literals;

class AuditCalendar : public ::testing::Test {
 protected:
  AuditCalendar() {
    setenv("TZ", "Asia/Shanghai", 1);
    tzset();
  }
  ~AuditCalendar() override {
    unsetenv("TZ");
    tzset();
  }
};

TEST_F(AuditCalendar, DaysInMonth) {
  struct Case {
    int year, month, days;
  };
  const Case cases[] = {{2024, 2, 29}, {2023, 2, 28}, {2000, 2, 29}, {1900, 2, 28}, {2025, 4, 30},
                        {2025, 12, 31}, {2025, 1, 31}, {2025, 7, 31}};
  for (const Case& c : cases) EXPECT_EQ(daysInMonth(c.year, c.month), c.days) << c.year << "-" << c.month;
}

TEST_F(AuditCalendar, MonthCells) {
  struct Case {
    int year, month;
    int firstCell, lastCell;
  };
  const Case cases[] = {
      {2021, 2, 0, 27},   // 28 days from a Monday: four rows, two blank ones
      {2023, 1, 6, 36},   // from a Sunday: the seventh column, up to the last cell used
      {2022, 10, 5, 35},  // 31 days from a Saturday: the sixth row
      {2025, 3, 5, 35},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.year << "-" << c.month);
    const std::array<int, 42> cells = auditMonthCells(c.year, c.month);
    for (int i = 0; i < 42; i++) {
      const int want = i >= c.firstCell && i <= c.lastCell ? i - c.firstCell + 1 : 0;
      EXPECT_EQ(cells[i], want) << i;
    }
  }
}

TEST(AuditClock, Values) {
  struct Case {
    const char* text;
    int max;
    std::pair<int, bool> want;
  };
  const Case cases[] = {
      {"99", 23, {23, false}}, {"75", 59, {59, false}}, {"7", 23, {7, true}},  {"07", 59, {7, true}},
      {"", 23, {0, true}},     {"  ", 23, {0, true}},   {" 5 ", 59, {5, true}}, {"1a", 23, {0, false}},
      {"-1", 23, {0, false}},  {"23", 23, {23, true}},  {"24", 23, {23, false}}, {"123", 59, {59, false}},
  };
  for (const Case& c : cases) EXPECT_EQ(auditClockValue(c.text, c.max), c.want) << "\"" << c.text << "\"";
}

TEST(AuditBounds, WholeMinutesInTheirOwnZone) {
  const service::Time t = service::Time::FromUnix(1741313730, 500'000'000, 8h);  // 10:15:30.5 +08:00
  EXPECT_EQ(service::FormatRFC3339Nano(auditPickStart(t)), "2025-03-07T10:15:00+08:00");
  EXPECT_EQ(service::FormatRFC3339Nano(auditPickEnd(t)), "2025-03-07T10:16:00+08:00");
  // A zone whose offset is not whole minutes keeps its own minute.
  const service::Time odd = service::Time::FromUnix(1741313730, 0, 5h + 45min + 30s);
  EXPECT_EQ(auditPickStart(odd).Unix() + odd.Offset().count(), (1741313730 + 20730) / 60 * 60);
  EXPECT_TRUE(auditPickStart({}).IsZero());
  EXPECT_TRUE(auditPickEnd({}).IsZero());
  EXPECT_EQ(auditBoundText(t), "2025-03-07 10:15");
  EXPECT_EQ(auditBoundText(service::Time::FromUnix(-1, 0)), "1969-12-31 23:59");
}

TEST(AuditBounds, LocalTimesFollowTheZone) {
  struct Case {
    const char* tz;
    int month;
    const char* want;
  };
  const Case cases[] = {
      {"Asia/Shanghai", 7, "2025-07-01T10:15:00+08:00"},
      {"America/New_York", 7, "2025-07-01T10:15:00-04:00"},
      {"America/New_York", 1, "2025-01-01T10:15:00-05:00"},
  };
  for (const Case& c : cases) {
    setenv("TZ", c.tz, 1);
    tzset();
    EXPECT_EQ(service::FormatRFC3339(auditLocalTime(2025, c.month, 1, 10, 15)), c.want);
  }
  unsetenv("TZ");
  tzset();
}

}  // namespace
}  // namespace korvel::desktop
