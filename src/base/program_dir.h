// The folder of the running program, from which installed trees find what
// they ship beside it (data, modules) wherever the tree was moved.
//
// Thread safety: safe to call from any thread.
#ifndef VORL_BASE_PROGRAM_DIR_H_
#define VORL_BASE_PROGRAM_DIR_H_

#include <string>

namespace vorl::base {

// The folder of the running executable, without a trailing separator, or ""
// when it cannot be read.
std::string ProgramDir();

}  // namespace vorl::base

#endif  // VORL_BASE_PROGRAM_DIR_H_
