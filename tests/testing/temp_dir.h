// Scratch files for tests that leave nothing behind.
//
//   vorl::test::TempDir dir;                 // a fresh folder
//   std::string path = dir.Write("a/b.txt", "content");
//   ...                                          // removed with everything in it
//
//   std::string dict = vorl::test::ScratchFile("dict.txt", "...");
//
// TempDir belongs to one test. ScratchFile writes a file in a folder that
// the test program removes when it exits; processes the program starts
// (death-test children, programs under test) write theirs into the same
// folder, so nothing outlives the program even when they end with _Exit.
//
// Thread safety: a TempDir is used by one thread at a time; ScratchFile may
// be called from any thread (two calls with one name and different contents
// race for the file).
#ifndef VORL_TESTS_TESTING_TEMP_DIR_H_
#define VORL_TESTS_TESTING_TEMP_DIR_H_

#include <string>
#include <string_view>

namespace vorl::test {

class TempDir {
 public:
  // Creates a fresh folder below the test temporary folder (TEST_TMPDIR,
  // TMPDIR or /tmp); a failure fails the test.
  TempDir();
  // Removes the folder with everything in it, after giving back whatever
  // permissions a test took away.
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The folder, without a trailing separator.
  const std::string& path() const { return path_; }
  // path() + "/" + rel.
  std::string Path(std::string_view rel) const;
  // Writes `content` to Path(rel), making missing folders; returns the path.
  // With mtime_sec >= 0 the file's modification time is set to it (plus
  // mtime_nsec nanoseconds).
  std::string Write(std::string_view rel, std::string_view content, long mtime_sec = -1,
                    long mtime_nsec = 0) const;
  // Makes Path(rel) and missing parents.
  void MakeDir(std::string_view rel) const;

 private:
  std::string path_;
};

// Writes `content` to the file `name` in the program's scratch folder (see
// above), replacing what it held; returns its path. The same name gives the
// same path within one program.
std::string ScratchFile(const std::string& name, std::string_view content);

// The file's bytes; empty when it cannot be read.
std::string ReadFile(const std::string& path);

}  // namespace vorl::test

#endif  // VORL_TESTS_TESTING_TEMP_DIR_H_
