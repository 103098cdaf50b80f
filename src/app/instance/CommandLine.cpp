/*
 * Turns the argument list into one action plus the text to print with it, if any. A single
 * QCommandLineParser does the splitting, and the checks after it run in order of precedence:
 * malformed options, help, version, stray arguments, conflicting requests, then the one request
 * that is left. The first check that applies returns, so their order decides what a mixed command
 * line means. Nothing is printed and the process is not ended here; the caller acts on the result.
 */
#include "CommandLine.h"

#include <QCommandLineOption>
#include <QCommandLineParser>

namespace stashbin {

namespace {

// `fault` is a whole sentence with its full stop, as the hint follows on a new line. The text ends
// without a newline, unlike the version text.
CommandLine::Parsed invalid(const QString& fault) {
    return {CommandLine::Action::Invalid,
            QStringLiteral("stashbin: %1\nTry 'stashbin --help' for more information.").arg(fault)};
}

}  // namespace

CommandLine::Parsed CommandLine::parse(const QStringList& arguments, const QString& version) {
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Clipboard history in the system tray. Without options, starts Stashbin "
                       "unless it already runs."));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help and exit."));
    const QCommandLineOption showVersion({QStringLiteral("v"), QStringLiteral("version")},
                                         QStringLiteral("Show the version and exit."));
    const QCommandLineOption show(
        QStringLiteral("show"),
        QStringLiteral("Open the history popup at the pointer, starting Stashbin if needed."));
    const QCommandLineOption toggle(
        QStringLiteral("toggle"),
        QStringLiteral("Open the history popup, or close it when it is open, starting Stashbin "
                       "if needed. Bind a desktop shortcut to this."));
    const QCommandLineOption quit(
        QStringLiteral("quit"),
        QStringLiteral("Stop the running Stashbin once the copy it is saving is stored."));
    const QCommandLineOption pause(
        QStringLiteral("pause"),
        QStringLiteral("Stop recording copies until --resume, or until Stashbin restarts."));
    const QCommandLineOption resume(QStringLiteral("resume"),
                                    QStringLiteral("Record copies again after --pause."));
    parser.addOptions({help, showVersion, show, toggle, quit, pause, resume});
    // "-toggle" is taken as "--toggle", not as six one-letter options.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);

    // parse() reports a fault by returning false, whereas process() would print it and exit by
    // itself. Coming first, it makes "--help --bogus" Invalid rather than help.
    if (!parser.parse(arguments)) {
        return invalid(parser.errorText());
    }
    if (parser.isSet(help)) {
        // The parser names the program after the application object, which
        // does not exist yet; the usage line is written here instead.
        QString text = parser.helpText();
        // Only the first line, up to but not including its newline, is replaced; the description
        // and the option list below it stay as the parser wrote them.
        const qsizetype end = text.indexOf(QLatin1Char('\n'));
        text.replace(
            0, end,
            QStringLiteral("Usage: stashbin [--show | --toggle | --quit | --pause | --resume]"));
        return {Action::PrintHelp, text};
    }
    if (parser.isSet(showVersion)) {
        return {Action::PrintVersion, QStringLiteral("stashbin %1\n").arg(version)};
    }
    // Checked after help and version, so "--help foo" still prints the help while "--show foo" is
    // Invalid. Only the first stray argument is named.
    if (!parser.positionalArguments().isEmpty()) {
        return invalid(QStringLiteral("unexpected argument '%1'.")
                           .arg(parser.positionalArguments().constFirst()));
    }
    // Counts distinct options, not occurrences: "--show --show" gives 1 and is accepted, "--show
    // --quit" gives 2 and is refused.
    const int requests = int(parser.isSet(show)) + int(parser.isSet(toggle)) +
                         int(parser.isSet(quit)) + int(parser.isSet(pause)) +
                         int(parser.isSet(resume));
    if (requests > 1) {
        return invalid(
            QStringLiteral("--show, --toggle, --quit, --pause and --resume exclude one another."));
    }
    if (parser.isSet(show)) {
        return {Action::Show, {}};
    }
    if (parser.isSet(toggle)) {
        return {Action::Toggle, {}};
    }
    if (parser.isSet(quit)) {
        return {Action::Quit, {}};
    }
    if (parser.isSet(pause)) {
        return {Action::Pause, {}};
    }
    if (parser.isSet(resume)) {
        return {Action::Resume, {}};
    }
    return {Action::Run, {}};
}

}  // namespace stashbin
