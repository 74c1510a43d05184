// Store hooks of the engine. Only the store-off behaviour is built here: with
// UseStore off no store function is reached except the queries, which answer
// from an engine without stores. Opening, reloading and writing the store
// partitions come with the store library.
#include "engine/store_worker.h"

#include "base/log.h"
#include "engine/engine.h"

namespace vorl::engine {

std::string StorePartitionPath(const std::string& folder, int shard) {
  return folder + "/vorl." + std::to_string(shard);
}

void Engine::InitStore() {
  base::FatalLine("The persistent store is not available in this build.");
}

void Engine::Store() {
  base::FatalLine("The persistent store is not available in this build.");
}

void Engine::storeInit(int) {}

void Engine::storeIndexDoc(int) {}

void Engine::storeRemoveDoc(const std::string&, uint32_t) {}

void Engine::closeStores() {}

bool Engine::HasDocDB(const std::string&) const { return false; }

std::vector<std::string> Engine::GetDBAllIds() const { return {}; }

void Engine::GetDBAllDocs(std::vector<std::string>* docsId, std::vector<types::DocData>* docsData) const {
  docsId->clear();
  docsData->clear();
}

}  // namespace vorl::engine
