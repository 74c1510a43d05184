#include "console/answer_format.h"

#include <cstring>

namespace vorl::console {

void AppendLineSafe(std::string_view field, std::string* out) {
  if (field.find_first_of("\n\r") == std::string_view::npos) {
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

}  // namespace vorl::console
