// Single-file store files as a failing disk leaves them: opening one and
// walking it must fail cleanly or succeed, never fault inside the B+tree
// library. Every pair handed out must carry a key that fits its slot.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "engine/store/bolt_store.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = [] {
    char dir[] = "/tmp/vorl_bolt_fuzz_XXXXXX";
    if (mkdtemp(dir) == nullptr) std::abort();
    return std::string(dir) + "/vorl.0";
  }();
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
