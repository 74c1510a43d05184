/*
 * Turns an exception that reached std::terminate into one fatal log line.
 * FatalOnUncaughtExceptions installs OnTerminate, which passes the current exception to
 * ExhaustionMessage and hands the text to FatalLine, so the process exits with status 1.
 */
#include "base/exhaustion.h"

#include <new>
#include <system_error>

#include "base/log.h"

namespace vorl::base {

std::string ExhaustionMessage(std::exception_ptr e) {
  // std::current_exception gives null when std::terminate was called with no exception in flight.
  if (e == nullptr) return "Fatal: the program ended without an error to report.";
  // The catch clauses run from most to least specific; std::bad_alloc and std::system_error both
  // derive from std::exception, so the generic clause must stay after them.
  try {
    std::rethrow_exception(e);
  } catch (const std::bad_alloc&) {
    return "Out of memory: an allocation failed.";
  } catch (const std::system_error& err) {
    // Thread creation is what fails this way when processes or memory run out.
    return std::string("Out of system resources (threads or memory): ") + err.what();
  } catch (const std::exception& err) {
    return std::string("Fatal: uncaught exception: ") + err.what();
  } catch (...) {
  }
  return "Fatal: uncaught exception of unknown type.";
}

namespace {

[[noreturn]] void OnTerminate() {
  FatalLine(ExhaustionMessage(std::current_exception()));
}

}  // namespace

void FatalOnUncaughtExceptions() { std::set_terminate(OnTerminate); }

}  // namespace vorl::base
