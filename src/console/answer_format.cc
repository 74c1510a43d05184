/*
 * Pieces the console uses to write an answer: line-safe fields, JSON strings and numbers, and
 * colour-marked matches. Each function appends to a caller-owned string and never clears it, so a
 * caller can build one line from several calls in sequence.
 */
#include "console/answer_format.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/utf8.h"

namespace vorl::console {

bool HasLineBreak(std::string_view field) {
  // Two vectorised scans; find_first_of would look each byte up in the set.
  if (field.empty()) return false;
  return std::memchr(field.data(), '\n', field.size()) != nullptr ||
         std::memchr(field.data(), '\r', field.size()) != nullptr;
}

void AppendLineSafe(std::string_view field, std::string* out) {
  // Backslashes are doubled only on the escaping path; a field without line breaks keeps its
  // backslashes as they are.
  if (!HasLineBreak(field)) {
    out->append(field);
    return;
  }
  for (char c : field) {
    switch (c) {
      case '\n':
        out->append("\\n");
        break;
      case '\r':
        out->append("\\r");
        break;
      case '\\':
        out->append("\\\\");
        break;
      default:
        out->push_back(c);
    }
  }
}

void AppendJsonString(std::string_view text, std::string* out) {
  out->push_back('"');
  // Invalid bytes arrive here as U+FFFD with width 1.
  base::ForEachRune(text, [&](char32_t code, size_t pos, int width) {
    switch (code) {
      case '"':
        out->append("\\\"");
        return;
      case '\\':
        out->append("\\\\");
        return;
      case '\n':
        out->append("\\n");
        return;
      case '\r':
        out->append("\\r");
        return;
      case '\t':
        out->append("\\t");
        return;
      default:
        break;
    }
    if (code < 0x20 || code == 0x7F) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(code));
      out->append(buf);
    } else if (code == base::kRuneError) {
      // The raw invalid byte is replaced by the three-byte U+FFFD; a genuine U+FFFD in the text
      // yields the same bytes.
      base::AppendRune(out, code);  // also for an invalid byte
    } else {
      // Any other code point is valid UTF-8, so its original bytes are copied.
      out->append(text.substr(pos, static_cast<size_t>(width)));
    }
  });
  out->push_back('"');
}

void AppendJsonNumber(double value, std::string* out) {
  // JSON has no literal for NaN or infinity.
  if (!std::isfinite(value)) {
    out->append("null");
    return;
  }
  char buf[32];
  // Nine significant digits: 0.1 prints as 0.1, and 1234567890.0 prints as 1.23456789e+09.
  std::snprintf(buf, sizeof buf, "%.9g", value);
  out->append(buf);
}

void AppendMarked(std::string_view snippet, std::string_view query, std::string* out) {
  // find with an empty query matches at every position without advancing, so the loop below would
  // never end.
  if (query.empty()) {
    out->append(snippet);
    return;
  }
  size_t from = 0;
  // The search resumes after each match, so matches never overlap: the query aa in aaa marks the
  // first two bytes and leaves the last a plain.
  for (size_t at; (at = snippet.find(query, from)) != std::string_view::npos; from = at + query.size()) {
    out->append(snippet.substr(from, at - from));
    out->append(kColorMatch);
    out->append(query);
    out->append(kColorReset);
  }
  out->append(snippet.substr(from));
}

}  // namespace vorl::console
