// The public Engine: a handle that forwards each call to its EngineImpl.
#include "vorl/engine.h"

#include <utility>

#include "engine/engine_impl.h"
#include "segmenter/segmenter_access.h"

namespace vorl::engine {

// The constructor always creates an EngineImpl, so every method below can forward through impl_
// without checking it.
Engine::Engine() : impl_(std::make_unique<EngineImpl>()) {}
// Destroying the handle destroys its EngineImpl with it.
Engine::~Engine() = default;

// The engine is built in a local and handed over only after Start succeeds with fatal=false. On
// failure *engine is left untouched, and the half-started engine is destroyed along with `opened`.
Status Engine::Open(types::EngineOpts options, std::unique_ptr<Engine>* engine) {
  auto opened = std::make_unique<Engine>();
  Status s = opened->impl_->Start(std::move(options), /*fatal=*/false);
  if (!s.ok()) return s;
  *engine = std::move(opened);
  return Status::OK();
}

void Engine::Init(types::EngineOpts options) { impl_->Init(std::move(options)); }

// The public segmenter is unwrapped to its implementation through SegmenterAccess. Returning *this
// lets set-up be chained, as in engine.WithZem(seg).Init(opts).
Engine& Engine::WithZem(segmenter::Segmenter segmenter) {
  impl_->WithZem(segmenter::SegmenterAccess::Impl(segmenter));
  return *this;
}

void Engine::Flush() { impl_->Flush(); }
void Engine::Close() { impl_->Close(); }

uint64_t Engine::NumTokenIndexAdded() const { return impl_->NumTokenIndexAdded(); }
uint64_t Engine::NumDocsIndexed() const { return impl_->NumDocsIndexed(); }
uint64_t Engine::NumDocsRemoved() const { return impl_->NumDocsRemoved(); }
EngineCounters Engine::Counters() const { return impl_->Counters(); }

Status Engine::UsedMem(int64_t* bytes) const { return impl_->UsedMem(bytes); }
Status Engine::UsedDisk(int64_t* bytes) const { return impl_->UsedDisk(bytes); }
void Engine::CheckMem() { impl_->CheckMem(); }

void Engine::Index(const std::string& docId, types::DocData data, bool forceUpdate) {
  impl_->Index(docId, std::move(data), forceUpdate);
}
// The whole batch is moved into the implementation, so the caller's vector should not be relied on
// afterwards.
void Engine::IndexBatch(std::vector<IndexRequest> docs) { impl_->IndexBatch(std::move(docs)); }
void Engine::RemoveDoc(const std::string& docId, bool forceUpdate) { impl_->RemoveDoc(docId, forceUpdate); }
bool Engine::HasDoc(const std::string& docId) const { return impl_->HasDoc(docId); }

std::vector<std::string> Engine::Segment(const std::string& content) const { return impl_->Segment(content); }
std::vector<std::string> Engine::Tokens(const types::SearchReq& request) const { return impl_->Tokens(request); }
std::vector<std::string> Engine::PinYin(const std::string& hans) const { return impl_->PinYin(hans); }

types::SearchResp Engine::Search(types::SearchReq request) { return impl_->Search(std::move(request)); }
types::SearchDoc Engine::SearchDoc(types::SearchReq request) { return impl_->SearchDoc(std::move(request)); }
types::SearchID Engine::SearchID(types::SearchReq request) { return impl_->SearchID(std::move(request)); }

Status Engine::StoreStatus() const { return impl_->StoreStatus(); }
bool Engine::HasDocDB(const std::string& docId) const { return impl_->HasDocDB(docId); }
std::vector<std::string> Engine::GetDBAllIds() const { return impl_->GetDBAllIds(); }
// Both output vectors belong to the caller and are filled by the implementation.
void Engine::GetDBAllDocs(std::vector<std::string>* docsId, std::vector<types::DocData>* docsData) const {
  impl_->GetDBAllDocs(docsId, docsData);
}

// The returned reference points into the EngineImpl, so it is valid only while this Engine lives.
const types::EngineOpts& Engine::options() const { return impl_->options(); }

}  // namespace vorl::engine
