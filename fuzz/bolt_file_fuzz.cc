// Single-file store files as a failing disk leaves them: opening one and
// walking it must fail cleanly or succeed, never fault inside the B+tree
// library. Every pair handed out must carry a key that fits its slot.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "engine/store/bolt_store.h"

namespace {

// A private folder in the temporary folder for the one file the inputs are
// written to, removed with it when the run ends.
class ScratchFolder {
 public:
  ScratchFolder() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/vorl_bolt_fuzz_XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    dir_ = pattern;
  }
  ~ScratchFolder() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::string File() const { return dir_ + "/vorl.0"; }

 private:
  std::string dir_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const ScratchFolder folder;
  static const std::string path = folder.File();
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);

  std::unique_ptr<vorl::store::Store> store;
  if (!vorl::store::OpenBoltStore(path, &store, std::chrono::milliseconds(0)).ok()) return 0;
  uint64_t damaged = 0;
  store->ForEach(
      [&](std::string_view key, std::string_view) {
        std::string value;
        store->Get(key, &value);
        return vorl::Status::OK();
      },
      &damaged);
  // A write must not fault either (it reuses the free pages the check passed).
  store->Set("fuzz", "value");
  store->Close();
  return 0;
}
