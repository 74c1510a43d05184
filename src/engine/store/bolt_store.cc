#include "engine/store/bolt_store.h"

#include <fcntl.h>
#include <lmdb.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <thread>

#include "base/thread_annotations.h"

namespace vorl::store {
namespace {

constexpr char kBucket[] = "gdocs";
// The map starts small and doubles whenever a write finds it full.
constexpr size_t kInitialMapSize = size_t{64} << 20;
constexpr auto kLockPoll = std::chrono::milliseconds(20);

Status LmdbError(const char* what, int rc) {
  return Status::Error(std::string(what) + ": " + mdb_strerror(rc));
}

Status ClosedError() { return Status::Error("store is closed"); }

MDB_val ToVal(std::string_view s) {
  MDB_val v;
  v.mv_size = s.size();
  v.mv_data = const_cast<char*>(s.data());
  return v;
}

std::string_view FromVal(const MDB_val& v) {
  return std::string_view(static_cast<const char*>(v.mv_data), v.mv_size);
}

// A read transaction, aborted when it goes out of scope.
class ReadTxn {
 public:
  ReadTxn() = default;
  ~ReadTxn() {
    if (txn_ != nullptr) mdb_txn_abort(txn_);
  }
  ReadTxn(const ReadTxn&) = delete;
  ReadTxn& operator=(const ReadTxn&) = delete;
  int Begin(MDB_env* env) { return mdb_txn_begin(env, nullptr, MDB_RDONLY, &txn_); }
  MDB_txn* get() const { return txn_; }

 private:
  MDB_txn* txn_ = nullptr;
};

class BoltStore : public Store {
 public:
  BoltStore(std::string path, int lock_fd, MDB_env* env, MDB_dbi dbi, size_t map_size)
      : path_(std::move(path)), lock_fd_(lock_fd), env_(env), dbi_(dbi), map_size_(map_size) {}
  ~BoltStore() override { Close(); }

  Status Close() override {
    // New calls fail at once, so a steady stream of them cannot keep Close
    // waiting for the exclusive hold.
    closing_.store(true);
    std::unique_lock lock(mu_);
    if (env_ == nullptr) return Status::OK();
    mdb_dbi_close(env_, dbi_);
    mdb_env_close(env_);
    env_ = nullptr;
    close(lock_fd_);  // releases the file lock
    lock_fd_ = -1;
    return Status::OK();
  }

  Status Delete(std::string_view key) override {
    return Write([&](MDB_txn* txn) {
      MDB_val k = ToVal(key);
      int rc = mdb_del(txn, dbi_, &k, nullptr);
      return rc == MDB_NOTFOUND ? MDB_SUCCESS : rc;
    });
  }

  Status ForEach(const ForEachFn& fn) override {
    if (closing_.load()) return ClosedError();
    std::shared_lock lock(mu_);
    if (env_ == nullptr) return ClosedError();
    ReadTxn txn;
    int rc = txn.Begin(env_);
    if (rc != MDB_SUCCESS) return LmdbError("begin read transaction", rc);
    MDB_cursor* cursor = nullptr;
    rc = mdb_cursor_open(txn.get(), dbi_, &cursor);
    if (rc != MDB_SUCCESS) return LmdbError("open cursor", rc);
    Status result;
    MDB_val k, v;
    for (rc = mdb_cursor_get(cursor, &k, &v, MDB_FIRST); rc == MDB_SUCCESS;
         rc = mdb_cursor_get(cursor, &k, &v, MDB_NEXT)) {
      result = fn(FromVal(k), FromVal(v));
      if (!result.ok()) break;
    }
    mdb_cursor_close(cursor);
    if (result.ok() && rc != MDB_NOTFOUND) result = LmdbError("walk", rc);
    return result;
  }

  Status Get(std::string_view key, std::string* value) override {
    value->clear();
    return Read(key, [&](std::string_view v) { value->assign(v); });
  }

  Status Has(std::string_view key, bool* has) override {
    *has = false;
    Status s = Read(key, [&](std::string_view v) { *has = !v.empty(); });
    if (!s.ok() && s.message() == kNotFound) return Status::OK();
    return s;
  }

  Status Set(std::string_view key, std::string_view value) override {
    return Write([&](MDB_txn* txn) {
      MDB_val k = ToVal(key);
      MDB_val v = ToVal(value);
      return mdb_put(txn, dbi_, &k, &v, 0);
    });
  }

  std::string WALName() override { return path_; }

 private:
  static constexpr char kNotFound[] = "Key not found";

