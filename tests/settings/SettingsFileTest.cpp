// The settings file: what each content gives, what it tells, and the watch
// that follows the file as editors write it.

#include "Settings.h"
#include "SettingsFile.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <ostream>

namespace stashbin {
namespace {

// Truncates the file in place, so it stays the same file on disk, unlike replace() below. QFile
// creates no folders, so the parent must exist. The destructor closes the file on return, before
// the caller goes on to read it.
bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size();
}

// An absent content means that no file is written, while an empty QByteArray writes a file of zero
// bytes; the table has a case for both.
struct FileCase {
    const char* name;
    std::optional<QByteArray> content;  // nullopt: no file
    QStringList ignoredApps;
    int historySize;
    // The key the one told line names ("" when the line is about the whole
    // file); nullopt when nothing is told.
    std::optional<QString> toldAbout;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in FileCase's namespace.
// Without it a failure would dump the struct's raw bytes instead of the case name.
void PrintTo(const FileCase& c, std::ostream* out) {
    *out << c.name;
}

class SettingsReadTest : public ::testing::TestWithParam<FileCase> {};

TEST_P(SettingsReadTest, GivesTheValuesAndTellsEachBadOneOnce) {
    const FileCase& c = GetParam();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("stashbin.conf"));
    if (c.content) {
        ASSERT_TRUE(writeFile(path, *c.content));
    }
    QStringList told;
    // The complaints come back in this list, so the test can count them and check their wording.
    const Settings settings = SettingsFile::read(path, &told);
    EXPECT_EQ(settings.ignoredApps, c.ignoredApps);
    EXPECT_EQ(settings.historySize, c.historySize);
    // Silence is part of the result: a good or missing file must add no line. Returning here also
    // keeps the dereference of toldAbout below valid.
    if (!c.toldAbout) {
        EXPECT_TRUE(told.isEmpty()) << told.join(QLatin1Char('\n')).toStdString();
        return;
    }
    // An assertion that stops the test, because front() must not be called on an empty list.
    ASSERT_EQ(told.size(), 1) << told.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(told.front().startsWith(QStringLiteral("stashbin: ") + path + QLatin1String(": ")))
        << told.front().toStdString();
    EXPECT_TRUE(told.front().contains(*c.toldAbout)) << told.front().toStdString();
}

// Expected both where no apps are named and where the value of IgnoredApps is rejected.
const QStringList kNone;

// The cases pin the accepted sizes to 10 through 100000: 9 and 100001 both give the default of 500
// and one complaint. A bad value costs only its own key: SizeNotANumber still yields XTerm, and
// AppsNotNames still yields 50. NotIni passes a length because its bytes include NULs, which would
// end a plain C string. The names become test name suffixes, so they must be unique and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Contents, SettingsReadTest,
    ::testing::Values(
        FileCase{"NoFile", std::nullopt, kNone, 500, std::nullopt},
        FileCase{"EmptyFile", QByteArray(), kNone, 500, std::nullopt},
        FileCase{"BothKeys",
                 "[General]\nIgnoredApps=KeePassXC, Remmina\nHistorySize=1000\n",
                 {"KeePassXC", "Remmina"},
                 1000,
                 std::nullopt},
        FileCase{"KeysOutsideAnySection",
                 "IgnoredApps=Remmina\nHistorySize=10\n",
                 {"Remmina"},
                 10,
                 std::nullopt},
        FileCase{"OneName", "[General]\nIgnoredApps=XTerm\n", {"XTerm"}, 500, std::nullopt},
        FileCase{"QuotedListWithSpaces",
                 "[General]\nIgnoredApps=\"Google-chrome\", org.kde.konsole\n",
                 {"Google-chrome", "org.kde.konsole"},
                 500,
                 std::nullopt},
        FileCase{"EmptyList", "[General]\nIgnoredApps=\n", kNone, 500, std::nullopt},
        FileCase{"LargestSize", "[General]\nHistorySize=100000\n", kNone, 100000, std::nullopt},
        FileCase{"SizeNotANumber",
                 "[General]\nIgnoredApps=XTerm\nHistorySize=lots\n",
                 {"XTerm"},
                 500,
                 QStringLiteral("HistorySize")},
        FileCase{"SizeBelowTen", "[General]\nHistorySize=9\n", kNone, 500,
                 QStringLiteral("HistorySize")},
        FileCase{"SizeNegative", "[General]\nHistorySize=-50\n", kNone, 500,
                 QStringLiteral("HistorySize")},
        FileCase{"SizeAboveTheCap", "[General]\nHistorySize=100001\n", kNone, 500,
                 QStringLiteral("HistorySize")},
        FileCase{"SizeAsAList", "[General]\nHistorySize=10, 20\n", kNone, 500,
                 QStringLiteral("HistorySize")},
        FileCase{"AppsNotNames", "[General]\nIgnoredApps=@ByteArray(XTerm)\nHistorySize=50\n",
                 kNone, 50, QStringLiteral("IgnoredApps")},
        FileCase{"AppsWithAControlCharacter", "[General]\nIgnoredApps=\"X\\tTerm\"\n", kNone, 500,
                 QStringLiteral("IgnoredApps")},
        FileCase{"NotIni", QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR[General\n=5", 24), kNone, 500,
                 QString()}),
    [](const ::testing::TestParamInfo<FileCase>& info) { return std::string(info.param.name); });

TEST(SettingsTest, IgnoresNamesWithoutRegardToCase) {
    Settings settings;
    settings.ignoredApps = {QStringLiteral("KeePassXC")};
    EXPECT_TRUE(settings.ignores(QStringLiteral("keepassxc")));
    EXPECT_TRUE(settings.ignores(QStringLiteral("KEEPASSXC")));
    // The whole name has to match: KeePass is only a prefix of the listed KeePassXC.
    EXPECT_FALSE(settings.ignores(QStringLiteral("KeePass")));
    EXPECT_FALSE(settings.ignores(QString()));
}

TEST(SettingsFileTest, DefaultPathFollowsXdgConfigHome) {
    // The environment belongs to the whole process, so the value is put back at the end. The
    // checks in between are EXPECTs, which do not return early and skip that.
    const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", "/tmp/elsewhere");
    EXPECT_EQ(SettingsFile::defaultPath(), QStringLiteral("/tmp/elsewhere/stashbin/stashbin.conf"));
    qunsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(SettingsFile::defaultPath(),
              QDir::homePath() + QStringLiteral("/.config/stashbin/stashbin.conf"));
    // A null value means the variable was not set before, and it is already unset by now.
    if (!saved.isNull()) {
        qputenv("XDG_CONFIG_HOME", saved);
    }
}

// The watch, as editors and users change the file.
class SettingsWatchTest : public ::testing::Test {
protected:
    // Writes a new file beside it and renames it over, as editors do.
    void replace(const QByteArray& content) {
        // Written in the same folder, so the rename stays within one file system.
        const QString next = folder() + QStringLiteral("/.stashbin.conf.new");
        ASSERT_TRUE(writeFile(next, content));
        // rename() replaces an existing target in one step, whereas QFile::rename() refuses when
        // the target exists.
        ASSERT_EQ(
            ::rename(QFile::encodeName(next).constData(), QFile::encodeName(path).constData()), 0);
    }
    // The fixture does not create this folder, so a test can start without it; replace() needs it
    // to exist.
    QString folder() const { return dir.filePath(QStringLiteral("stashbin")); }

