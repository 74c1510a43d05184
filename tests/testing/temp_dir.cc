#include "testing/temp_dir.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace vorl::test {
namespace fs = std::filesystem;
namespace {

// The test temporary folder, with a trailing separator.
std::string TempRoot() {
  std::string root = ::testing::TempDir();
  if (root.empty() || root.back() != '/') root.push_back('/');
  return root;
}

void RemoveTree(const std::string& path) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(path, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_symlink()) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(path, ec);
}

// Names the process that owns the shared folder: the first test program in
// a chain of processes; the processes it starts inherit the variable.
constexpr char kOwnerEnv[] = "VORL_TEST_SCRATCH_OWNER";

// The program's shared folder; removed at exit by the owning process.
class SharedFolder {
 public:
  SharedFolder() {
    const char* owner = std::getenv(kOwnerEnv);
    if (owner == nullptr || owner[0] == '\0') {
      owned_ = true;
      const std::string pid = std::to_string(::getpid());
      ::setenv(kOwnerEnv, pid.c_str(), 1);
      path_ = TempRoot() + "vorl-test-" + pid;
    } else {
      path_ = TempRoot() + "vorl-test-" + owner;
    }
    std::error_code ec;
    fs::create_directories(path_, ec);
  }
  ~SharedFolder() {
    if (owned_) RemoveTree(path_);
  }

  std::string File(const std::string& name, std::string_view content) const {
    const std::string path = path_ + "/" + name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    return path;
  }

 private:
  std::string path_;
  bool owned_ = false;
};

SharedFolder& Shared() {
  static SharedFolder folder;
  return folder;
}

// Made before main, so the owner is settled before any test starts a
// process (a death test's child may be the first to ask for a file).
[[maybe_unused]] SharedFolder& kSharedAtStart = Shared();

}  // namespace

TempDir::TempDir() {
  std::string tmpl = TempRoot() + "vorl-XXXXXX";
  if (::mkdtemp(tmpl.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp " << tmpl << " failed";
  }
  path_ = tmpl;
}

TempDir::~TempDir() { RemoveTree(path_); }

std::string TempDir::Path(std::string_view rel) const { return path_ + "/" + std::string(rel); }

std::string TempDir::Write(std::string_view rel, std::string_view content, long mtime_sec,
                           long mtime_nsec) const {
  const std::string path = Path(rel);
  std::error_code ec;
  fs::create_directories(fs::path(path).parent_path(), ec);
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
  }
  if (mtime_sec >= 0) {
    struct timespec times[2] = {{mtime_sec, mtime_nsec}, {mtime_sec, mtime_nsec}};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
  }
  return path;
}

void TempDir::MakeDir(std::string_view rel) const {
  std::error_code ec;
  fs::create_directories(Path(rel), ec);
}

std::string ScratchFile(const std::string& name, std::string_view content) {
  return Shared().File(name, content);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace vorl::test
