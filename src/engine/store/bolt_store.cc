#include "engine/store/bolt_store.h"

#include "engine/store/bolt_check.h"

#include <fcntl.h>
#include <lmdb.h>
#include <nettle/sha2.h>
#include <sys/file.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <thread>
#include <utility>
#include <vector>

#include "base/mutex.h"
#include "base/log.h"
#include "base/thread_annotations.h"

namespace vorl::store {
namespace {

constexpr char kBucket[] = "gdocs";
// The map starts small and doubles whenever a write finds it full.
constexpr size_t kInitialMapSize = size_t{64} << 20;
constexpr auto kLockPoll = std::chrono::milliseconds(20);

Status LmdbError(const char* what, int rc) {
  return Status::IOError(std::string(what) + ": " + mdb_strerror(rc));
}

MDB_val ToVal(std::string_view s) {
  MDB_val v;
  v.mv_size = s.size();
  v.mv_data = const_cast<char*>(s.data());
  return v;
}

std::string_view FromVal(const MDB_val& v) {
  return std::string_view(static_cast<const char*>(v.mv_data), v.mv_size);
}

// ---- Slots and the value frame.
//
// The B+tree takes keys of 1 to 511 bytes. Such an id is its own slot; any
// other id (empty, or longer) lives in the slot kDigestMark + SHA-256(id).
// Every value is written in a frame that carries a checksum and the full id,
// so a read can tell a damaged value, and a slot that holds another id, from
// the value it asked for:
//
//   0xFF 0x01 | CRC-32 of the rest (4 bytes, little-endian)
//   | id length (4 bytes, little-endian) | id | the caller's value
//
// No value written before frames existed starts with 0xFF (they are CBOR
// maps), so those are read as they are, unchecked.

constexpr size_t kMaxSlotKey = 511;
constexpr char kDigestMark = '\xff';
constexpr size_t kDigestSlotSize = 1 + SHA256_DIGEST_SIZE;
constexpr char kFrameMark = '\xff';
constexpr char kFrameVersion = '\x01';
constexpr size_t kFrameHeader = 2 + 4 + 4;

bool IsPlainSlot(std::string_view id) { return !id.empty() && id.size() <= kMaxSlotKey; }

// Whether `key` has the shape of a digest slot (a plain id may, too).
bool LooksLikeDigestSlot(std::string_view key) {
  return key.size() == kDigestSlotSize && key[0] == kDigestMark;
}

std::string Slot(std::string_view id) {
  if (IsPlainSlot(id)) return std::string(id);
  sha256_ctx ctx;
  sha256_init(&ctx);
  sha256_update(&ctx, id.size(), reinterpret_cast<const uint8_t*>(id.data()));
  std::string slot(kDigestSlotSize, kDigestMark);
  sha256_digest(&ctx, SHA256_DIGEST_SIZE, reinterpret_cast<uint8_t*>(slot.data() + 1));
  return slot;
}

void PutU32(uint32_t v, char* out) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((v >> (8 * i)) & 0xff);
}

uint32_t GetU32(const char* in) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<uint8_t>(in[i])) << (8 * i);
  return v;
}

uint32_t Crc(std::string_view bytes) {
  uLong crc = crc32(0L, Z_NULL, 0);
  // zlib takes lengths as uInt; values may in principle be larger.
  while (!bytes.empty()) {
    const size_t n = std::min<size_t>(bytes.size(), 1u << 30);
    crc = crc32(crc, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(n));
    bytes.remove_prefix(n);
  }
  return static_cast<uint32_t>(crc);
}

std::string Frame(std::string_view id, std::string_view value) {
  std::string out(kFrameHeader, '\0');
  out[0] = kFrameMark;
  out[1] = kFrameVersion;
  PutU32(static_cast<uint32_t>(id.size()), &out[6]);
  out.append(id);
  out.append(value);
  PutU32(Crc(std::string_view(out).substr(6)), &out[2]);
  return out;
}

// A stored value, read back.
struct Unframed {
  bool damaged = false;  // checksum or layout wrong, or id does not fit the slot
  bool framed = false;   // false: a value from before frames, taken as it is
  std::string_view id;
  std::string_view value;
};

