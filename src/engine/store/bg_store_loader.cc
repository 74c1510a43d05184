// Opens "bg" stores through the module that holds the kind, loaded on the
// first open (see bg_store_module.h). A static library cannot know where it
// is installed, so the build compiles in the places to look: beside the
// running program, the installed module folder relative to the program's
// folder, the configured installation's, and this build's own.
#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "base/program_dir.h"
#include "engine/store/bg_store.h"
#include "engine/store/bg_store_module.h"
#include "engine/store/log_tail.h"

#ifndef VORL_MODULE_FROM_BINDIR
#define VORL_MODULE_FROM_BINDIR "../lib/vorl"
#endif
#ifndef VORL_INSTALL_MODULE_DIR
#define VORL_INSTALL_MODULE_DIR "/usr/local/lib/vorl"
#endif

namespace vorl::store {
namespace {

std::vector<std::string> ModulePlaces() {
  std::vector<std::string> dirs;
  const std::string exe = base::ProgramDir();
  if (!exe.empty()) {
    dirs.push_back(exe);
    dirs.push_back(exe + "/" VORL_MODULE_FROM_BINDIR);
  }
  dirs.push_back(VORL_INSTALL_MODULE_DIR);
#ifdef VORL_BUILD_MODULE_DIR
  dirs.push_back(VORL_BUILD_MODULE_DIR);
#endif
  std::vector<std::string> places;
  for (const std::string& dir : dirs) places.push_back(dir + "/" + kBgModuleFile);
  return places;
}

struct Module {
  BgOpenFn open = nullptr;
  std::string error;  // why there is none
};

// The first place whose module is of this build. The module stays loaded:
// the stores it made run its code until the process ends.
Module Load() {
  Module m;
  std::string tried;
  for (const std::string& place : ModulePlaces()) {
    if (::access(place.c_str(), F_OK) != 0) continue;
    void* handle = ::dlopen(place.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      const char* why = ::dlerror();
      tried += "; " + (why != nullptr ? std::string(why) : place);
      continue;
    }
    const auto* abi = static_cast<const uint32_t*>(::dlsym(handle, kBgModuleAbiSymbol));
    auto open = reinterpret_cast<BgOpenFn>(::dlsym(handle, kBgModuleOpenSymbol));
    if (abi == nullptr || open == nullptr || *abi != kBgModuleAbi) {
      tried += "; " + place + " is of another build";
      ::dlclose(handle);
      continue;
    }
    m.open = open;
    return m;
  }
  m.error = std::string("cannot load the store module ") + kBgModuleFile + (tried.empty() ? ": not found" : tried);
  return m;
}

const Module& TheModule() {
  static const Module m = Load();
  return m;
}

}  // namespace

Status OpenBgStore(const std::string& path, std::unique_ptr<Store>* store) {
  store->reset();
  const Module& m = TheModule();
  if (m.open == nullptr) return Status::NotSupported(m.error);
  BgOpenCall call;
  call.path = path;
  // Read before the open replays the logs.
  call.cut = CountCutRecordsInFolder(path, &call.cutNotes);
  m.open(&call);
  if (call.status.ok()) *store = std::move(call.store);
  return call.status;
}

}  // namespace vorl::store
