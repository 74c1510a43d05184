// The "bg" kind, built as its own module (see bg_store_module.h).
#include <rocksdb/db.h>
#include <rocksdb/options.h>
#include <rocksdb/snapshot.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <shared_mutex>

#include "base/mutex.h"
#include "base/thread_annotations.h"
#include "engine/store/bg_store_module.h"

namespace vorl::store {
namespace {

// Read-ahead of ForEach: about a thousand entries of a typical document.
constexpr size_t kForEachReadahead = 1000 * 1024;

rocksdb::Slice ToSlice(std::string_view s) { return rocksdb::Slice(s.data(), s.size()); }

Status FromRocksDb(const rocksdb::Status& s) {
  if (s.ok()) return Status::OK();
  if (s.IsNotFound()) return Status::NotFound(s.ToString());
  if (s.IsCorruption()) return Status::Corruption(s.ToString());
  if (s.IsNotSupported()) return Status::NotSupported(s.ToString());
  if (s.IsInvalidArgument()) return Status::InvalidArgument(s.ToString());
  return Status::IOError(s.ToString());
}

rocksdb::WriteOptions SyncWrite() {
  rocksdb::WriteOptions w;
  w.sync = true;
  return w;
}

// The store's info log: writes every line to the LOG file in the store's
// folder and keeps those that report damage RocksDB skipped while replaying
// its log. The file is written with plain appends whose errors are ignored:
// RocksDB's own log file aborts the process on the write after a failed one,
// which a full disk makes certain.
class DamageLogger : public rocksdb::Logger {
 public:
  explicit DamageLogger(const std::string& path)
      : fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644)) {
    SetInfoLogLevel(rocksdb::InfoLogLevel::INFO_LEVEL);
  }
  ~DamageLogger() override {
    if (fd_ >= 0) ::close(fd_);
  }

  using rocksdb::Logger::Logv;
  void Logv(const rocksdb::InfoLogLevel level, const char* format, va_list ap) override {
    if (level < GetInfoLogLevel()) return;
    char line[1024];
    const int n = std::vsnprintf(line, sizeof line, format, ap);
    const std::string_view text(line, n < 0 ? 0 : std::min(static_cast<size_t>(n), sizeof line - 1));
    if (fd_ >= 0) {
      std::string out = text.empty() || text.back() != '\n' ? std::string(text) + "\n" : std::string(text);
      [[maybe_unused]] ssize_t ignored = ::write(fd_, out.data(), out.size());
    }
    if (text.find("dropping") != std::string_view::npos) {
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
  const int fd_;  // -1 when the file could not be opened
  base::Mutex mu_;
  std::string notes_ GUARDED_BY(mu_);
};

class BgStore : public Store {
 public:
  BgStore(rocksdb::DB* db, std::shared_ptr<DamageLogger> logger) : logger_(std::move(logger)), db_(db) {}
  ~BgStore() override { Close(); }

  Status Close() override {
    // New calls fail at once, so a steady stream of them cannot keep Close
    // waiting for the exclusive hold.
    closing_.store(true);
    base::WriterLock lock(&mu_);
    if (!db_) return Status::OK();
    rocksdb::Status s = db_->Close();
    db_.reset();
    return FromRocksDb(s);
  }

  Status Delete(std::string_view key) override {
    if (closing_.load()) return ClosedStoreError();
    base::ReaderLock lock(&mu_);
    if (!db_) return ClosedStoreError();
    return FromRocksDb(db_->Delete(SyncWrite(), ToSlice(key)));
  }

  Status ForEach(const ForEachFn& fn, uint64_t* damaged) override {
    // Damage stops the walk with the iterator's error; no pair is skipped.
    if (damaged != nullptr) *damaged = 0;
    if (closing_.load()) return ClosedStoreError();
    base::ReaderLock lock(&mu_);
    if (!db_) return ClosedStoreError();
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
    if (closing_.load()) return ClosedStoreError();
    base::ReaderLock lock(&mu_);
    if (!db_) return ClosedStoreError();
    rocksdb::Status s = db_->Get(rocksdb::ReadOptions(), ToSlice(key), value);
    if (s.IsNotFound()) return Status::NotFound("Key not found");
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
    if (closing_.load()) return ClosedStoreError();
    base::ReaderLock lock(&mu_);
    if (!db_) return ClosedStoreError();
    return FromRocksDb(db_->Put(SyncWrite(), ToSlice(key), ToSlice(value)));
  }

  std::string WALName() override { return ""; }

  std::string RecoveryNotes() override { return logger_->notes(); }
  uint64_t RecordsCutOff() override { return cut_; }
  void set_cut(uint64_t cut) { cut_ = cut; }

 private:
  const std::shared_ptr<DamageLogger> logger_;
  // Shared by the operations, exclusive for Close.
  base::SharedMutex mu_;
  std::atomic<bool> closing_{false};
  uint64_t cut_ = 0;  // set once, before the store is handed out
  std::unique_ptr<rocksdb::DB> db_ GUARDED_BY(mu_);
};

Status Open(const std::string& path, uint64_t cut, const std::string& cut_notes, std::unique_ptr<Store>* store) {
  store->reset();
  rocksdb::Options options;
  options.create_if_missing = true;
  // A damaged log record is skipped and the replay goes on, so every intact
  // write after it comes back (the default stops at the first damage and
  // silently drops the rest); what was skipped shows in RecoveryNotes.
  options.wal_recovery_mode = rocksdb::WALRecoveryMode::kSkipAnyCorruptedRecords;
  ::mkdir(path.c_str(), 0755);  // the LOG file lives inside; an error shows at Open
  auto logger = std::make_shared<DamageLogger>(path + "/LOG");
  options.info_log = logger;
  if (cut > 0) logger->Note(cut_notes);
  rocksdb::DB* db = nullptr;
  rocksdb::Status s = rocksdb::DB::Open(options, path, &db);
  if (!s.ok()) return FromRocksDb(s);
  auto opened = std::make_unique<BgStore>(db, std::move(logger));
  opened->set_cut(cut);
  *store = std::move(opened);
  return Status::OK();
}

}  // namespace
}  // namespace vorl::store

extern "C" {

__attribute__((visibility("default"))) extern const uint32_t vorl_store_bg_abi;
const uint32_t vorl_store_bg_abi = vorl::store::kBgModuleAbi;

__attribute__((visibility("default"))) void vorl_store_bg_open(vorl::store::BgOpenCall* call) {
  call->status = vorl::store::Open(call->path, call->cut, call->cutNotes, &call->store);
}

}  // extern "C"