Unframed Unframe(std::string_view slot, std::string_view stored) {
  Unframed u;
  if (stored.empty() || stored[0] != kFrameMark) {
    // Unframed values only ever existed under plain slots.
    u.damaged = !IsPlainSlot(slot) || LooksLikeDigestSlot(slot);
    u.id = slot;
    u.value = stored;
    return u;
  }
  u.framed = true;
  u.damaged = true;
  if (stored.size() < kFrameHeader || stored[1] != kFrameVersion) return u;
  if (Crc(stored.substr(6)) != GetU32(&stored[2])) return u;
  const uint32_t id_len = GetU32(&stored[6]);
  if (id_len > stored.size() - kFrameHeader) return u;
  u.id = stored.substr(kFrameHeader, id_len);
  u.value = stored.substr(kFrameHeader + id_len);
  u.damaged = Slot(u.id) != slot;
  return u;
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
    base::WriterLock lock(&mu_);
    if (env_ == nullptr) return Status::OK();
    mdb_dbi_close(env_, dbi_);
    mdb_env_close(env_);
    env_ = nullptr;
    close(lock_fd_);  // releases the file lock
    lock_fd_ = -1;
    return Status::OK();
  }

  Status Delete(std::string_view key) override {
    const std::string slot = Slot(key);
    return Write([&](MDB_txn* txn) {
      MDB_val k = ToVal(slot);
      if (LooksLikeDigestSlot(slot)) {
        // Only remove the slot when it holds this id.
        MDB_val v;
        int rc = mdb_get(txn, dbi_, &k, &v);
        if (rc == MDB_NOTFOUND) return MDB_SUCCESS;
        if (rc != MDB_SUCCESS) return rc;
        const Unframed u = Unframe(slot, FromVal(v));
        if (!u.damaged && u.id != key) return MDB_SUCCESS;
      }
      int rc = mdb_del(txn, dbi_, &k, nullptr);
      return rc == MDB_NOTFOUND ? MDB_SUCCESS : rc;
    });
  }

  // Pairs come in ascending id order. Ids that live under a digest slot are
  // gathered first and merged into the walk of the plain slots.
  Status ForEach(const ForEachFn& fn, uint64_t* damaged) override {
    if (damaged != nullptr) *damaged = 0;
    if (closing_.load()) return ClosedStoreError();
    base::ReaderLock lock(&mu_);
    if (env_ == nullptr) return ClosedStoreError();
    ReadTxn txn;
    int rc = txn.Begin(env_);
    if (rc != MDB_SUCCESS) return LmdbError("begin read transaction", rc);
    MDB_stat stat;
    rc = mdb_stat(txn.get(), dbi_, &stat);
    if (rc != MDB_SUCCESS) return LmdbError("stat", rc);
    MDB_cursor* cursor = nullptr;
    rc = mdb_cursor_open(txn.get(), dbi_, &cursor);
    if (rc != MDB_SUCCESS) return LmdbError("open cursor", rc);

    uint64_t seen = 0;
    uint64_t bad = 0;
    MDB_val k, v;
    // Digest slots: copies of (id, value), sorted by id.
    std::vector<std::pair<std::string, std::string>> digested;
    {
      k = ToVal(std::string_view(&kDigestMark, 1));
      for (rc = mdb_cursor_get(cursor, &k, &v, MDB_SET_RANGE); rc == MDB_SUCCESS;
           rc = mdb_cursor_get(cursor, &k, &v, MDB_NEXT)) {
        const std::string_view slot = FromVal(k);
        if (!LooksLikeDigestSlot(slot)) continue;
        const Unframed u = Unframe(slot, FromVal(v));
        if (!u.damaged && !IsPlainSlot(u.id)) digested.emplace_back(u.id, u.value);
      }
      std::sort(digested.begin(), digested.end());
    }

    Status result;
    size_t next_digested = 0;
    auto emit_digested_below = [&](const std::string_view* bound) {
      while (result.ok() && next_digested < digested.size() &&
             (bound == nullptr || std::string_view(digested[next_digested].first) < *bound)) {
        const auto& [id, value] = digested[next_digested++];
        result = fn(id, value);
      }
    };
    for (rc = mdb_cursor_get(cursor, &k, &v, MDB_FIRST); rc == MDB_SUCCESS && result.ok();
         rc = mdb_cursor_get(cursor, &k, &v, MDB_NEXT)) {
      ++seen;
      const std::string_view slot = FromVal(k);
      const Unframed u = Unframe(slot, FromVal(v));
      if (u.damaged) {
        ++bad;
        continue;
      }
      if (!IsPlainSlot(u.id)) continue;  // a digest slot, merged by id
      emit_digested_below(&u.id);
      if (result.ok()) result = fn(u.id, u.value);
    }
    if (result.ok() && rc == MDB_NOTFOUND) emit_digested_below(nullptr);
    mdb_cursor_close(cursor);
    if (damaged != nullptr) *damaged = bad;
    if (!result.ok()) return result;
    if (rc != MDB_NOTFOUND) return LmdbError("walk", rc);
    if (seen != stat.ms_entries) {
      return Status::IOError(base::StrFormat("walk: %llu of %llu entries readable",
                                           static_cast<unsigned long long>(seen),
                                           static_cast<unsigned long long>(stat.ms_entries)));
    }
    return Status::OK();
  }

  Status Get(std::string_view key, std::string* value) override {
    value->clear();
    return Read(key, [&](std::string_view v) { value->assign(v); });
  }

  Status Has(std::string_view key, bool* has) override {
    *has = false;
    Status s = Read(key, [&](std::string_view v) { *has = !v.empty(); });
    if (s.IsNotFound()) return Status::OK();
    return s;
  }

  Status Set(std::string_view key, std::string_view value) override {
    const std::string slot = Slot(key);
    const std::string framed = Frame(key, value);
    bool taken = false;
    Status s = Write([&](MDB_txn* txn) {
      MDB_val k = ToVal(slot);
      if (LooksLikeDigestSlot(slot)) {
        // A slot of this shape may hold another id (a plain id that looks
        // like a digest, or a digest collision): never overwrite it.
        MDB_val old;
        int rc = mdb_get(txn, dbi_, &k, &old);
        if (rc != MDB_SUCCESS && rc != MDB_NOTFOUND) return rc;
        if (rc == MDB_SUCCESS) {
          const Unframed u = Unframe(slot, FromVal(old));
          if (!u.damaged && u.id != key) {
            taken = true;
            return MDB_KEYEXIST;
          }
        }
      }
      MDB_val v = ToVal(framed);
      return mdb_put(txn, dbi_, &k, &v, 0);
    });
    if (taken) return Status::InvalidArgument("write: the key's slot holds another key");
    return s;
  }

  std::string WALName() override { return path_; }

 private:
  static constexpr char kNotFound[] = "Key not found";

  // Looks `key` up in a read transaction and hands the found value to `take`.
  template <typename Take>
  Status Read(std::string_view key, Take take) {
    if (closing_.load()) return ClosedStoreError();
    base::ReaderLock lock(&mu_);
    if (env_ == nullptr) return ClosedStoreError();
    ReadTxn txn;
    int rc = txn.Begin(env_);
    if (rc != MDB_SUCCESS) return LmdbError("begin read transaction", rc);
    const std::string slot = Slot(key);
    MDB_val k = ToVal(slot);
    MDB_val v;
    rc = mdb_get(txn.get(), dbi_, &k, &v);
    if (rc == MDB_NOTFOUND) return Status::NotFound(kNotFound);
    if (rc != MDB_SUCCESS) return LmdbError("get", rc);
    const Unframed u = Unframe(slot, FromVal(v));
    if (u.damaged) return Status::Corruption("get: stored value is damaged");
    if (u.id != key) return Status::NotFound(kNotFound);  // the slot holds another id
    take(u.value);
    return Status::OK();
  }

  // Runs `op` in its own write transaction and commits it. A full map is
  // doubled and the write tried again.
  template <typename Op>
  Status Write(Op op) {
    for (;;) {
      size_t seen_map_size;
      {
        if (closing_.load()) return ClosedStoreError();
        base::ReaderLock lock(&mu_);
        if (env_ == nullptr) return ClosedStoreError();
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
      base::WriterLock lock(&mu_);
      if (env_ == nullptr) return ClosedStoreError();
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
  base::SharedMutex mu_;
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
  if (fd < 0) return Status::FromErrno("open " + path, errno);
  if (!LockFile(fd, lock_timeout)) {
    const int err = errno;
    close(fd);
    return Status::IOError("lock " + path + ": " + (err == EWOULDBLOCK ? "timeout" : std::strerror(err)));
  }
  // The library trusts the file: a damaged header or tree sends it into a
  // division by zero or reads past the file (SIGFPE, SIGBUS, SIGSEGV).
  // Follow every tree with plain reads before the library sees the file.
  Status sound = CheckBoltFile(fd);
  if (!sound.ok()) {
    close(fd);
    return Status::Corruption("open " + path + ": " + sound.message());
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
