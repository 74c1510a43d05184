/*
 * Reads Linux system files to get physical memory and disk usage, and reports the engine's UsedMem
 * and UsedDisk as the change since the library was loaded. ParseMemInfo turns /proc/meminfo text
 * into MemoryStats, while ReadMemoryStats and ReadDiskUsed do the file reading. A single
 * StartFigures, filled during static initialization, holds the baseline. UsedMem and UsedDisk read
 * fresh figures and subtract that baseline under its mutex, so their results can be negative.
 */
#include "engine/info.h"

#include <sys/statvfs.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

#include "base/log.h"
#include "engine/engine_impl.h"

namespace vorl::engine {
namespace {

// Reads the whole file into *out. Returns false only when the file cannot be opened, leaving *out
// unchanged in that case.
bool ReadFile(const char* path, std::string* out) {
  std::ifstream in(path);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  *out = ss.str();
  return true;
}

}  // namespace

Status ParseMemInfo(const std::string& meminfo, MemoryStats* stats) {
  uint64_t total = 0, free = 0, available = 0;
  bool has_available = false;
  std::istringstream in(meminfo);
  std::string line;
  while (std::getline(in, line)) {
    char key[64];
    unsigned long long kb = 0;
    // The key is everything before the colon, and the value is the number after it. For example,
    // "MemTotal:  16384 kB" gives MemTotal with 16384, which becomes 16777216 bytes. Lines of any
    // other shape are skipped.
    if (std::sscanf(line.c_str(), "%63[^:]: %llu", key, &kb) != 2) continue;
    const uint64_t bytes = static_cast<uint64_t>(kb) * 1024;
    if (std::strcmp(key, "MemTotal") == 0) {
      total = bytes;
    } else if (std::strcmp(key, "MemFree") == 0) {
      free = bytes;
    } else if (std::strcmp(key, "MemAvailable") == 0) {
      available = bytes;
      has_available = true;
    }
  }
  if (total == 0) return Status::IOError("meminfo: no MemTotal");
  // Old kernels lack MemAvailable; free memory is then the best estimate.
  if (!has_available) available = free;
  // Clamping keeps total - available from wrapping below zero.
  if (available > total) available = total;
  stats->total = total;
  stats->free = free;
  // For example, a total of 16 GiB with 4 GiB available gives used = 12 GiB and used_percent = 75.
  stats->used = total - available;
  stats->used_percent = static_cast<double>(stats->used) / static_cast<double>(total) * 100.0;
  return Status::OK();
}

Status ReadMemoryStats(MemoryStats* stats) {
  std::string text;
  if (!ReadFile("/proc/meminfo", &text)) {
    return Status::IOError(std::string("open /proc/meminfo: ") + std::strerror(errno));
  }
  return ParseMemInfo(text, stats);
}

Status ReadDiskUsed(uint64_t* used_bytes) {
  std::string mounts;
  if (!ReadFile("/proc/mounts", &mounts)) {
    return Status::IOError(std::string("open /proc/mounts: ") + std::strerror(errno));
  }
  char device[256], mount_point[4096];
  // Only the first line of /proc/mounts is read, and its first two fields are taken as device and
  // mount point.
  if (std::sscanf(mounts.c_str(), "%255s %4095s", device, mount_point) != 2) {
    return Status::IOError("no mounted partition");
  }
  struct statvfs fs;
  if (statvfs(mount_point, &fs) != 0) {
    return Status::IOError(std::string("statvfs ") + mount_point + ": " + std::strerror(errno));
  }
  *used_bytes = static_cast<uint64_t>(fs.f_blocks - fs.f_bfree) * fs.f_frsize;
  return Status::OK();
}

bool MemoryNearlyFull(double used_percent) {
  // Only a value whose two-decimal form is exactly "99.99" matches, roughly 99.985 up to 99.995. A
  // value of 100 prints as "100.00" and does not match.
  return base::StrFormat("%.2f", used_percent) == "99.99";
}

}  // namespace vorl::engine

// ---- Engine statistics.

namespace vorl::engine {
namespace {

// System figures at program start, taken once when the library is loaded.
struct StartFigures {
  std::mutex mu;
  bool memory_ok = false;
  uint64_t memory_used = 0;
  bool disk_ok = false;
  uint64_t disk_used = 0;

  StartFigures() {
    std::lock_guard<std::mutex> lock(mu);
    MemoryStats stats;
    memory_ok = ReadMemoryStats(&stats).ok();
    memory_used = stats.used;
    // When a read fails, its _ok flag records the failure, and the used figure stays 0.
    disk_ok = ReadDiskUsed(&disk_used).ok();
  }
};

StartFigures& ProcessStart() {
  // A function-local static is built exactly once, even when first reached from several threads.
  static StartFigures figures;
  return figures;
}

// Loads the figures at start-up rather than at the first call.
[[maybe_unused]] const StartFigures& kLoadStartFigures = ProcessStart();

}  // namespace

Status EngineImpl::UsedMem(int64_t* bytes) const {
  *bytes = 0;
  MemoryStats stats;
  Status s = ReadMemoryStats(&stats);
  if (!s.ok()) return s;
  StartFigures& start = ProcessStart();
  std::lock_guard<std::mutex> lock(start.mu);
  // A failed baseline is reported as an error even when the current reading worked. *bytes stays 0
  // in that case.
  if (!start.memory_ok) return Status::IOError("memory statistics were not readable at start");
  *bytes = static_cast<int64_t>(stats.used) - static_cast<int64_t>(start.memory_used);
  return Status::OK();
}

Status EngineImpl::UsedDisk(int64_t* bytes) const {
  *bytes = 0;
  uint64_t used = 0;
  Status s = ReadDiskUsed(&used);
  if (!s.ok()) return s;
  StartFigures& start = ProcessStart();
  std::lock_guard<std::mutex> lock(start.mu);
  if (!start.disk_ok) return Status::IOError("disk statistics were not readable at start");
  *bytes = static_cast<int64_t>(used) - static_cast<int64_t>(start.disk_used);
  return Status::OK();
}

}  // namespace vorl::engine
