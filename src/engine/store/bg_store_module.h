// The call between the "bg" kind's loader (bg_store_loader.cc, in the
// store library) and the module that holds the kind (bg_store.cc, built as
// libvorl_store_bg.so). RocksDB is a large library whose start-up work runs
// in every process that links it, so only the module links it, and the
// loader opens the module the first time a "bg" store is opened.
//
// Both sides are built together from one source tree with one compiler, so
// C++ objects cross the call; kBgModuleAbi tells a module of another build.
#ifndef VORL_ENGINE_STORE_BG_STORE_MODULE_H_
#define VORL_ENGINE_STORE_BG_STORE_MODULE_H_

#include <cstdint>
#include <memory>
#include <string>

#include "engine/store/store.h"
#include "vorl/status.h"

namespace vorl::store {

// Raised whenever this header or what the module does with it changes.
inline constexpr uint32_t kBgModuleAbi = 1;
inline constexpr const char kBgModuleFile[] = "libvorl_store_bg.so";
// The module's two symbols: the ABI number (a uint32_t) and the open.
inline constexpr const char kBgModuleAbiSymbol[] = "vorl_store_bg_abi";
inline constexpr const char kBgModuleOpenSymbol[] = "vorl_store_bg_open";

struct BgOpenCall {
  // In.
  std::string path;
  uint64_t cut = 0;       // records found cut off at the end of the logs
  std::string cutNotes;   // what was found, for RecoveryNotes
  // Out.
  Status status;
  std::unique_ptr<Store> store;
};

using BgOpenFn = void (*)(BgOpenCall* call);

}  // namespace vorl::store

#endif  // VORL_ENGINE_STORE_BG_STORE_MODULE_H_
