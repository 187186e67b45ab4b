#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/loop/delivery_queue.hpp"

namespace {

using fernlake::loop::DeliveryQueue;

// An item is a name and what its delivery does besides being recorded.
struct Item {
  std::string name;
  std::function<void()> then;
};

struct Recorder {
  DeliveryQueue<Item> queue;
  std::vector<std::string> delivered;

  void drain() {
    queue.drain([this](Item& item) {
      delivered.push_back(item.name);
      if (item.then) item.then();
    });
  }
};

TEST(DeliveryQueue, DeliversInOrderIncludingItemsPushedWhileDraining) {
  Recorder r;
  r.queue.push({"a", [&] { r.queue.push({"c", nullptr}); }});
  r.queue.push({"b", nullptr});
  r.drain();
  EXPECT_EQ(r.delivered, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(r.queue.empty());
  r.drain();
  EXPECT_EQ(r.delivered.size(), 3u);
}

// A delivery that runs a nested main loop: the nested drain delivers what
// follows, including items posted inside it, and the outer drain delivers
// nothing twice once the delivery returns.
TEST(DeliveryQueue, NestedDrainDeliversEachItemOnce) {
  Recorder r;
  r.queue.push({"modal", [&] {
    r.queue.push({"posted-in-dialog", [&] {
      r.queue.push({"posted-by-nested-delivery", nullptr});
    }});
    r.drain();
    r.queue.push({"after-dialog", nullptr});
  }});
  r.queue.push({"queued-before", nullptr});
  r.drain();
  EXPECT_EQ(r.delivered, (std::vector<std::string>{"modal", "queued-before", "posted-in-dialog",
                                                   "posted-by-nested-delivery", "after-dialog"}));
  EXPECT_TRUE(r.queue.empty());
}

// A nested drain inside a nested drain (a dialog opened from a dialog).
TEST(DeliveryQueue, DrainsNestedTwoDeep) {
  Recorder r;
  r.queue.push({"outer", [&] {
    r.queue.push({"inner", [&] {
      r.queue.push({"innermost", nullptr});
      r.drain();
    }});
    r.queue.push({"sibling", nullptr});
    r.drain();
  }});
  r.drain();
  EXPECT_EQ(r.delivered,
            (std::vector<std::string>{"outer", "inner", "sibling", "innermost"}));
}

}  // namespace
