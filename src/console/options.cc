/*
 * Parses the console's command line against a fixed table of option rows, each giving a long and a
 * short spelling, whether it takes a value, a function that applies it to ConsoleOptions, and its
 * help text. ParseCommandLine resets the options, then looks up each argument with Find. It stops
 * at "--" or at the first argument that no row matches, and that argument becomes the root.
 * OptionsHelp joins the rows' help in table order.
 */
#include "console/options.h"

#include <string_view>

namespace vorl::console {
namespace {

// One recognised option. A new option is one more row.
struct OptionRow {
  std::string_view long_name;   // "--color"
  std::string_view short_name;  // "-e", or "" for none
  bool takes_value;             // as "--name=V" or "--name V" ("-x V")
  // Applies the option; false with *error set when the value is not valid.
  bool (*apply)(std::string_view value, ConsoleOptions* options, std::string* error);
  std::string_view help;  // "  --color=WHEN  ...", lines ending in "\n"
};

// Only the three lowercase words are accepted; anything else, including the empty value from
// "--color=", fails with the value quoted in *error.
bool ApplyColor(std::string_view value, ConsoleOptions* options, std::string* error) {
  if (value == "auto") {
    options->color = ColorMode::kAuto;
  } else if (value == "always") {
    options->color = ColorMode::kAlways;
  } else if (value == "never") {
    options->color = ColorMode::kNever;
  } else {
    *error = "--color takes auto, always or never, not '" + std::string(value) + "'";
    return false;
  }
  return true;
}

bool ApplyQuiet(std::string_view, ConsoleOptions* options, std::string*) {
  options->quiet = true;
  return true;
}

bool ApplyJson(std::string_view, ConsoleOptions* options, std::string*) {
  options->json = true;
  return true;
}

bool ApplySubstring(std::string_view, ConsoleOptions* options, std::string*) {
  options->substring = true;
  return true;
}

// Each -e appends, so "-e a -e b" gives the queries {"a", "b"} in that order; has_queries is set
// even for an empty query.
bool ApplyQuery(std::string_view value, ConsoleOptions* options, std::string*) {
  options->queries.emplace_back(value);
  options->has_queries = true;
  return true;
}

// "-e" is a long name with no "--" prefix, so only the exact argument "-e" matches it, and "-e=x"
// is taken as the root.
constexpr OptionRow kOptionTable[] = {
    {"--color", "", true, ApplyColor,
     "  --color=WHEN    mark the id and the query's match in colour: auto (when\n"
     "                  standard output is a terminal and NO_COLOR is not set),\n"
     "                  always or never. Example: vorl --color=always ~/maps | less -R\n"},
    {"--quiet", "-q", false, ApplyQuiet,
     "  -q, --quiet     no log line unless something fails, no count after each\n"
     "                  answer; with -e also no start-up lines.\n"
     "                  Example: vorl -q -e 计划 ~/maps\n"},
    {"--json", "", false, ApplyJson,
     "  --json          one JSON object per line: the start-up counts, each hit\n"
     "                  (id, path, sheet, snippet, score) and each answer's end.\n"
     "                  Example: vorl --json -e 计划 ~/maps | jq -r .snippet\n"},
    {"--substring", "", false, ApplySubstring,
     "  --substring     find every map holding each blank-separated part of the\n"
     "                  query as typed, inside words too (\"...\" keeps blanks);\n"
     "                  ASCII letters match either case. Example: vorl --substring ~/maps\n"},
    {"-e", "", true, ApplyQuery,
     "  -e QUERY        answer QUERY (repeatable) instead of reading standard input,\n"
     "                  then exit: 0 when some query hit, 1 when none did, 2 on an\n"
     "                  error. Example: vorl -e 计划 -e 预算 ~/maps\n"},
};

// The row for `arg`: a name as it stands, or a long name followed by "="
// and the value, which goes to *inline_value. No "-eVALUE": a folder named
// "-example" stays a folder.
const OptionRow* Find(std::string_view arg, std::optional<std::string_view>* inline_value) {
  for (const OptionRow& row : kOptionTable) {
    if (arg == row.long_name || (!row.short_name.empty() && arg == row.short_name)) return &row;
    // Example: "--color=never" matches the "--color" row because arg[7] is '=', giving the value
    // "never". Indexing at the name's length is in range: an exact match already returned above,
    // so arg is longer here.
    if (row.takes_value && row.long_name.starts_with("--") && arg.starts_with(row.long_name) &&
        arg[row.long_name.size()] == '=') {
      *inline_value = arg.substr(row.long_name.size() + 1);
      return &row;
    }
  }
  return nullptr;
}

}  // namespace

bool ParseCommandLine(int argc, char** argv, ConsoleOptions* options, std::string* error) {
  *options = ConsoleOptions();
  int i = 1;
  for (; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--") {
      options->any_option = true;
      // Stepping past "--" makes the next argument the root even when it looks like an option:
      // "vorl -- --quiet" searches "--quiet".
      ++i;
      break;
    }
    std::optional<std::string_view> value;
    const OptionRow* row = Find(arg, &value);
    if (row == nullptr) break;  // the root
    options->any_option = true;
    // A value without "=" is the next argument, whatever it is: "--color -q" fails because "-q" is
    // not a colour.
    if (row->takes_value && !value) {
      if (i + 1 >= argc) {
        *error = std::string(arg) + " needs a value";
        return false;
      }
      value = argv[++i];
    }
    // Options without a value get "" here and ignore it.
    if (!row->apply(value.value_or(""), options, error)) return false;
  }
  if (i < argc) options->root = argv[i];
  return true;
}

std::string OptionsHelp() {
  std::string text;
  for (const OptionRow& row : kOptionTable) text += row.help;
  return text;
}

}  // namespace vorl::console
