// The help of lumoex in every form a newcomer tries: the program's usage with
// every command on standard output, a command's usage by either spelling, and
// a wrong request said as one, with the usage on standard error.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/commands.h"
#include "tests/cli/command_call.h"

namespace lumo {
namespace {

using testing::Result;

Result Lumoex(const std::vector<std::string>& args) { return testing::Call(cli::RunProgram, args); }

const char* const kCommandNames[] = {"dump", "check", "create", "insert", "migrate", "sample"};

// The usage lists every command, each as its own usage begins.
void ExpectFullUsage(const std::string& text) {
  EXPECT_TRUE(text.starts_with("usage: lumoex COMMAND ARGS...\n")) << text;
  EXPECT_NE(text.find("lumoex help [COMMAND]\n"), std::string::npos) << text;
  for (const char* command : kCommandNames) {
    EXPECT_NE(text.find(std::string("\n  ") + command + " "), std::string::npos) << command << "\n"
                                                                                 << text;
  }
}

TEST(LumoexHelp, EveryFormOfTheProgramsHelpPrintsTheUsageOnStandardOutput) {
  const Result wrong = Lumoex({});  // no command: the usage on standard error, as before
  EXPECT_EQ(wrong.code, 64);
  EXPECT_EQ(wrong.out, "");
  ExpectFullUsage(wrong.err);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--help"}, {"-h"}, {"help"}, {"help", "--help"}}) {
    SCOPED_TRACE(args.back());
    const Result r = Lumoex(args);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, wrong.err);
  }
}

TEST(LumoexHelp, HelpCommandIsTheCommandsOwnHelp) {
  for (const char* command : kCommandNames) {
    SCOPED_TRACE(command);
    const Result own = Lumoex({command, "--help"});
    ASSERT_EQ(own.code, 0);
    EXPECT_TRUE(own.out.starts_with(std::string("usage: lumoex ") + command + " ")) << own.out;
    EXPECT_TRUE(own.out.ends_with("\n"));
    EXPECT_NE(own.out.find("exit codes: 0 "), std::string::npos) << own.out;
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"help", command}, {"--help", command}, {command, "-h"}}) {
      const Result r = Lumoex(args);
      EXPECT_EQ(r.code, 0) << args[0];
      EXPECT_EQ(r.out, own.out) << args[0];
      EXPECT_EQ(r.err, "") << args[0];
    }
  }
}

TEST(LumoexHelp, AWrongRequestIsAUsageError) {
  struct Case {
    std::vector<std::string> args;
    const char* said;  // the line before the usage on standard error
  };
  const Case cases[] = {
      {{"help", "nosuch"}, "lumoex: unknown command 'nosuch'\n"},
      {{"-h", "nosuch"}, "lumoex: unknown command 'nosuch'\n"},
      {{"help", "dump", "check"}, "lumoex: help takes one command at most\n"},
      {{"nosuch"}, "lumoex: unknown command 'nosuch'\n"},
      {{"nosuch", "--help"}, "lumoex: unknown command 'nosuch'\n"},
      {{"--hlep"}, "lumoex: unknown command '--hlep'\n"},
  };
  const std::string usage = Lumoex({"--help"}).out;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
    const Result r = Lumoex(c.args);
    EXPECT_EQ(r.code, 64);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.said + usage);
  }
}

}  // namespace
}  // namespace lumo
