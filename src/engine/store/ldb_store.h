// Store kind "ldb": a LevelDB folder opened with default options (created
// when missing). Every Set and Delete is synced to the device before it
// returns; reads verify block checksums. Log records LevelDB had to skip at
// open are reported by RecoveryNotes. Has is false and OK for a missing key.
#ifndef VORL_ENGINE_STORE_LDB_STORE_H_
#define VORL_ENGINE_STORE_LDB_STORE_H_

#include <memory>
#include <string>

#include "engine/store/store.h"

namespace vorl::store {

Status OpenLdbStore(const std::string& path, std::unique_ptr<Store>* store);

}  // namespace vorl::store

#endif  // VORL_ENGINE_STORE_LDB_STORE_H_
