// The data folder and the image places. A static library cannot know where
// it will be installed from its own file, so the build compiles in the
// configured installation's data folder and its place relative to the
// installed programs' folder; the executable's own folder covers a moved
// installation, and VORL_DATA_DIR anything else.
#include "segmenter/data_dir.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "base/program_dir.h"
#include "segmenter/dict_image.h"

#ifndef VORL_INSTALL_DATA_DIR
#define VORL_INSTALL_DATA_DIR "/usr/local/share/vorl"
#endif
#ifndef VORL_DATA_FROM_BINDIR
#define VORL_DATA_FROM_BINDIR "../share/vorl"
#endif

namespace vorl::segmenter {
namespace {

std::string Clean(const std::string& path) {
  std::string clean = std::filesystem::path(path).lexically_normal().generic_string();
  while (clean.size() > 1 && clean.back() == '/') clean.pop_back();
  return clean.empty() ? "." : clean;
}

bool IsFolder(const std::string& path) {
  struct stat st = {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::vector<std::string> DataDirCandidates() {
  std::vector<std::string> dirs;
  const char* env = std::getenv("VORL_DATA_DIR");
  if (env != nullptr && *env != '\0') dirs.push_back(Clean(env));
  const std::string exe = base::ProgramDir();
  if (!exe.empty()) dirs.push_back(Clean(exe + "/" + VORL_DATA_FROM_BINDIR));
  dirs.push_back(Clean(VORL_INSTALL_DATA_DIR));
  return dirs;
}

std::string DataDir() {
  const std::vector<std::string> dirs = DataDirCandidates();
  // The variable is taken as given: a wrong one shows in the load's log.
  const char* env = std::getenv("VORL_DATA_DIR");
  if (env != nullptr && *env != '\0') return dirs.front();
  for (const std::string& dir : dirs) {
    if (IsFolder(dir)) return dir;
  }
  return dirs.back();
}

std::vector<std::string> ImagePlaces(const std::string& text_path) {
  std::vector<std::string> places = {ImagePathFor(text_path)};
  const std::string exe = base::ProgramDir();
  if (!exe.empty()) places.push_back(Clean(exe + "/dictionary.img"));
  places.push_back(Clean(DataDir() + "/dict/dictionary.img"));
  std::vector<std::string> distinct;
  for (const std::string& p : places) {
    bool seen = false;
    for (const std::string& q : distinct) seen |= Clean(q) == Clean(p);
    if (!seen) distinct.push_back(p);
  }
  return distinct;
}

}  // namespace vorl::segmenter