    // Waits for the next settings; nullopt when none came in 10 s.
    std::optional<Settings> next() {
        // A signal may already be recorded, and wait() only returns true for a new one, so the spy
        // is checked first. wait() also runs the event loop that the watch depends on.
        if (spy.isEmpty() && !spy.wait(10000)) {
            return std::nullopt;
        }
        // Taking the entry out makes the following call wait for a later change. A surplus signal
        // from one change would therefore be read as the answer to the next.
        return spy.takeFirst().at(0).value<Settings>();
    }

    // The order of these members matters: path is built from dir, file from path, and spy from
    // file. Destruction runs backwards, so the folder is removed only after the watching object is
    // gone.
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("stashbin/stashbin.conf"));
    SettingsFile file{path};
    QSignalSpy spy{&file, &SettingsFile::settingsChanged};
};

TEST_F(SettingsWatchTest, FollowsTheFileReplacedEditedAndRemoved) {
    ASSERT_TRUE(QDir().mkpath(folder()));
    ASSERT_TRUE(writeFile(path, "[General]\nIgnoredApps=XTerm\n"));
    EXPECT_EQ(file.load().ignoredApps, QStringList{QStringLiteral("XTerm")});
    file.watch();

    replace("[General]\nIgnoredApps=Remmina\nHistorySize=50\n");
    auto settings = next();
    ASSERT_TRUE(settings) << "a file renamed over the old one is seen";
    EXPECT_EQ(settings->ignoredApps, QStringList{QStringLiteral("Remmina")});
    EXPECT_EQ(settings->historySize, 50);

    // The first rename put a different file at this path, so a watch still tied to the original
    // file would miss this one.
    replace("[General]\nIgnoredApps=Remmina\nHistorySize=60\n");
    settings = next();
    ASSERT_TRUE(settings) << "and so is the next one, renamed over the first replacement";
    EXPECT_EQ(settings->historySize, 60);

    // The first signal must already carry 70, not the defaults of the briefly emptied file.
    ASSERT_TRUE(writeFile(path, "[General]\nHistorySize=70\n"));
    settings = next();
    ASSERT_TRUE(settings) << "a file written in place is seen";
    EXPECT_EQ(settings->historySize, 70);
    // The new content lacks this key, so Remmina must not linger from the previous settings.
    EXPECT_TRUE(settings->ignoredApps.isEmpty());

    ASSERT_TRUE(QFile::remove(path));
    settings = next();
    ASSERT_TRUE(settings) << "removing the file is seen";
    // Removal brings back the defaults rather than keeping the last values read.
    EXPECT_EQ(*settings, Settings());
}

TEST_F(SettingsWatchTest, SeesTheFileAndItsFolderCreatedAfterTheStart) {
    EXPECT_EQ(file.load(), Settings());
    file.watch();
    // No event loop runs between creating the folder and renaming the file into it, so both exist
    // by the time next() lets notifications be handled.
    ASSERT_TRUE(QDir().mkpath(folder()));
    replace("[General]\nIgnoredApps=XTerm\n");
    const auto settings = next();
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->ignoredApps, QStringList{QStringLiteral("XTerm")});
}

}  // namespace
}  // namespace stashbin
