// Store kind "bg": a RocksDB folder. Every Set and Delete is its own
// synchronous write; Get returns a copy; ForEach walks one snapshot with
// read-ahead. Has reports false only with an error: a missing key gives
// false and the error "Key not found". A damaged log record is skipped at
// open and the rest replayed; RecoveryNotes says what was skipped.
//
// A failed open returns RocksDB's error (the engine decides whether it is
// fatal).
#ifndef VORL_ENGINE_STORE_BG_STORE_H_
#define VORL_ENGINE_STORE_BG_STORE_H_

#include <memory>
#include <string>

#include "engine/store/store.h"

namespace vorl::store {

Status OpenBgStore(const std::string& path, std::unique_ptr<Store>* store);

}  // namespace vorl::store

#endif  // VORL_ENGINE_STORE_BG_STORE_H_
