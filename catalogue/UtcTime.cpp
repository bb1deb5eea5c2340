/*
 * Reads the system clock once and formats that instant as two UTC strings, to the second and to
 * the microsecond.
 */
#include "catalogue/UtcTime.h"

#include <chrono>
#include <cstdint>
#include <cstdio>

namespace zuv::catalogue {

UtcTime UtcNow() {
  using namespace std::chrono;
  const std::int64_t micros =
      duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
  const std::int64_t seconds = micros / 1000000;
  std::int64_t days = seconds / 86400;
  const std::int64_t second = seconds % 86400;
  // The civil date of a count of days since 1970-01-01 (proleptic Gregorian calendar).
  days += 719468;
  // Years here start on 1 March, which puts the leap day last; 146097 days make 400 years. For
  // 1970-01-01, days is now 719468, so era is 4 and dayOfEra 135080.
  const std::int64_t era = days / 146097;
  const std::int64_t dayOfEra = days - era * 146097;
  const std::int64_t yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  // March is month 0. For the same date, yearOfEra 369 and dayOfYear 306 give monthIndex 10, so
  // day 1 and month 1.
  const std::int64_t monthIndex = (5 * dayOfYear + 2) / 153;
  const int day = static_cast<int>(dayOfYear - (153 * monthIndex + 2) / 5 + 1);
  const int month = static_cast<int>(monthIndex < 10 ? monthIndex + 3 : monthIndex - 9);
  // January and February belong to the March year before, hence the added 1: 369 + 1600 + 1 =
  // 1970.
  const int year = static_cast<int>(yearOfEra + era * 400 + (month <= 2 ? 1 : 0));
  const int hour = static_cast<int>(second / 3600), minute = static_cast<int>(second / 60 % 60);
  const int sec = static_cast<int>(second % 60), micro = static_cast<int>(micros % 1000000);
  char iso[64], compact[64];
  std::snprintf(iso, sizeof iso, "%04d-%02d-%02dT%02d:%02d:%02dZ", year, month, day, hour, minute,
                sec);
  std::snprintf(compact, sizeof compact, "%04d%02d%02dT%02d%02d%02d.%06dZ", year, month, day, hour,
                minute, sec, micro);
  return {iso, compact};
}

}  // namespace zuv::catalogue
