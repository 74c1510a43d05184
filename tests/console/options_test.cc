/*
 * Checks ParseCommandLine and OptionsHelp. Parse renders a ConsoleOptions as one short string, so
 * each table row compares a whole parse at once. Options count only before the first plain
 * argument, which becomes the root. Dashed words not in the table are taken as folder names, "--"
 * ends the options, and bad values are refused with a message. The help test looks for each
 * option's name and counts the example lines.
 */
#include "console/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorl::console {
namespace {

// The parse of `args` in one line: "color=... quiet json e=[..] root=...",
// or "error: ..." when the command line is refused.
std::string Parse(std::vector<std::string> args) {
  // argv[0] is the program name, as in main. `prog` and the by-value `args` own the strings these
  // pointers point into, so they must outlive the call.
  std::vector<char*> argv;
  std::string prog = "vorl";
  argv.push_back(prog.data());
  for (std::string& a : args) argv.push_back(a.data());
  ConsoleOptions o;
  std::string error;
  if (!ParseCommandLine(static_cast<int>(argv.size()), argv.data(), &o, &error)) return "error: " + error;
  // Anything other than kAuto or kAlways prints as never.
  std::string out = o.color == ColorMode::kAuto ? "auto" : o.color == ColorMode::kAlways ? "always" : "never";
  if (o.quiet) out += " quiet";
  if (o.json) out += " json";
  if (o.substring) out += " substring";
  if (o.has_queries) {
    out += " e=[";
    for (const std::string& q : o.queries) out += q + ";";
    out += "]";
  }
  // A missing root prints as cwd. "opt" marks that some option, even a bare "--", was seen.
  out += o.root ? " root=" + *o.root : " cwd";
  if (o.any_option) out += " opt";
  return out;
}

TEST(ParseCommandLine, OptionsOnlyBeforeTheRootAndOnlyFromTheTable) {
  // The word after -e is taken as its value even when it is empty or starts with a dash, so "-e
  // -q" queries "-q" and does not set quiet.
  struct Case {
    std::vector<std::string> args;
    std::string want;
  } cases[] = {
      // The plain road: the first argument is the root, the rest ignored.
      {{}, "auto cwd"},
      {{"maps"}, "auto root=maps"},
      {{"maps", "--json", "-e", "x"}, "auto root=maps"},
      // Not in the table: a folder name.
      {{"-h"}, "auto root=-h"},
      {{"--help", "x"}, "auto root=--help"},
      {{"--colour=never"}, "auto root=--colour=never"},
      {{"-example"}, "auto root=-example"},
      {{"-qe"}, "auto root=-qe"},
      {{"./--json"}, "auto root=./--json"},
      // Options, then the root.
      {{"--color=never", "maps"}, "never root=maps opt"},
      {{"--color", "always", "maps"}, "always root=maps opt"},
      {{"-q", "--json", "maps"}, "auto quiet json root=maps opt"},
      {{"--quiet"}, "auto quiet cwd opt"},
      {{"--substring", "-q", "maps"}, "auto quiet substring root=maps opt"},
      {{"maps", "--substring"}, "auto root=maps"},
      {{"-e", "计划", "-e", "", "-e", "-q", "maps", "x"}, "auto e=[计划;;-q;] root=maps opt"},
      // "--" ends the options.
      {{"--", "--json"}, "auto root=--json opt"},
      {{"-q", "--", "-e", "x"}, "auto quiet root=-e opt"},
      {{"--"}, "auto cwd opt"},
      // Refused.
      {{"--color=sometimes", "maps"}, "error: --color takes auto, always or never, not 'sometimes'"},
      {{"--color"}, "error: --color needs a value"},
      {{"maps0", "x"}, "auto root=maps0"},
      {{"-e"}, "error: -e needs a value"},
  };
  for (const Case& c : cases) EXPECT_EQ(Parse(c.args), c.want) << ::testing::PrintToString(c.args);
}

TEST(OptionsHelp, ListsEveryOptionWithAnExample) {
  const std::string help = OptionsHelp();
  for (const char* name : {"--color=WHEN", "--quiet", "-q,", "--json", "--substring", "-e QUERY"}) {
    EXPECT_NE(help.find(name), std::string::npos) << name;
  }
  size_t examples = 0;
  // The search restarts one byte past each hit; exactly five example lines are expected.
  for (size_t at = 0; (at = help.find("Example: vorl", at)) != std::string::npos; ++at) ++examples;
  EXPECT_EQ(examples, 5u);
}

}  // namespace
}  // namespace vorl::console
