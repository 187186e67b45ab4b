// The order in which the shell's own events reach their handlers, apart from
// the main context that wakes it.
#pragma once

#include <cstddef>
#include <deque>
#include <utility>

namespace fernlake::loop {

// A first-in, first-out queue drained by a callback. Draining may re-enter:
// a delivery can push more items, and can start a nested main loop that
// drains the same queue again. Each item leaves the queue before it is
// delivered, so a nested drain goes on with the items after it and none is
// delivered twice; the outer drain then resumes with whatever is left.
template <class T>
class DeliveryQueue {
 public:
  void push(T item) { items_.push_back(std::move(item)); }
  bool empty() const noexcept { return items_.empty(); }
  std::size_t size() const noexcept { return items_.size(); }

  // Delivers every queued item in order, including the ones pushed while it
  // runs, until the queue is empty.
  template <class Deliver>
  void drain(Deliver&& deliver) {
    while (!items_.empty()) {
      T item = std::move(items_.front());
      items_.pop_front();
      deliver(item);
    }
  }

 private:
  std::deque<T> items_;
};

}  // namespace fernlake::loop
