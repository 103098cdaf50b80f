/*
 * Runs a table of command lines through CommandLine::parse() and checks the resulting action and a
 * fragment of the text that comes with it. Each row's arguments are placed behind a program name,
 * and the version is passed in as 1.2.3 so that the version rows can expect an exact line. Rows
 * that end in Invalid get further checks on the form of their message.
 */
#include "CommandLine.h"

#include <gtest/gtest.h>

namespace stashbin {
namespace {

using Action = CommandLine::Action;

struct Case {
    QStringList arguments;
    Action action;
    const char* textContains;
};

TEST(CommandLineTest, ArgumentsToActions) {
    // Repeating one action is accepted, two different ones are refused, and --help wins over
    // --quit given beside it.
    const Case cases[] = {
        {{}, Action::Run, ""},
        {{"--show"}, Action::Show, ""},
        {{"--toggle"}, Action::Toggle, ""},
        {{"--quit"}, Action::Quit, ""},
        {{"--pause"}, Action::Pause, ""},
        {{"--resume"}, Action::Resume, ""},
        {{"--toggle", "--toggle"}, Action::Toggle, ""},
        {{"-toggle"}, Action::Toggle, ""},
        {{"-h"}, Action::PrintHelp, "--toggle"},
        {{"--help"}, Action::PrintHelp, "--resume"},
        {{"--help", "--quit"}, Action::PrintHelp, "Usage: stashbin"},
        {{"--version"}, Action::PrintVersion, "stashbin 1.2.3\n"},
        {{"-v"}, Action::PrintVersion, "stashbin 1.2.3\n"},
        {{"--show", "--quit"}, Action::Invalid, "exclude one another"},
        {{"--toggle", "--show"}, Action::Invalid, "exclude one another"},
        {{"--pause", "--resume"}, Action::Invalid, "exclude one another"},
        {{"--quit", "--pause"}, Action::Invalid, "exclude one another"},
        {{"--frobnicate"}, Action::Invalid, "frobnicate"},
        {{"-platform", "wayland"}, Action::Invalid, "platform"},
        {{"now"}, Action::Invalid, "'now'"},
        {{"--toggle", "extra"}, Action::Invalid, "'extra'"},
    };
    for (const Case& c : cases) {
        const CommandLine::Parsed parsed =
            CommandLine::parse(QStringList{"stashbin"} + c.arguments, "1.2.3");
        const std::string label = c.arguments.join(' ').toStdString();
        EXPECT_EQ(parsed.action, c.action) << label;
        EXPECT_TRUE(parsed.text.contains(QString::fromUtf8(c.textContains)))
            << label << ": " << parsed.text.toStdString();
        // A refusal must name the program first and point to --help, on top of containing the
        // row's own fragment.
        if (c.action == Action::Invalid) {
            EXPECT_TRUE(parsed.text.startsWith("stashbin: ")) << label;
            EXPECT_TRUE(parsed.text.contains("--help")) << label;
        }
    }
}

}  // namespace
}  // namespace stashbin
