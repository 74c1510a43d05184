// What a program does when an exception nobody catches (memory or threads
// that ran out, typically) would end it with a signal: one fatal log line
// naming what ran out, then exit status 1.
#ifndef VORL_BASE_EXHAUSTION_H_
#define VORL_BASE_EXHAUSTION_H_

#include <exception>
#include <string>

namespace vorl::base {

// The fatal line's message for an exception `e` that ended the program.
std::string ExhaustionMessage(std::exception_ptr e);

// Makes std::terminate write the fatal line of the current exception and
// exit with status 1 instead of aborting. For programs, not libraries: it
// replaces the process-wide terminate handler.
void FatalOnUncaughtExceptions();

}  // namespace vorl::base

#endif  // VORL_BASE_EXHAUSTION_H_
