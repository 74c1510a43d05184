/*
 * Maps each kind name to the function that opens that kind, and opens a store by name. OpenStore
 * first clears *store, then takes the name from the caller, the environment or the default. It
 * looks the name up in the table SupportedStores builds once and calls that kind's opener, which
 * alone can set *store.
 */
#include "engine/store/store.h"

#include <cstdlib>

#include "base/log.h"
#include "engine/store/bg_store.h"
#include "engine/store/bolt_store.h"
#include "engine/store/ldb_store.h"

namespace vorl::store {

const std::map<std::string, StoreOpener, std::less<>>& SupportedStores() {
  // Allocated once and never freed, so the returned reference stays valid for the life of the
  // process.
  static const auto* const kinds = new std::map<std::string, StoreOpener, std::less<>>{
      {"ldb", OpenLdbStore},
      {"bg", OpenBgStore},
      {"bolt", [](const std::string& path, std::unique_ptr<Store>* store) {
         return OpenBoltStore(path, store);
       }},
  };
  return *kinds;
}

std::string ResolveStoreEngine(std::string_view kind) {
  if (!kind.empty()) return std::string(kind);
  const char* env = std::getenv(kStoreEngineEnv);
  if (env != nullptr && env[0] != '\0') return env;
  return kDefaultStoreEngine;
}

Status OpenStore(const std::string& path, std::unique_ptr<Store>* store, std::string_view kind) {
  store->reset();
  const std::string name = ResolveStoreEngine(kind);
  const auto& kinds = SupportedStores();
  auto it = kinds.find(name);
  if (it == kinds.end()) {
    return Status::NotSupported(base::StrFormat("unsupported store engine: %s", name.c_str()));
  }
  return it->second(path, store);
}

}  // namespace vorl::store
