// The engine's persistent store: opening and reloading the partitions at
// start, one writer per partition, and the store queries.
#include "engine/store_worker.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <future>
#include <thread>

#include "base/log.h"
#include "engine/engine_impl.h"
#include "engine/store/codec.h"
#include "engine/store/store.h"
#include "hash/murmur.h"

namespace vorl::engine {
namespace {

// Creates `folder` and every missing parent with permission 0700.
Status MakeFolders(const std::string& folder) {
  struct stat st;
  for (size_t end = 0; end != std::string::npos;) {
    end = folder.find('/', end + 1);
    const std::string prefix = folder.substr(0, end);
    if (prefix.empty() || prefix == ".") continue;
    if (mkdir(prefix.c_str(), 0700) == 0) continue;
    const int err = errno;
    if (err == EEXIST && stat(prefix.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    return Status::IOError("mkdir " + prefix + ": " + std::strerror(err == EEXIST ? ENOTDIR : err));
  }
  return Status::OK();
}

// Opens one partition into *db. A failure is fatal with `fatal`, else
// returned with the path in its message.
Status OpenPartition(const std::string& path, const std::string& kind, bool fatal,
                     std::shared_ptr<store::Store>* db) {
  std::unique_ptr<store::Store> opened;
  Status s = store::OpenStore(path, &opened, kind);
  if (s.ok() && opened == nullptr) s = Status::IOError("no store came back");
  if (!s.ok()) {
    if (fatal) base::FatalLine("Unable to open database " + path + ": " + s.message());
    return s;
  }
  *db = std::shared_ptr<store::Store>(std::move(opened));
  return Status::OK();
}

}  // namespace

std::string StorePartitionPath(const std::string& folder, int shard) {
  return folder + "/vorl." + std::to_string(shard);
}

uint32_t EngineImpl::storePartition(const std::string& docId) const {
  return hash::Sum32(docId) % static_cast<uint32_t>(initOptions.StoreShards);
}

void EngineImpl::InitStore() {
  for (int shard = 0; shard < initOptions.StoreShards; ++shard) {
    storeIndexDocChans.push_back(std::make_unique<base::Chan<storeIndexDocReq>>(0));
    storeOrderMu.push_back(std::make_unique<std::mutex>());
  }
  storeInitChan = std::make_unique<base::Chan<bool>>(static_cast<size_t>(initOptions.StoreShards));
}

Status EngineImpl::Store(bool fatal) {
  const std::string& folder = initOptions.StoreFolder;
  const int shards = initOptions.StoreShards;
  Status s = MakeFolders(folder);
  if (!s.ok()) {
    if (fatal) VORL_FATALF("Can not create directory: %s ; %s", folder.c_str(), s.message().c_str());
    return s;
  }

  dbs.resize(shards);
  for (int shard = 0; shard < shards; ++shard) {
    s = OpenPartition(StorePartitionPath(folder, shard), initOptions.StoreEngine, fatal, &dbs[shard]);
    if (!s.ok()) return s;
    const std::string notes = dbs[shard]->RecoveryNotes();
    if (!notes.empty()) {
      base::LogLine("Store " + StorePartitionPath(folder, shard) + ": damage found while opening: " + notes);
    }
  }

  std::vector<std::thread> reloads;
  for (int shard = 0; shard < shards; ++shard) reloads.emplace_back([this, shard] { storeInit(shard); });
  for (int i = 0; i < shards; ++i) storeInitChan->Recv();
  for (std::thread& t : reloads) t.join();

  // Every reloaded document must have reached its shard before the stores
  // are reopened and the writers start.
  counterWatch.WaitUntil([&] { return numDocsIndexed.load() == numIndexingReqs.load(); });

  for (int shard = 0; shard < shards; ++shard) {
    dbs[shard]->Close();
    dbs[shard].reset();
    s = OpenPartition(StorePartitionPath(folder, shard), initOptions.StoreEngine, fatal, &dbs[shard]);
    if (!s.ok()) return s;
  }

  for (int shard = 0; shard < shards; ++shard) startWorker([this, shard] { storeIndexDoc(shard); });
  return Status::OK();
}

void EngineImpl::storeInit(int shard) {
  uint64_t reloaded = 0;
  uint64_t undecodable = 0;
  uint64_t damaged = 0;
  const uint64_t cut = dbs[shard]->RecordsCutOff();
  Status walk = dbs[shard]->ForEach(
      [&](std::string_view key, std::string_view value) {
        types::DocData data;
        // A value that does not decode is skipped and counted; the walk goes on.
        if (store::DecodeDocData(value, &data).ok()) {
          internalIndexDoc(std::string(key), std::move(data), false);
          ++reloaded;
        } else {
          ++undecodable;
        }
        return Status::OK();
      },
      &damaged);
  // Whatever could not be read is said, so a user learns that data was lost.
  if (undecodable + damaged + cut > 0 || !walk.ok()) {
    std::string line = base::StrFormat(
        "Store %s: reloaded %llu documents, skipped %llu damaged",
        StorePartitionPath(initOptions.StoreFolder, shard).c_str(),
        static_cast<unsigned long long>(reloaded),
        static_cast<unsigned long long>(undecodable + damaged + cut));
    if (!walk.ok()) line += "; the walk stopped early: " + walk.message();
    base::LogLine(line);
  }
  storeInitChan->Send(true);
}

void EngineImpl::storeIndexDoc(int shard) {
  store::Store& db = *dbs[shard];
  const std::string path = StorePartitionPath(initOptions.StoreFolder, shard);
  // The first write or delete this partition refused. Later ones are
  // refused too: applying them could leave the partition with a removal
  // lost under a later write, or a write lost under a later one.
  Status failed;
  while (std::optional<storeIndexDocReq> r = storeIndexDocChans[shard]->Recv()) {
    storeIndexDocReq& request = *r;
    Status s;
    bool write_failed = false;
    if (!failed.ok()) {
      s = Status::IOError("the partition refuses writes since an earlier one failed: " + failed.message());
    } else if (request.remove) {
      s = db.Delete(request.docId);
      write_failed = !s.ok();
    } else {
      std::string bytes;
      s = store::EncodeDocData(request.data, &bytes);
      if (s.ok()) {
        s = db.Set(request.docId, bytes);
        write_failed = !s.ok();
      }
    }
    if (s.ok()) {
      if (!request.remove) {
        numDocsStored.fetch_add(1);
        counterWatch.Notify();
      }
    } else {
      // Refused: said, never passed off as stored or removed.
      base::Log("Store", path + ":", "document", request.docId, request.remove ? "not removed:" : "not stored:",
                s.message());
      if (write_failed) {
        failed = s;
        base::Log("Store", path + ":", "refusing every later write and removal");
        base::MutexLock lock(&storeErrorMu);
        if (storeError.ok()) storeError = Status::IOError("store partition " + path + ": " + s.message());
      }
    }
    if (request.result != nullptr) *request.result = s;
    if (request.applied != nullptr) request.applied->set_value();
  }
}

Status EngineImpl::storeSend(uint32_t partition, storeIndexDocReq request) {
  std::promise<void> applied;
  std::future<void> done = applied.get_future();
  Status result;
  request.applied = &applied;
  request.result = &result;
  // The writer sets `applied` once the pair is on disk (or the delete done);
  // a closed queue (engine being destroyed) drops the request.
  if (!storeIndexDocChans[partition]->Send(std::move(request))) return Status::IOError("store is closed");
  done.wait();
  return result;
}

Status EngineImpl::storeRemoveDoc(const std::string& docId, uint32_t shard) {
  storeIndexDocReq request;
  request.docId = docId;
  request.remove = true;
  return storeSend(shard, std::move(request));
}

Status EngineImpl::StoreStatus() const {
  base::MutexLock lock(&storeErrorMu);
  return storeError;
}

void EngineImpl::closeStores() {
  for (const auto& db : dbs) {
    if (db) db->Close();
  }
}

bool EngineImpl::HasDocDB(const std::string& docId) const {
  if (dbs.empty()) return false;
  const uint32_t shard = storePartition(docId);
  bool has = false;
  Status s = dbs[shard]->Has(docId, &has);
  if (!s.ok()) base::Log("engine.dbs[shard].Has(b[0:length]): ", s.message());
  return has;
}

namespace {

// Pairs a kind found damaged are not handed out; say so.
void LogSkipped(const char* what, size_t partition, uint64_t damaged, const Status& walk) {
  if (damaged > 0) {
    base::LogLine(base::StrFormat("%s: store partition %zu: skipped %llu damaged", what, partition,
                                  static_cast<unsigned long long>(damaged)));
  }
  if (!walk.ok()) base::LogLine(base::StrFormat("%s: store partition %zu: %s", what, partition, walk.message().c_str()));
}

}  // namespace

std::vector<std::string> EngineImpl::GetDBAllIds() const {
  std::vector<std::string> ids;
  for (size_t shard = 0; shard < dbs.size(); ++shard) {
    uint64_t damaged = 0;
    Status walk = dbs[shard]->ForEach(
        [&](std::string_view key, std::string_view) {
          ids.emplace_back(key);
          return Status::OK();
        },
        &damaged);
    LogSkipped("GetDBAllIds", shard, damaged, walk);
  }
  return ids;
}

void EngineImpl::GetDBAllDocs(std::vector<std::string>* docsId, std::vector<types::DocData>* docsData) const {
  docsId->clear();
  docsData->clear();
  for (size_t shard = 0; shard < dbs.size(); ++shard) {
    uint64_t damaged = 0;
    Status walk = dbs[shard]->ForEach(
        [&](std::string_view key, std::string_view value) {
          docsId->emplace_back(key);
          types::DocData data;
          Status s = store::DecodeDocData(value, &data);
          if (!s.ok()) base::Log("dec.decode: ", s.message());
          docsData->push_back(std::move(data));
          return Status::OK();
        },
        &damaged);
    LogSkipped("GetDBAllDocs", shard, damaged, walk);
  }
}

}  // namespace vorl::engine
