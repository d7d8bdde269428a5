// A memo of values read from the database that a run does not change: each key is read once and then answered
// from memory.
#ifndef TOLVS_PAYROLL_ADAPTER_MEMO_H_
#define TOLVS_PAYROLL_ADAPTER_MEMO_H_

#include <functional>
#include <map>

#include "payroll/backend/status.h"

namespace tolvs::payroll {

template <typename Key, typename Value>
class Memo {
 public:
  // The value kept for `key`, or reads it with `read` and keeps it. A failed read keeps nothing and answers
  // its status; *value is then null.
  template <typename K, typename Read>
  Status Get(const K& key, Read&& read, const Value** value) {
    auto known = values_.find(key);
    if (known == values_.end()) {
      Value v{};
      const Status s = read(&v);
      if (!s.ok()) {
        *value = nullptr;
        return s;
      }
      known = values_.emplace(Key(key), std::move(v)).first;
    }
    *value = &known->second;
    return Status::Ok();
  }
  // The value kept for `key`, or null.
  template <typename K>
  const Value* Find(const K& key) const {
    auto known = values_.find(key);
    return known == values_.end() ? nullptr : &known->second;
  }
  template <typename K>
  void Put(const K& key, Value value) {
    values_.insert_or_assign(Key(key), std::move(value));
  }
  void Clear() { values_.clear(); }

 private:
  std::map<Key, Value, std::less<>> values_;
};

}  // namespace tolvs::payroll

#endif  // TOLVS_PAYROLL_ADAPTER_MEMO_H_
