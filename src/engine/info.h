// System statistics behind the engine's UsedMem, UsedDisk and CheckMem:
// physical memory from /proc/meminfo and the usage of the first mounted
// partition listed in /proc/mounts.
//
// Thread safety: pure functions over the system's files.
#ifndef VORL_ENGINE_INFO_H_
#define VORL_ENGINE_INFO_H_

#include <cstdint>
#include <string>

#include "vorl/status.h"

namespace vorl::engine {

struct MemoryStats {
  uint64_t total = 0;         // bytes of physical memory
  uint64_t free = 0;          // bytes not used for anything (MemFree)
  uint64_t used = 0;          // total minus what is available to programs
  double used_percent = 0.0;  // used / total * 100
};

// Parses the text of /proc/meminfo. Error when MemTotal is missing or 0.
Status ParseMemInfo(const std::string& meminfo, MemoryStats* stats);

// Reads the memory statistics of the running system.
Status ReadMemoryStats(MemoryStats* stats);

// Used bytes of the first mounted partition.
Status ReadDiskUsed(uint64_t* used_bytes);

// The store rule of the memory check: true when `used_percent`, printed with
// two decimals, reads exactly "99.99".
bool MemoryNearlyFull(double used_percent);

}  // namespace vorl::engine

#endif  // VORL_ENGINE_INFO_H_
