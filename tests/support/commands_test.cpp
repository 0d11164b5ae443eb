// The tests' way of running other programs (commands.h): a quoted word
// reaches the command as it is, whatever bytes it holds; the output comes
// back byte for byte with the exit status; standard error is thrown away but
// where the command asks for it; a program with a strange name is looked
// for by that name.
#include "support/commands.h"

#include <gtest/gtest.h>

#include <string>

namespace mpaframe::test {
namespace {

TEST(ShellQuoted, EveryWordReachesTheCommandAsItIs) {
  const std::string words[] = {
      "",
      "plain.mp3",
      "a name with  spaces\tand a tab",
      "it's",
      "''",
      "'",
      "ends in a quote'",
      "$HOME `id` $(id) ${PATH}",
      "back\\slash \\' and \"double\" quotes",
      "*.mp3 ? [ab] ~",
      "a line\nand another",
      "; rm -rf nothing && | & > <",
      "-n",
      "caf\xC3\xA9 \xFF\x01 bytes",
  };
  for (const std::string &word : words) {
    const CommandResult r = run_command("printf '%s' " + shell_quoted(word));
    EXPECT_EQ(r.status, 0) << word;
    EXPECT_EQ(r.out, word);
  }
}

TEST(RunCommand, OutputStatusAndStandardError) {
  struct Case {
    const char *what;
    const char *command;
    std::string out;
    int status;
  };
  const Case cases[] = {
      {"binary output, a zero byte in it", "printf 'a\\000b\\377'", std::string("a\0b\xFF", 4), 0},
      {"a long output", "head -c 1000000 /dev/zero", std::string(1000000, '\0'), 0},
      {"its exit status", "echo some; exit 3", "some\n", 3},
      {"a program not there", "no-such-program-of-mpaframe", "", 127},
      {"ended by a signal", "echo before; kill -9 $$", "before\n", -1},
      {"standard error thrown away", "echo gone >&2; echo kept", "kept\n", 0},
      {"standard error asked for", "sh -c 'echo said >&2' 2>&1", "said\n", 0},
      {"a comment at the end", "echo x # a comment", "x\n", 0},
  };
  for (const Case &c : cases) {
    const CommandResult r = run_command(c.command);
    EXPECT_EQ(r.out, c.out) << c.what;
    EXPECT_EQ(r.status, c.status) << c.what;
  }
}

TEST(HaveProgram, LooksForTheWholeName) {
  EXPECT_TRUE(have_program("sh"));
  EXPECT_FALSE(have_program("no-such-program-of-mpaframe"));
  // Unquoted, these would find sh, or be a syntax error.
  EXPECT_FALSE(have_program("sh -c"));
  EXPECT_FALSE(have_program("sh; true"));
  EXPECT_FALSE(have_program("it's"));
}

}  // namespace
}  // namespace mpaframe::test
