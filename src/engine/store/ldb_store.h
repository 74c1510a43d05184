// Store kind "ldb": a LevelDB folder opened with default options (created
// when missing). Writes are not synced to the device; each is in the
// operating system's hands once it returns, so it survives a killed process.
// Has is false and OK for a missing key.
#ifndef VORL_ENGINE_STORE_LDB_STORE_H_
#define VORL_ENGINE_STORE_LDB_STORE_H_

#include <memory>
#include <string>

#include "engine/store/store.h"

namespace vorl::store {

Status OpenLdbStore(const std::string& path, std::unique_ptr<Store>* store);

}  // namespace vorl::store

#endif  // VORL_ENGINE_STORE_LDB_STORE_H_
