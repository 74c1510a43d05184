#include "engine/store/ldb_store.h"

#include <leveldb/db.h>
#include <leveldb/options.h>

#include <atomic>
#include <mutex>
#include <shared_mutex>

#include "base/thread_annotations.h"

namespace vorl::store {
namespace {

leveldb::Slice ToSlice(std::string_view s) { return leveldb::Slice(s.data(), s.size()); }

Status FromLevelDb(const leveldb::Status& s) {
  return s.ok() ? Status::OK() : Status::Error(s.ToString());
}

Status ClosedError() { return Status::Error("store is closed"); }

class LdbStore : public Store {
 public:
  explicit LdbStore(leveldb::DB* db) : db_(db) {}
  ~LdbStore() override { Close(); }

  Status Close() override {
    // New calls fail at once, so a steady stream of them cannot keep Close
    // waiting for the exclusive hold.
    closing_.store(true);
    std::unique_lock lock(mu_);
    db_.reset();
    return Status::OK();
  }

  Status Delete(std::string_view key) override {
    if (closing_.load()) return ClosedError();
    std::shared_lock lock(mu_);
    if (!db_) return ClosedError();
    return FromLevelDb(db_->Delete(leveldb::WriteOptions(), ToSlice(key)));
  }

  Status ForEach(const ForEachFn& fn) override {
    if (closing_.load()) return ClosedError();
    std::shared_lock lock(mu_);
    if (!db_) return ClosedError();
    // An iterator reads one implicit snapshot.
    std::unique_ptr<leveldb::Iterator> it(db_->NewIterator(leveldb::ReadOptions()));
    for (it->SeekToFirst(); it->Valid(); it->Next()) {
      const leveldb::Slice k = it->key();
      const leveldb::Slice v = it->value();
      Status s = fn(std::string_view(k.data(), k.size()), std::string_view(v.data(), v.size()));
      if (!s.ok()) return s;
    }
    return FromLevelDb(it->status());
  }

  Status Get(std::string_view key, std::string* value) override {
    value->clear();
    if (closing_.load()) return ClosedError();
    std::shared_lock lock(mu_);
    if (!db_) return ClosedError();
    return FromLevelDb(db_->Get(leveldb::ReadOptions(), ToSlice(key), value));
  }

  Status Has(std::string_view key, bool* has) override {
    *has = false;
    if (closing_.load()) return ClosedError();
    std::shared_lock lock(mu_);
    if (!db_) return ClosedError();
    std::string value;
    leveldb::Status s = db_->Get(leveldb::ReadOptions(), ToSlice(key), &value);
    if (s.IsNotFound()) return Status::OK();
    if (!s.ok()) return FromLevelDb(s);
    *has = true;
    return Status::OK();
  }

  Status Set(std::string_view key, std::string_view value) override {
    if (closing_.load()) return ClosedError();
    std::shared_lock lock(mu_);
    if (!db_) return ClosedError();
    return FromLevelDb(db_->Put(leveldb::WriteOptions(), ToSlice(key), ToSlice(value)));
  }

  std::string WALName() override { return ""; }

 private:
  // Shared by the operations, exclusive for Close, so no call runs on a
  // closed handle.
  std::shared_mutex mu_;
  std::atomic<bool> closing_{false};
  std::unique_ptr<leveldb::DB> db_ GUARDED_BY(mu_);
};

}  // namespace

Status OpenLdbStore(const std::string& path, std::unique_ptr<Store>* store) {
  store->reset();
  leveldb::Options options;
  // Default options, except that a new path makes a new store.
  options.create_if_missing = true;
  leveldb::DB* db = nullptr;
  leveldb::Status s = leveldb::DB::Open(options, path, &db);
  if (!s.ok()) return FromLevelDb(s);
  *store = std::make_unique<LdbStore>(db);
  return Status::OK();
}

}  // namespace vorl::store
