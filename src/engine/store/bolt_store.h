// Store kind "bolt": one LMDB file (no folder) created with mode 0600, all
// pairs in the named database "gdocs". The open takes an exclusive lock on
// the file and waits for it up to `lock_timeout` (one hour through the
// table of kinds). Set and Delete run in write transactions, reads in read
// transactions; every commit is synced. Has is true only for a found,
// non-empty value. WALName returns the file path.
//
// Any key is accepted. The B+tree takes keys of 1 to 511 bytes, so other
// keys are stored under a SHA-256 digest; every value carries its full key
// and a checksum, so a damaged value or a slot holding another key is seen
// on read (Get fails, ForEach skips and counts it). Values written before
// the checksum existed are still read, unchecked. A file shorter than its
// header says fails to open.
#ifndef VORL_ENGINE_STORE_BOLT_STORE_H_
#define VORL_ENGINE_STORE_BOLT_STORE_H_

#include <chrono>
#include <memory>
#include <string>

#include "engine/store/store.h"

namespace vorl::store {

inline constexpr std::chrono::milliseconds kBoltLockTimeout = std::chrono::hours(1);

Status OpenBoltStore(const std::string& path, std::unique_ptr<Store>* store,
                     std::chrono::milliseconds lock_timeout);

inline Status OpenBoltStore(const std::string& path, std::unique_ptr<Store>* store) {
  return OpenBoltStore(path, store, kBoltLockTimeout);
}

}  // namespace vorl::store

#endif  // VORL_ENGINE_STORE_BOLT_STORE_H_
