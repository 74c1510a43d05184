// A scratch folder tree for console tests, removed again at the end.
#ifndef VORL_TESTS_CONSOLE_TEMP_TREE_H_
#define VORL_TESTS_CONSOLE_TEMP_TREE_H_

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace vorl::console::testing {

// Owns a fresh folder under the system temp directory for its whole lifetime; copying is deleted
// so only one object removes it.
class TempTree {
 public:
  TempTree() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "vorl-console-XXXXXX").string();
    // mkdtemp replaces the trailing X's of the writable buffer in place and creates the folder
    // with owner-only permissions.
    root_ = ::mkdtemp(tmpl.data());
  }
  ~TempTree() {
    // Make everything removable again (tests take permissions away).
    std::error_code ec;
    // The error_code overloads keep the destructor from throwing; an entry that fails is skipped
    // by increment.
    for (auto it = std::filesystem::recursive_directory_iterator(root_, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      // Symlinks are skipped so no permissions are added to targets that may lie outside the tree.
      if (!it->is_symlink()) {
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
      }
    }
    std::filesystem::remove_all(root_, ec);
  }
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  const std::string& root() const { return root_; }
  std::string Path(const std::string& rel) const { return root_ + "/" + rel; }

  // Writes `content` to root/rel (folders made as needed) and sets its
  // modification time to `mtime_sec` seconds + `mtime_nsec` nanoseconds.
  std::string Write(const std::string& rel, const std::string& content, long mtime_sec = 1600000000,
                    long mtime_nsec = 123456789) const {
    std::string path = Path(rel);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    {
      // The inner scope closes the file before the times are set, so its last write cannot change
      // them afterwards.
      std::ofstream f(path, std::ios::binary);
      f << content;
    }
    // The first entry sets the access time, the second the modification time; flags 0 follow a
    // symlink at path.
    struct timespec times[2] = {{mtime_sec, mtime_nsec}, {mtime_sec, mtime_nsec}};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
    return path;
  }

  void MakeDir(const std::string& rel) const { std::filesystem::create_directories(Path(rel)); }

  void Symlink(const std::string& target, const std::string& rel) const {
    std::filesystem::create_directories(std::filesystem::path(Path(rel)).parent_path());
    std::filesystem::create_symlink(target, Path(rel));
  }

 private:
  std::string root_;
};

}  // namespace vorl::console::testing

#endif  // VORL_TESTS_CONSOLE_TEMP_TREE_H_
