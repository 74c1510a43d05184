// The persistent document store: one embedded, ordered, durable key-value
// store per store partition, behind one interface, in three kinds chosen by
// name ("ldb", "bg", "bolt").
//
// Thread safety: every Store is safe for concurrent use by any number of
// threads, Close included (operations after Close return an error).
#ifndef VORL_ENGINE_STORE_STORE_H_
#define VORL_ENGINE_STORE_STORE_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "vorl/status.h"

namespace vorl::store {

// What every store returns for an operation after its Close.
inline Status ClosedStoreError() { return Status::IOError("store is closed"); }

// The environment variable that chooses the kind when the caller names none.
inline constexpr const char kStoreEngineEnv[] = "Vorl_Store_Engine";
// The kind used when neither the caller nor the environment names one.
inline constexpr const char kDefaultStoreEngine[] = "ldb";

class Store {
 public:
  // Called for every pair in key order. The views are valid only during the
  // call. A non-OK result stops the walk and is returned by ForEach.
  using ForEachFn = std::function<Status(std::string_view key, std::string_view value)>;

  virtual ~Store() = default;

  // Releases the store's files and locks. Later calls return an error;
  // closing twice is harmless.
  virtual Status Close() = 0;
  // Removes `key`; removing a missing key is not an error.
  virtual Status Delete(std::string_view key) = 0;
  // Walks all pairs in ascending byte-wise key order over one consistent view.
  // A pair the kind can tell is damaged is not passed to `fn`; the walk goes
  // on, and *damaged (when not null) is set to their number. Damage that
  // stops the walk, or hides pairs from it, is the walk's error.
  virtual Status ForEach(const ForEachFn& fn, uint64_t* damaged = nullptr) = 0;
  // Copies the value of `key` into *value; an error when the key is missing.
  virtual Status Get(std::string_view key, std::string* value) = 0;
  // Sets *has to whether `key` is stored (per kind; see the kind's header).
  virtual Status Has(std::string_view key, bool* has) = 0;
  // Stores `value` under `key`, replacing an earlier value; durable once it
  // returns OK.
  virtual Status Set(std::string_view key, std::string_view value) = 0;
  // The file path for the single-file kind, empty for the folder kinds.
  virtual std::string WALName() = 0;
  // What the kind noticed and skipped while opening (damaged log records it
  // could not replay); empty when the open found nothing wrong.
  virtual std::string RecoveryNotes() { return ""; }
  // Records found cut off at the end of a log while opening (a synced
  // write lost that way is otherwise dropped without a word).
  virtual uint64_t RecordsCutOff() { return 0; }
};

// Opens the store of one kind at `path`; OK with *store set, or an error.
using StoreOpener = std::function<Status(const std::string& path, std::unique_ptr<Store>* store)>;

// The supported kinds by name, built once.
const std::map<std::string, StoreOpener, std::less<>>& SupportedStores();

// The kind OpenStore uses: `kind` when not empty, else the environment
// variable when set and not empty, else "ldb".
std::string ResolveStoreEngine(std::string_view kind);

// Opens the store at `path`, of the kind ResolveStoreEngine(kind) names.
// An unknown kind gives the error "unsupported store engine: <kind>" and
// leaves *store empty.
Status OpenStore(const std::string& path, std::unique_ptr<Store>* store, std::string_view kind = {});

}  // namespace vorl::store

#endif  // VORL_ENGINE_STORE_STORE_H_
