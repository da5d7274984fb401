// References on one object (an I2C adapter, an SPI master), counted per
// holder: the origin of the code that took each (a module, the host, a test
// program), so that a module's unload can tell and drop the ones it left.
// Not locked: the owner's lock guards it.
#pragma once

#include <algorithm>
#include <map>

#include "host/module/module_loader.h"

namespace host {

class References {
 public:
  void get(Origin holder) {
    ++count_;
    ++by_holder_[holder];
  }
  // Drops the holder's own reference, else one of whoever holds one (the
  // kernel does not tell them apart); false when none is held.
  bool put(Origin holder) {
    if (count_ == 0) return false;
    --count_;
    auto it = by_holder_.find(holder);
    if (it == by_holder_.end() || it->second == 0)
      it = std::find_if(by_holder_.begin(), by_holder_.end(), [](const auto& e) { return e.second > 0; });
    if (it != by_holder_.end()) --it->second;
    return true;
  }
  // Drops every reference `holder` holds: how many there were.
  int drop_all(Origin holder) {
    auto it = by_holder_.find(holder);
    if (it == by_holder_.end()) return 0;
    const int n = it->second;
    count_ -= n;
    by_holder_.erase(it);
    return n;
  }
  int count() const { return count_; }

 private:
  int count_ = 0;
  std::map<Origin, int> by_holder_;
};

}  // namespace host
