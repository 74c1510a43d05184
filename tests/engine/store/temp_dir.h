// A fresh folder under the test temp folder, removed with everything in it
// at the end of the test.
#ifndef VORL_TESTS_ENGINE_STORE_TEMP_DIR_H_
#define VORL_TESTS_ENGINE_STORE_TEMP_DIR_H_

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

namespace vorl::store {

class TempDir {
 public:
  TempDir() {
    std::string tmpl = testing::TempDir() + "vorl_store_XXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string Sub(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace vorl::store

#endif  // VORL_TESTS_ENGINE_STORE_TEMP_DIR_H_
