#include "core/time/calendar.h"

#include <cmath>
#include <limits>

#include <unicode/gregocal.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

namespace quorel {

struct Calendar::Impl {
  std::string zone;
  std::unique_ptr<icu::Calendar> prototype;  // never changed after construction; only cloned; null when unknown
};

namespace {

constexpr std::int64_t nanosPerMilli = 1'000'000;

std::optional<Calendar::Components> componentsOf(icu::Calendar& calendar) {
  UErrorCode status = U_ZERO_ERROR;
  Calendar::Components c;
  c.year = calendar.get(UCAL_YEAR, status);
  c.month = calendar.get(UCAL_MONTH, status) + 1;
  c.day = calendar.get(UCAL_DATE, status);
  c.hour = calendar.get(UCAL_HOUR_OF_DAY, status);
  c.minute = calendar.get(UCAL_MINUTE, status);
  c.second = calendar.get(UCAL_SECOND, status);
  if (U_FAILURE(status)) return std::nullopt;
  return c;
}

// Milliseconds since the epoch, rounded down, as ICU counts time; the rest in nanoseconds.
struct Millis {
  UDate millis;
  std::int64_t nanos;
};
Millis toMillis(TimePoint point) {
  std::int64_t count = point.time_since_epoch().count();
  std::int64_t ms = count / nanosPerMilli;
  std::int64_t rest = count % nanosPerMilli;
  if (rest < 0) {
    rest += nanosPerMilli;
    --ms;
  }
  return {static_cast<UDate>(ms), rest};
}

}  // namespace

std::shared_ptr<const Calendar::Impl> Calendar::load(std::string_view zone) {
  icu::UnicodeString id = icu::UnicodeString::fromUTF8(icu::StringPiece(zone.data(), static_cast<int32_t>(zone.size())));
  std::unique_ptr<icu::TimeZone> tz(icu::TimeZone::createTimeZone(id));
  // An unknown name gives ICU's unknown zone, which behaves as UTC: refuse it.
  if (tz == nullptr || zone.empty()) return nullptr;
  icu::UnicodeString found;
  tz->getID(found);
  if (found == UNICODE_STRING_SIMPLE(UCAL_UNKNOWN_ZONE_ID)) return nullptr;
  UErrorCode status = U_ZERO_ERROR;
  auto calendar = std::make_unique<icu::GregorianCalendar>(tz.release(), icu::Locale::getRoot(), status);
  if (U_FAILURE(status)) return nullptr;
  return std::make_shared<const Impl>(Impl{std::string(zone), std::move(calendar)});
}

std::optional<Calendar> Calendar::make(std::string_view zone) {
  auto impl = load(zone);
  if (impl == nullptr) return std::nullopt;
  return Calendar(std::move(impl));
}

Calendar::Calendar(std::string_view zone) : impl_(load(zone)) {
  if (impl_ == nullptr) impl_ = std::make_shared<const Impl>(Impl{std::string(zone), nullptr});
}

bool Calendar::known() const { return impl_->prototype != nullptr; }

Calendar Calendar::current() {
  std::unique_ptr<icu::TimeZone> tz(icu::TimeZone::detectHostTimeZone());
  if (tz == nullptr) tz.reset(icu::TimeZone::getUnknown().clone());
  icu::UnicodeString id;
  tz->getID(id);
  std::string name;
  id.toUTF8String(name);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Calendar> calendar = std::make_unique<icu::GregorianCalendar>(tz.release(), icu::Locale::getRoot(), status);
  if (U_FAILURE(status)) {
    // Only on memory exhaustion: a plain UTC calendar still gives answers.
    status = U_ZERO_ERROR;
    calendar = std::make_unique<icu::GregorianCalendar>(icu::TimeZone::getGMT()->clone(), icu::Locale::getRoot(), status);
    name = "UTC";
  }
  return Calendar(std::make_shared<const Impl>(Impl{std::move(name), std::move(calendar)}));
}

const std::string& Calendar::zone() const { return impl_->zone; }

std::optional<Calendar::Components> Calendar::components(TimePoint point) const {
  if (!known()) return std::nullopt;
  std::unique_ptr<icu::Calendar> calendar(impl_->prototype->clone());
  if (calendar == nullptr) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  calendar->setTime(toMillis(point).millis, status);
  if (U_FAILURE(status)) return std::nullopt;
  return componentsOf(*calendar);
}

std::optional<TimePoint> Calendar::addingDays(TimePoint point, std::int64_t days) const {
  if (days < std::numeric_limits<int32_t>::min() || days > std::numeric_limits<int32_t>::max()) return std::nullopt;
  if (!known()) return std::nullopt;
  std::unique_ptr<icu::Calendar> calendar(impl_->prototype->clone());
  if (calendar == nullptr) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  Millis from = toMillis(point);
  calendar->setTime(from.millis, status);
  calendar->add(UCAL_DATE, static_cast<int32_t>(days), status);
  UDate to = calendar->getTime(status);
  if (U_FAILURE(status) || !std::isfinite(to)) return std::nullopt;
  // Move the original point by ICU's whole-millisecond step, keeping its sub-millisecond part.
  double step = (to - from.millis) * static_cast<double>(nanosPerMilli);
  if (!(std::fabs(step) < 9.2e18)) return std::nullopt;
  std::int64_t count = 0;
  if (__builtin_add_overflow(point.time_since_epoch().count(), static_cast<std::int64_t>(step), &count))
    return std::nullopt;
  return TimePoint(TimePoint::duration(count));
}

}  // namespace quorel
