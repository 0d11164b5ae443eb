// docs/tool.md and the man page against the tool: every command in the
// page runs with the status it claims, and the options, problem codes and
// JSON fields that the tool has are the ones both documents describe.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "fix_actions.h"
#include "problems.h"
#include "support/commands.h"
#include "tool_support.h"

namespace mpaframe::test {
namespace {

// Holds the documents to the tool by plain text search: they are read as raw strings and searched
// for exact Markdown and roff spellings. The other side comes from the tool's code tables, its
// --help text, its JSON output or the exit status of commands run through a shell. The page's
// tables of problems and actions are compared with the tool's in both directions, options and JSON
// fields only from the tool to the text. Minimum counts keep a search that finds nothing from
// passing.
const std::string kPage = source_dir() + "/docs/tool.md";
const std::string kManPage = source_dir() + "/tools/mpaframe.1";

struct Command {
  std::string line;
  int status = 0;
};

// The "$ " lines of the page's sh blocks, less those not run here.
std::vector<Command> page_commands() {
  std::vector<Command> commands;
  bool in_sh = false;
  const std::regex expected_status("#\\s*exit\\s+([0-9]+)\\s*$");
  for (const std::string &line : lines(read_file(kPage))) {
    if (line.rfind("```", 0) == 0) {
      // A closing fence is not "```sh" either, so the same assignment ends the block; a fence for
      // another language leaves its lines out.
      in_sh = line == "```sh";
      continue;
    }
    if (!in_sh || line.rfind("$ ", 0) != 0 || contains(line, "# not run here")) continue;
    Command command{line.substr(2)};
    std::smatch match;
    if (std::regex_search(command.line, match, expected_status)) {
      // The match points into command.line, so the status must be read before the erase. "mpaframe
      // a.mp3 # exit 1" gives status 1 and the line "mpaframe a.mp3 ". Left in place, the comment
      // would swallow the redirection that the test appends.
      command.status = std::stoi(match[1]);
      command.line.erase(static_cast<size_t>(match.position(0)));  // the comment
    }
    commands.push_back(command);
  }
  return commands;
}

TEST(Docs, EveryCommandRunsWithItsStatus) {
  if (!emulator().empty()) GTEST_SKIP() << "the page's commands run the tool directly";
  const std::vector<Command> commands = page_commands();
  ASSERT_GE(commands.size(), 5u);
  const std::string tool_dir = tool_path().substr(0, tool_path().rfind('/'));
  for (const Command &command : commands) {
    // The cd lets the page use paths relative to the source tree. The PATH assignment stands
    // directly before the command, so it holds for that command's first program only.
    const CommandResult ran =
        run_command("cd " + shell_quoted(source_dir()) + " && PATH=" + shell_quoted(tool_dir) +
                    ":\"$PATH\" " + command.line + " >/dev/null");
    ASSERT_NE(ran.status, -1) << command.line;
    EXPECT_EQ(ran.status, command.status) << command.line;
  }
}

TEST(Docs, ProblemCodesAreDocumented) {
  const std::string page = read_file(kPage);
  const std::string man = read_file(kManPage);
  std::set<std::string> known;
  for (const tool::ProblemCode &p : tool::kProblemCodes) {
    known.insert(p.code);
    EXPECT_TRUE(contains(page, "| `" + std::string(p.code) + "` |")) << p.code;
    EXPECT_TRUE(contains(man, ".B " + std::string(p.code) + "\n")) << p.code;
  }
  // And the page's table has no code the tool lacks.
  const std::regex row("\\n\\| `([a-z0-9_]+)` \\| [^|]+\\| [^|]+\\|");
  // The row pattern wants a space after the second cell's closing bar. A two-column row has a
  // newline there, so the table of repair actions does not match.
  std::set<std::string> rows;
  for (std::sregex_iterator it(page.begin(), page.end(), row), end; it != end; ++it) {
    rows.insert((*it)[1]);
  }
  EXPECT_EQ(rows, known);
}

TEST(Docs, FixActionsAreDocumented) {
  const std::string page = read_file(kPage);
  const std::string man = read_file(kManPage);
  std::set<std::string> known;
  for (const tool::FixCode &a : tool::kFixCodes) {
    known.insert(a.code);
    // The meaning must stand in the page word for word as in the tool's table.
    EXPECT_TRUE(contains(page, "| `" + std::string(a.code) + "` | " + a.meaning + " |")) << a.code;
    EXPECT_TRUE(contains(man, ".B " + std::string(a.code) + "\n")) << a.code;
  }
  // The page's table of actions, two columns, has no code the tool lacks.
  const std::regex row("\\n\\| `([a-z0-9_]+)` \\| [^|\\n]+ \\|(?=\\n)");
  // The pattern only looks ahead at the final newline. Consuming it would skip the next row, whose
  // match starts with that same newline.
  std::set<std::string> rows;
  // Starts at the heading so that two-column tables before it are not counted; without the
  // heading, substr throws and the test fails.
  const std::string table = page.substr(page.find("## Repair actions"));
  for (std::sregex_iterator it(table.begin(), table.end(), row), end; it != end; ++it) {
    rows.insert((*it)[1]);
  }
  EXPECT_EQ(rows, known);
}

TEST(Docs, OptionsAreDocumented) {
  const ToolResult help = run_tool({"--help"});
  const std::string page = read_file(kPage);
  const std::string man = read_file(kManPage);
  const std::regex long_option("--([a-z]+)");
  size_t options = 0;
  for (std::sregex_iterator it(help.out.begin(), help.out.end(), long_option), end; it != end;
       ++it) {
    const std::string name = (*it)[1];
    // Counts mentions in the help, not distinct names.
    ++options;
    // No closing backtick is asked for, so an argument may follow the name. The pattern stops at a
    // hyphen: "--dry-run" would be looked up as "--dry".
    EXPECT_TRUE(contains(page, "`--" + name)) << name;
    EXPECT_TRUE(contains(man, "\\-\\-" + name)) << name;
  }
  EXPECT_GE(options, 12u);
  EXPECT_TRUE(contains(man, "\"mpaframe " MPAFRAME_VERSION "\"")) << "the man page's version";
  for (const char *status : {"| 0 |", "| 1 |", "| 2 |", "| 3 |", "| 4 |"}) {
    EXPECT_TRUE(contains(page, status)) << status;
  }
  for (const char *status : {".B 0\n", ".B 1\n", ".B 2\n", ".B 3\n", ".B 4\n"}) {
    EXPECT_TRUE(contains(man, status)) << status;
  }
}

// Gathers names from all depths into one flat set, without their paths; a field whose value is
// null still counts.
void collect_keys(const nlohmann::json &value, std::set<std::string> *keys) {
  if (value.is_object()) {
    for (const auto &[key, member] : value.items()) {
      keys->insert(key);
      collect_keys(member, keys);
    }
  } else if (value.is_array()) {
    for (const nlohmann::json &item : value) collect_keys(item, keys);
  }
}

TEST(Docs, JsonFieldsAreDocumented) {
  std::set<std::string> keys;
  // --fix has a run of its own because the tool refuses it together with --seek; --dry-run keeps
  // the fixtures unwritten.
  const std::vector<std::vector<std::string>> runs = {
      {"--seek", "50%"}, {"--seek", "1", "--exact"}, {"--fix", "--dry-run"}};
  for (const std::vector<std::string> &args : runs) {
    std::vector<std::string> run = {"--json", "--frames"};
    run.insert(run.end(), args.begin(), args.end());
    for (const char *name : {"l3-vbr-xing-44100.mp3", "truncated-l3.mp3", "joined-44100-48000.mp3",
                             "junk-front-between.mp3"}) {
      run.push_back(fixture(name));
    }
    const ToolResult r = run_tool(run);
    // The status is not checked, since the joined fixture makes --fix end with 4; output that is
    // not JSON throws here and fails the test.
    collect_keys(nlohmann::json::parse(r.out), &keys);
  }
  EXPECT_GE(keys.size(), 50u);
  const std::string page = read_file(kPage);
  for (const std::string &key : keys) {
    EXPECT_TRUE(contains(page, "`" + key + "`")) << key;
  }
}

}  // namespace
}  // namespace mpaframe::test
