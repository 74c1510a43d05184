// The engine's persistent-store side (UseStore): opening and reloading the
// store partitions, the store writers and the store queries. The functions
// are members of Engine (engine.h); their bodies live in store_worker.cc.
#ifndef VORL_ENGINE_STORE_WORKER_H_
#define VORL_ENGINE_STORE_WORKER_H_

#include <string>

namespace vorl::engine {

// Path of store partition `shard` inside `folder`: folder + "/vorl." + shard.
std::string StorePartitionPath(const std::string& folder, int shard);

}  // namespace vorl::engine

#endif  // VORL_ENGINE_STORE_WORKER_H_