  // Looks `key` up in a read transaction and hands the found value to `take`.
  template <typename Take>
  Status Read(std::string_view key, Take take) {
    if (closing_.load()) return ClosedError();
    std::shared_lock lock(mu_);
    if (env_ == nullptr) return ClosedError();
    ReadTxn txn;
    int rc = txn.Begin(env_);
    if (rc != MDB_SUCCESS) return LmdbError("begin read transaction", rc);
    MDB_val k = ToVal(key);
    MDB_val v;
    rc = mdb_get(txn.get(), dbi_, &k, &v);
    if (rc == MDB_NOTFOUND) return Status::Error(kNotFound);
    if (rc != MDB_SUCCESS) return LmdbError("get", rc);
    take(FromVal(v));
    return Status::OK();
  }

  // Runs `op` in its own write transaction and commits it. A full map is
  // doubled and the write tried again.
  template <typename Op>
  Status Write(Op op) {
    for (;;) {
      size_t seen_map_size;
      {
        if (closing_.load()) return ClosedError();
        std::shared_lock lock(mu_);
        if (env_ == nullptr) return ClosedError();
        seen_map_size = map_size_.load();
        MDB_txn* txn = nullptr;
        int rc = mdb_txn_begin(env_, nullptr, 0, &txn);
        if (rc != MDB_SUCCESS) return LmdbError("begin write transaction", rc);
        rc = op(txn);
        if (rc != MDB_SUCCESS) {
          mdb_txn_abort(txn);
          if (rc != MDB_MAP_FULL) return LmdbError("write", rc);
        } else {
          rc = mdb_txn_commit(txn);
          if (rc == MDB_SUCCESS) return Status::OK();
          if (rc != MDB_MAP_FULL) return LmdbError("commit", rc);
        }
      }
      // Resizing needs every transaction of this process to be finished.
      std::unique_lock lock(mu_);
      if (env_ == nullptr) return ClosedError();
      if (map_size_.load() == seen_map_size) {
        const size_t bigger = seen_map_size * 2;
        int rc = mdb_env_set_mapsize(env_, bigger);
        if (rc != MDB_SUCCESS) return LmdbError("grow map", rc);
        map_size_.store(bigger);
      }
    }
  }

  const std::string path_;
  // Shared by the operations, exclusive for Close and for growing the map.
  std::shared_mutex mu_;
  std::atomic<bool> closing_{false};
  int lock_fd_ GUARDED_BY(mu_);
  MDB_env* env_ GUARDED_BY(mu_);
  MDB_dbi dbi_;
  std::atomic<size_t> map_size_;
};

// Takes an exclusive lock on `fd`, trying until `timeout` has passed.
bool LockFile(int fd, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK && errno != EINTR) return false;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kLockPoll);
  }
}

}  // namespace

Status OpenBoltStore(const std::string& path, std::unique_ptr<Store>* store,
                     std::chrono::milliseconds lock_timeout) {
  store->reset();
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return Status::Error("open " + path + ": " + std::strerror(errno));
  if (!LockFile(fd, lock_timeout)) {
    const int err = errno;
    close(fd);
    return Status::Error("lock " + path + ": " + (err == EWOULDBLOCK ? "timeout" : std::strerror(err)));
  }
  MDB_env* env = nullptr;
  int rc = mdb_env_create(&env);
  if (rc != MDB_SUCCESS) {
    close(fd);
    return LmdbError("create environment", rc);
  }
  // The file's own size wins when it is larger than the initial map.
  mdb_env_set_mapsize(env, kInitialMapSize);
  mdb_env_set_maxdbs(env, 1);
  // NOTLS: read transactions are not tied to threads, so a ForEach callback
  // may read the same store.
  rc = mdb_env_open(env, path.c_str(), MDB_NOSUBDIR | MDB_NOTLS, 0600);
  MDB_dbi dbi = 0;
  if (rc == MDB_SUCCESS) {
    MDB_txn* txn = nullptr;
    rc = mdb_txn_begin(env, nullptr, 0, &txn);
    if (rc == MDB_SUCCESS) {
      rc = mdb_dbi_open(txn, kBucket, MDB_CREATE, &dbi);
      if (rc == MDB_SUCCESS) {
        rc = mdb_txn_commit(txn);
      } else {
        mdb_txn_abort(txn);
      }
    }
  }
  if (rc != MDB_SUCCESS) {
    mdb_env_close(env);
    close(fd);
    return LmdbError(("open " + path).c_str(), rc);
  }
  MDB_envinfo info;
  mdb_env_info(env, &info);
  *store = std::make_unique<BoltStore>(path, fd, env, dbi, info.me_mapsize);
  return Status::OK();
}

}  // namespace vorl::store
