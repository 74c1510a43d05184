// Where the segmenter finds the data it ships: the installed data folder
// that the reserved dictionary names ("zh", "jp", or none) resolve against,
// and the places a compiled image of a dictionary text may lie.
//
// The data folder is, in order: the folder named by the environment
// variable VORL_DATA_DIR when it is set and not empty (for an installed
// tree that was moved, or a build tree); share/vorl beside the folder of
// the running executable (../share/vorl from bin/) when that is a folder;
// else the configured installation's share/vorl. Never the source tree the
// library was built from.
#ifndef VORL_SEGMENTER_DATA_DIR_H_
#define VORL_SEGMENTER_DATA_DIR_H_

#include <string>
#include <vector>

namespace vorl::segmenter {

// The folders DataDir chooses from, in order (without the test for a
// folder): VORL_DATA_DIR when set, then the one beside the executable,
// then the configured installation's.
std::vector<std::string> DataDirCandidates();

// The data folder (see the file comment), cleaned, without a trailing
// separator. When no candidate is a folder: the configured installation's.
std::string DataDir();

// Where a compiled image of the dictionary text at `text_path` may lie, in
// the order they are tried: beside the text (NAME.img for NAME.txt), beside
// the executable (dictionary.img), in DataDir()/dict (dictionary.img).
// Each distinct path once.
std::vector<std::string> ImagePlaces(const std::string& text_path);

}  // namespace vorl::segmenter

#endif  // VORL_SEGMENTER_DATA_DIR_H_
