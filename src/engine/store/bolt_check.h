// A structural check of a single-file ("bolt") store before it is mapped.
//
// The B+tree library trusts its file: a page number or an offset that a
// damaged disk changed sends its reads past the end of the file or of the
// map, and the process dies of SIGBUS or SIGSEGV. This check reads the file
// with plain reads instead and follows every tree the library would: both
// header pages, the free-page tree and the main tree with the named trees
// it holds. Every page must name itself, lie inside the file and be
// reached once; every node, key and value must lie inside its page, and
// every large value's pages inside the file; every free page must be one
// no tree uses. A file that passes can be read without such faults.
//
// Thread safety: a pure function of the file's bytes.
#ifndef VORL_ENGINE_STORE_BOLT_CHECK_H_
#define VORL_ENGINE_STORE_BOLT_CHECK_H_

#include "vorl/status.h"

namespace vorl::store {

// OK when the file open at `fd` is structurally sound (or empty, a new
// file); otherwise an error naming the first fault found.
Status CheckBoltFile(int fd);

}  // namespace vorl::store

#endif  // VORL_ENGINE_STORE_BOLT_CHECK_H_
