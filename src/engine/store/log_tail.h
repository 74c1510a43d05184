// Write-ahead logs whose end was cut off. The folder kinds' libraries read
// a record cut short at the end of a log as the end of the log and say
// nothing, so a synced write lost that way would vanish without a word;
// this reads the logs before they are replayed and counts such records.
//
// The logs are read as 32 KiB blocks of records, each with a 7-byte header
// (checksum 4, length 2 little-endian, type 1), or an 11-byte one for the
// recyclable types 5 to 8; types 1/5 hold a whole record, 2/6 its first
// piece, 3/7 a middle one and 4/8 its last. Checksums are not verified here:
// damage inside a log is the libraries' to report.
#ifndef VORL_ENGINE_STORE_LOG_TAIL_H_
#define VORL_ENGINE_STORE_LOG_TAIL_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace vorl::store {

// The number of records cut off at the end of one log's bytes (0 or 1).
uint64_t CountCutRecords(std::string_view log);

// The same summed over the "*.log" files in `folder`; *notes (when not
// null) gets one "N record(s) cut off at the end of FILE" per such file.
uint64_t CountCutRecordsInFolder(const std::string& folder, std::string* notes);

}  // namespace vorl::store

#endif  // VORL_ENGINE_STORE_LOG_TAIL_H_
