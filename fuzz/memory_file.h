// A file that lives in memory, for harnesses whose code under test reads a
// path: each input is written to it and read back through /proc/self/fd.
#ifndef VORL_FUZZ_MEMORY_FILE_H_
#define VORL_FUZZ_MEMORY_FILE_H_

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace vorl::fuzz {

class MemoryFile {
 public:
  MemoryFile() : fd_(memfd_create("vorl-fuzz", MFD_CLOEXEC)) {
    if (fd_ < 0) std::abort();
    path_ = "/proc/self/fd/" + std::to_string(fd_);
  }
  ~MemoryFile() { close(fd_); }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;

  // Replaces the file's content with `size` bytes at `data`.
  void Fill(const uint8_t* data, size_t size) {
    if (ftruncate(fd_, 0) != 0) std::abort();
    size_t done = 0;
    while (done < size) {
      const ssize_t n = pwrite(fd_, data + done, size - done, static_cast<off_t>(done));
      if (n <= 0) std::abort();
      done += static_cast<size_t>(n);
    }
  }
  const std::string& path() const { return path_; }

 private:
  int fd_;
  std::string path_;
};

}  // namespace vorl::fuzz

#endif  // VORL_FUZZ_MEMORY_FILE_H_
