// The small owners every part of the PipeWire client shares: the thread loop's lock
// (`ThreadLoopLock`), a listener hook that unhooks itself (`Hook`), a proxy with its listener that
// destroys itself (`Proxy<T>`), and the change and log reporter (`Reporter`).
//
//   {
//     ThreadLoopLock lock(loop);                       // pw_thread_loop_lock … unlock at scope end
//     Proxy<pw_node> node;
//     node.reset(static_cast<pw_node*>(pw_registry_bind(registry, id, PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, 0)));
//     pw_node_add_listener(node.get(), node.hook(), &events, data);
//   }                                                  // -> hook removed, proxy destroyed, loop unlocked
//
// All of these are used on the loop's thread or with its lock held.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include <pipewire/pipewire.h>

namespace quorel::detail {

class ThreadLoopLock {
 public:
  explicit ThreadLoopLock(pw_thread_loop* loop) : loop_(loop) { pw_thread_loop_lock(loop_); }
  ~ThreadLoopLock() { pw_thread_loop_unlock(loop_); }
  ThreadLoopLock(const ThreadLoopLock&) = delete;
  ThreadLoopLock& operator=(const ThreadLoopLock&) = delete;

 private:
  pw_thread_loop* loop_;
};

// A listener hook; removed when it goes (or on `remove`), so that no event reaches a freed owner.
// Not movable: PipeWire holds its address.
class Hook {
 public:
  Hook() = default;
  ~Hook() { remove(); }
  Hook(const Hook&) = delete;
  Hook& operator=(const Hook&) = delete;

  spa_hook* get() noexcept { return &hook_; }
  // Unhooks; harmless when never hooked or already removed.
  void remove() noexcept {
    if (hook_.link.next) spa_hook_remove(&hook_);
    hook_ = spa_hook{};
  }

 private:
  spa_hook hook_{};
};

// A proxy (pw_node, pw_client, pw_metadata, pw_registry …) and its listener: `reset` and the
// destructor remove the listener first, then destroy the proxy.
template <class T>
class Proxy {
 public:
  Proxy() = default;
  ~Proxy() { reset(); }
  Proxy(const Proxy&) = delete;
  Proxy& operator=(const Proxy&) = delete;

  // Destroys the proxy held (if any) and takes `proxy` (may be null).
  void reset(T* proxy = nullptr) noexcept {
    hook_.remove();
    if (proxy_) pw_proxy_destroy(reinterpret_cast<pw_proxy*>(proxy_));
    proxy_ = proxy;
  }
  T* get() const noexcept { return proxy_; }
  explicit operator bool() const noexcept { return proxy_ != nullptr; }
  spa_hook* hook() noexcept { return hook_.get(); }

 private:
  T* proxy_ = nullptr;
  Hook hook_;
};

// Tells the service that something changed (once per snapshot it takes) and logs lines.
class Reporter {
 public:
  using Changed = std::function<void()>;
  using Log = std::function<void(std::string_view)>;

  Reporter(Changed changed, Log log) : changed_(std::move(changed)), log_(std::move(log)) {}

  // Calls `changed` unless it was called since the last `taken`.
  void notify() {
    if (notified_) return;
    notified_ = true;
    if (changed_) changed_();
  }
  // A snapshot is being taken: the next change notifies again.
  void taken() noexcept { notified_ = false; }
  void say(const std::string& line) const {
    if (log_) log_(line);
  }

 private:
  Changed changed_;
  Log log_;
  bool notified_ = false;
};

}  // namespace quorel::detail
