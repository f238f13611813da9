// Lock-free hand-overs between a control thread and one real-time thread.
//
// `LatestValue<T>` (a triple buffer): the control thread publishes values, the real-time thread
// reads the latest one; neither waits for the other, and a value is never read half-written.
//
//   LatestValue<Chain> chains(initial);
//   chains.publish(next);          // control thread
//   if (chains.fetch()) use(chains.current());   // real-time thread: true when a newer value came
//
// `Exchange<T>`: the control thread offers objects it made (a processor for a new sample rate);
// the real-time thread swaps the newest one in at a moment of its choosing and hands the object
// it replaced back, which the control thread frees. The real-time side never allocates, frees or
// waits.
//
//   Exchange<Processor> processors;
//   processors.offer(std::make_unique<Processor>(44100));   // control thread
//   Processor* p = processors.current();                     // real-time thread: the newest offered
//   processors.reclaim();                                    // control thread: frees the replaced one
//
// Both are single-producer, single-consumer: one control thread (or calls serialised by a lock
// the real-time thread never takes) and one real-time thread.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <type_traits>

namespace quorel {

template <class T>
class LatestValue {
  static_assert(std::is_trivially_copyable_v<T>, "values cross by plain copy");

 public:
  explicit LatestValue(const T& initial = T()) : slots_{initial, initial, initial} {}
  LatestValue(const LatestValue&) = delete;
  LatestValue& operator=(const LatestValue&) = delete;

  // Control thread: makes `value` the latest. Never waits; copies one T.
  void publish(const T& value) noexcept {
    slots_[back_] = value;
    back_ = middle_.exchange(static_cast<std::uint8_t>(back_ | fresh), std::memory_order_acq_rel) & index;
  }

  // Real-time thread: takes the latest published value when there is a newer one than
  // `current()`; true when it did. Never waits, copies nothing.
  bool fetch() noexcept {
    if (!(middle_.load(std::memory_order_relaxed) & fresh)) return false;
    front_ = middle_.exchange(front_, std::memory_order_acq_rel) & index;
    return true;
  }

  // Real-time thread: the value taken by the last successful `fetch` (the initial one before).
  const T& current() const noexcept { return slots_[front_]; }

 private:
  static constexpr std::uint8_t index = 3;
  static constexpr std::uint8_t fresh = 4;
  std::array<T, 3> slots_;
  std::uint8_t back_ = 0;                  // the control thread's slot
  std::atomic<std::uint8_t> middle_{1};    // the slot in between, and whether it holds a new value
  std::uint8_t front_ = 2;                 // the real-time thread's slot
};

template <class T>
class Exchange {
 public:
  Exchange() = default;
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;
  // Only once the real-time thread no longer calls `current`.
  ~Exchange() {
    delete incoming_.load();
    delete retired_.load();
    delete current_;
  }

  // Control thread: offers `next` to the real-time thread, replacing an earlier offer it has not
  // taken yet (that one is freed), and frees what it has handed back.
  void offer(std::unique_ptr<T> next) {
    reclaim();
    std::unique_ptr<T> untaken(incoming_.exchange(next.release(), std::memory_order_acq_rel));
    // The real-time thread may have swapped in the earlier offer meanwhile: free what it replaced,
    // or this offer would wait for the next reclaim.
    reclaim();
  }

  // Control thread: frees the object the real-time thread replaced, if any.
  void reclaim() { std::unique_ptr<T> replaced(retired_.exchange(nullptr, std::memory_order_acq_rel)); }

  // Control thread: whether an offer is still waiting for the real-time thread.
  bool pending() const noexcept { return incoming_.load(std::memory_order_acquire) != nullptr; }

  // Real-time thread: whether `current` swaps in a new object now. Once true it stays true until
  // `current` is called (the control thread can only replace the offer or reclaim), so the caller
  // can still use the object in use before the swap retires it.
  bool ready() const noexcept {
    return retired_.load(std::memory_order_acquire) == nullptr && incoming_.load(std::memory_order_acquire) != nullptr;
  }

  // Real-time thread: the object in use, after swapping in the newest offer. The swap waits
  // (without blocking: the old object stays in use) until the control thread has reclaimed the
  // object replaced before. Nothing before the first offer.
  T* current() noexcept {
    if (retired_.load(std::memory_order_acquire) == nullptr) {
      if (T* next = incoming_.exchange(nullptr, std::memory_order_acq_rel)) {
        retired_.store(current_, std::memory_order_release);
        current_ = next;
      }
    }
    return current_;
  }

 private:
  std::atomic<T*> incoming_{nullptr};  // offered, not taken yet
  std::atomic<T*> retired_{nullptr};   // replaced, not freed yet
  T* current_ = nullptr;               // the real-time thread's
};

}  // namespace quorel
