#include "engine/store/bg_store.h"

#include <rocksdb/db.h>
#include <rocksdb/options.h>
#include <rocksdb/snapshot.h>

#include <atomic>
#include <mutex>
#include <shared_mutex>

#include "base/log.h"
#include "base/thread_annotations.h"

namespace vorl::store {
namespace {

// Read-ahead of ForEach: about a thousand entries of a typical document.
constexpr size_t kForEachReadahead = 1000 * 1024;

rocksdb::Slice ToSlice(std::string_view s) { return rocksdb::Slice(s.data(), s.size()); }

Status FromRocksDb(const rocksdb::Status& s) {
  return s.ok() ? Status::OK() : Status::Error(s.ToString());
}

Status ClosedError() { return Status::Error("store is closed"); }

rocksdb::WriteOptions SyncWrite() {
  rocksdb::WriteOptions w;
  w.sync = true;
  return w;
}

class BgStore : public Store {
 public:
  explicit BgStore(rocksdb::DB* db) : db_(db) {}
  ~BgStore() override { Close(); }

  Status Close() override {
    // New calls fail at once, so a steady stream of them cannot keep Close
    // waiting for the exclusive hold.
    closing_.store(true);
    std::unique_lock lock(mu_);
    if (!db_) return Status::OK();
    rocksdb::Status s = db_->Close();
    db_.reset();
    return FromRocksDb(s);
  }

  Status Delete(std::string_view key) override {
    if (closing_.load()) return ClosedError();
    std::shared_lock lock(mu_);
    if (!db_) return ClosedError();
    return FromRocksDb(db_->Delete(SyncWrite(), ToSlice(key)));
  }

  Status ForEach(const ForEachFn& fn) override {
    if (closing_.load()) return ClosedError();
    std::shared_lock lock(mu_);
    if (!db_) return ClosedError();
    const rocksdb::Snapshot* snapshot = db_->GetSnapshot();
    rocksdb::ReadOptions ro;
    ro.snapshot = snapshot;
    ro.readahead_size = kForEachReadahead;
    Status result;
    {
      std::unique_ptr<rocksdb::Iterator> it(db_->NewIterator(ro));
      for (it->SeekToFirst(); it->Valid() && result.ok(); it->Next()) {
        const rocksdb::Slice k = it->key();
        // Copied: the callback may keep the value beyond the iterator's step.
        const std::string v = it->value().ToString();
        result = fn(std::string_view(k.data(), k.size()), v);
      }
      if (result.ok()) result = FromRocksDb(it->status());
    }
    db_->ReleaseSnapshot(snapshot);
    return result;
  }

  Status Get(std::string_view key, std::string* value) override {
    value->clear();
    if (closing_.load()) return ClosedError();
    std::shared_lock lock(mu_);
    if (!db_) return ClosedError();
    rocksdb::Status s = db_->Get(rocksdb::ReadOptions(), ToSlice(key), value);
    if (s.IsNotFound()) return Status::Error("Key not found");
    return FromRocksDb(s);
  }

  Status Has(std::string_view key, bool* has) override {
    std::string value;
    Status s = Get(key, &value);
    // False only when nothing came back and the lookup failed; a found
    // empty value counts as stored.
    *has = !(value.empty() && !s.ok());
    return s;
  }

  Status Set(std::string_view key, std::string_view value) override {
    if (closing_.load()) return ClosedError();
    std::shared_lock lock(mu_);
    if (!db_) return ClosedError();
    return FromRocksDb(db_->Put(SyncWrite(), ToSlice(key), ToSlice(value)));
  }

  std::string WALName() override { return ""; }

 private:
  // Shared by the operations, exclusive for Close.
  std::shared_mutex mu_;
  std::atomic<bool> closing_{false};
  std::unique_ptr<rocksdb::DB> db_ GUARDED_BY(mu_);
};

}  // namespace

Status OpenBgStore(const std::string& path, std::unique_ptr<Store>* store) {
  store->reset();
  rocksdb::Options options;
  options.create_if_missing = true;
  rocksdb::DB* db = nullptr;
  rocksdb::Status s = rocksdb::DB::Open(options, path, &db);
  if (!s.ok()) {
    base::FatalLine("Open bg store " + path + " failed: " + s.ToString());
  }
  *store = std::make_unique<BgStore>(db);
  return Status::OK();
}

}  // namespace vorl::store
