// A fresh folder under the test temp folder, removed with everything in it
// at the end of the test.
#ifndef VORL_TESTS_ENGINE_STORE_TEMP_DIR_H_
#define VORL_TESTS_ENGINE_STORE_TEMP_DIR_H_

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "testing/temp_dir.h"

namespace vorl::store {

class TempDir : public vorl::test::TempDir {
 public:
  std::string Sub(const std::string& name) const { return Path(name); }
};

}  // namespace vorl::store

#endif  // VORL_TESTS_ENGINE_STORE_TEMP_DIR_H_
