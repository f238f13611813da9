/*
 * Files each waiter at the back of its phase's list, so a list's front has waited longest and
 * lookups need only check fronts.
 */
#include "widget/detail/waiters.h"

#include <algorithm>

namespace quorel::detail {

Waiters::List& Waiters::listOf(Phase phase) {
  switch (phase) {
    case Phase::idle: return idle_;
    case Phase::partial: return partial_;
    case Phase::busy: return busy_;
    case Phase::streaming: return streaming_;
  }
  return busy_;
}

void Waiters::enter(Waiter& w, Phase phase, Clock::time_point now) {
  // A hook can be in one list at a time, so it leaves the old one first; for an unlinked hook this
  // does nothing.
  w.hook.unlink();
  w.phase = phase;
  w.since = now;
  listOf(phase).push_back(w);
}

Waiter* Waiters::sheddable() {
  for (List* list : {&idle_, &partial_}) {
    if (!list->empty()) return &list->front();
  }
  return nullptr;
}

std::optional<Waiters::Clock::time_point> Waiters::nextDeadline(Clock::duration timeout) const {
  std::optional<Clock::time_point> next;
  for (const List* list : {&idle_, &partial_, &busy_}) {
    if (!list->empty()) next = std::min(next.value_or(Clock::time_point::max()), list->front().since + timeout);
  }
  return next;
}

Waiter* Waiters::expired(Clock::time_point now, Clock::duration timeout) {
  // Lists are tried in this order, so an expired idle waiter is returned before a busy one that
  // expired earlier.
  for (List* list : {&idle_, &partial_, &busy_}) {
    if (!list->empty() && list->front().since + timeout <= now) return &list->front();
  }
  return nullptr;
}

}  // namespace quorel::detail
