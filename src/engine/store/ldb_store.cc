#include "engine/store/ldb_store.h"

#include <leveldb/db.h>
#include <leveldb/env.h>
#include <leveldb/options.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <shared_mutex>

#include "base/mutex.h"
#include "base/thread_annotations.h"
#include "engine/store/log_tail.h"

namespace vorl::store {
namespace {

leveldb::Slice ToSlice(std::string_view s) { return leveldb::Slice(s.data(), s.size()); }

Status FromLevelDb(const leveldb::Status& s) {
  if (s.ok()) return Status::OK();
  if (s.IsNotFound()) return Status::NotFound(s.ToString());
  if (s.IsCorruption()) return Status::Corruption(s.ToString());
  if (s.IsNotSupportedError()) return Status::NotSupported(s.ToString());
  if (s.IsInvalidArgument()) return Status::InvalidArgument(s.ToString());
  return Status::IOError(s.ToString());
}

// Every write is synced: a document whose Index returned survives a power
// loss, not only a killed process.
leveldb::WriteOptions SyncWrite() {
  leveldb::WriteOptions w;
  w.sync = true;
  return w;
}

leveldb::ReadOptions CheckedRead() {
  leveldb::ReadOptions r;
  r.verify_checksums = true;
  return r;
}

// The store's info log: passes every line on to the usual LOG file and keeps
// those that report damage LevelDB skipped while replaying its log.
class DamageLogger : public leveldb::Logger {
 public:
  explicit DamageLogger(leveldb::Logger* file) : file_(file) {}
  ~DamageLogger() override { delete file_; }

  void Logv(const char* format, std::va_list ap) override {
    std::va_list copy;
    va_copy(copy, ap);
    char line[512];
    std::vsnprintf(line, sizeof line, format, copy);
    va_end(copy);
    if (file_ != nullptr) file_->Logv(format, ap);
    const std::string_view text(line);
    if (text.find("dropping") != std::string_view::npos || text.find("orruption") != std::string_view::npos) {
      base::MutexLock lock(&mu_);
      if (!notes_.empty()) notes_ += "; ";
      notes_ += text;
    }
  }

  std::string notes() {
    base::MutexLock lock(&mu_);
    return notes_;
  }

  void Note(const std::string& text) {
    base::MutexLock lock(&mu_);
    if (!notes_.empty()) notes_ += "; ";
    notes_ += text;
  }

 private:
  leveldb::Logger* const file_;  // owned; may be null
  base::Mutex mu_;
  std::string notes_ GUARDED_BY(mu_);
};

class LdbStore : public Store {
 public:
  LdbStore(leveldb::DB* db, std::unique_ptr<DamageLogger> logger)
      : logger_(std::move(logger)), db_(db) {}
  ~LdbStore() override { Close(); }

  Status Close() override {
    // New calls fail at once, so a steady stream of them cannot keep Close
    // waiting for the exclusive hold.
    closing_.store(true);
    base::WriterLock lock(&mu_);
    db_.reset();  // before the logger it writes to
    return Status::OK();
  }

  Status Delete(std::string_view key) override {
    if (closing_.load()) return ClosedStoreError();
    base::ReaderLock lock(&mu_);
    if (!db_) return ClosedStoreError();
    return FromLevelDb(db_->Delete(SyncWrite(), ToSlice(key)));
  }

  Status ForEach(const ForEachFn& fn, uint64_t* damaged) override {
    // Damage stops the walk with the iterator's error; no pair is skipped.
    if (damaged != nullptr) *damaged = 0;
    if (closing_.load()) return ClosedStoreError();
    base::ReaderLock lock(&mu_);
    if (!db_) return ClosedStoreError();
    // An iterator reads one implicit snapshot.
    std::unique_ptr<leveldb::Iterator> it(db_->NewIterator(CheckedRead()));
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
    if (closing_.load()) return ClosedStoreError();
    base::ReaderLock lock(&mu_);
    if (!db_) return ClosedStoreError();
    return FromLevelDb(db_->Get(CheckedRead(), ToSlice(key), value));
  }

  Status Has(std::string_view key, bool* has) override {
    *has = false;
    if (closing_.load()) return ClosedStoreError();
    base::ReaderLock lock(&mu_);
    if (!db_) return ClosedStoreError();
    std::string value;
    leveldb::Status s = db_->Get(CheckedRead(), ToSlice(key), &value);
    if (s.IsNotFound()) return Status::OK();
    if (!s.ok()) return FromLevelDb(s);
    *has = true;
    return Status::OK();
  }

  Status Set(std::string_view key, std::string_view value) override {
    if (closing_.load()) return ClosedStoreError();
    base::ReaderLock lock(&mu_);
    if (!db_) return ClosedStoreError();
    return FromLevelDb(db_->Put(SyncWrite(), ToSlice(key), ToSlice(value)));
  }

  std::string WALName() override { return ""; }

  std::string RecoveryNotes() override { return logger_->notes(); }
  uint64_t RecordsCutOff() override { return cut_; }
  void set_cut(uint64_t cut) { cut_ = cut; }

 private:
  const std::unique_ptr<DamageLogger> logger_;  // outlives db_
  // Shared by the operations, exclusive for Close, so no call runs on a
  // closed handle.
  base::SharedMutex mu_;
  std::atomic<bool> closing_{false};
  uint64_t cut_ = 0;  // set once, before the store is handed out
  std::unique_ptr<leveldb::DB> db_ GUARDED_BY(mu_);
};

}  // namespace

Status OpenLdbStore(const std::string& path, std::unique_ptr<Store>* store) {
  store->reset();
  leveldb::Options options;
  // Default options, except that a new path makes a new store and that the
  // info log is watched for damage skipped during the open.
  options.create_if_missing = true;
  leveldb::Env* env = leveldb::Env::Default();
  env->CreateDir(path);  // the LOG file lives inside; an error shows at Open
  leveldb::Logger* file = nullptr;
  if (!env->NewLogger(path + "/LOG", &file).ok()) file = nullptr;
  auto logger = std::make_unique<DamageLogger>(file);
  options.info_log = logger.get();
  // Read before the open replays (and then drops) the logs.
  std::string cut_notes;
  const uint64_t cut = CountCutRecordsInFolder(path, &cut_notes);
  if (cut > 0) logger->Note(cut_notes);
  leveldb::DB* db = nullptr;
  leveldb::Status s = leveldb::DB::Open(options, path, &db);
  if (!s.ok()) return FromLevelDb(s);
  auto opened = std::make_unique<LdbStore>(db, std::move(logger));
  opened->set_cut(cut);
  *store = std::move(opened);
  return Status::OK();
}

}  // namespace vorl::store
