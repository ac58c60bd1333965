#pragma once
// Changes of the service's feed that this device could not write (a folder it may not write to, a name
// its disk refuses, something else in the way). They wait in the index database beside its rows, so
// that the feed position moves on without losing them: every pull tries them again, and a later change
// of the same node takes their place. Forgetting the device deletes them with the index.

#include "sync/index.h"
#include "sync/node_change.h"

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace ostrel::sync {

// The waiting changes of one pull. Each page's connection is passed in; the table is made by the first.
class PullRetries {
 public:
  explicit PullRetries(IndexDb& db);
  // A change of the node was just handled: when it could not be written it waits (in place of an earlier
  // change of the node), otherwise the node's wait ends.
  void settle(IndexDb& db, const NodeChange& change, bool written);
  // The waiting changes in feed order.
  std::vector<NodeChange> list(IndexDb& db) const;
  bool empty() const { return waiting_.empty(); }

 private:
  std::set<std::int64_t> waiting_;  // node ids
};

}  // namespace ostrel::sync
