// Cost of the history store's operations against the floor of a bare
// single-row INSERT in its own transaction on the same file with the same
// connection settings. Prints each operation's time and its ratio to the
// floor after the usual table.

#include "ClipboardStore.h"

#include <QTemporaryDir>
#include <QTimeZone>

#include <SQLiteCpp/Database.h>
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <map>
#include <memory>

namespace {

using stashbin::ClipboardStore;
using stashbin::ClipItem;

// Fixed rather than the current time, so each run stores the same dates; entry n is dated n
// milliseconds later, which makes a higher number the newer entry.
const QDateTime kStart(QDate(2024, 1, 1), QTime(0, 0), QTimeZone::utc());

ClipItem textItem(int n) {
    ClipItem item;
    item.content = QStringLiteral("clipboard entry number %1 with some ordinary length").arg(n);
    item.sourceApp = QStringLiteral("XTerm");
    item.createdAt = kStart.addMSecs(n);
    return item;
}

// A store filled with `unpinned` texts and `pinnedCount` pinned ones.
struct Fixture {
    // The store comes first because the second connection opens with OPEN_READWRITE alone, which
    // does not create a missing file, and its INSERT needs the table in place. Rows then go in
    // directly, without passing through save().
    Fixture(int unpinned, int pinnedCount) {
        store = std::make_unique<ClipboardStore>(dir.filePath(QStringLiteral("data")));
        SQLite::Database db(store->databasePath().toStdString(), SQLite::OPEN_READWRITE);
        // One transaction around the whole fill, since committing each of up to 20,100 rows
        // separately would make the setup very slow.
        db.exec("BEGIN");
        SQLite::Statement insert(db,
                                 R"(INSERT INTO "clip_items" ("content", "contentType", "sourceApp",
            "isPinned", "isImage", "imagePath", "createdAt") VALUES (?, 'text', 'XTerm', ?, ?, ?, ?))");
        // Pinned rows get the lowest numbers and so the oldest dates. With (500, 100), rows 0 to
        // 99 are pinned and 100 to 599 are not; each tenth row is an image, 60 in all, 10 of them
        // pinned.
        for (int i = 0; i < unpinned + pinnedCount; ++i) {
            const bool isImage = i % 10 == 0;
            insert.reset();
            insert.bind(1, textItem(i).content.toStdString());
            insert.bind(2, i < pinnedCount ? 1 : 0);
            insert.bind(3, isImage ? 1 : 0);
            if (isImage) {
                insert.bind(4, "/nonexistent.png");
            } else {
                // Binds NULL explicitly: reset() keeps earlier bindings, so without this a text
                // row would inherit the path of the image row before it.
                insert.bind(4);
            }
            insert.bind(5, kStart.addMSecs(i)
                               .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"))
                               .toStdString());
            insert.exec();
        }
        db.exec("COMMIT");
        // The first unused number (600 for 500 + 100), so items made during a benchmark differ
        // from the filled rows and are newer than them.
        next = unpinned + pinnedCount;
    }
    // Declared before the store, hence destroyed after it: the database is closed by the time its
    // directory is removed.
    QTemporaryDir dir;
    std::unique_ptr<ClipboardStore> store;
    int next = 0;
};

void BM_SaveSteadyState(benchmark::State& state) {
    Fixture f(500, 100);
    for (auto _ : state) {
        f.store->save(textItem(f.next++));  // inserts one, trims one
    }
}
// The MinTime value becomes part of the benchmark's name ("/min_time:2.000"), which main looks up
// literally; change both together.
BENCHMARK(BM_SaveSteadyState)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

void BM_InsertFloor(benchmark::State& state) {
    Fixture f(500, 100);
    SQLite::Database db(f.store->databasePath().toStdString(), SQLite::OPEN_READWRITE);
    sqlite3_db_config(db.getHandle(), SQLITE_DBCONFIG_DQS_DML, 0, nullptr);
    sqlite3_db_config(db.getHandle(), SQLITE_DBCONFIG_DQS_DDL, 0, nullptr);
    db.exec("PRAGMA foreign_keys = ON");
    db.exec("PRAGMA secure_delete = ON");
    SQLite::Statement insert(
        db, R"(INSERT INTO "clip_items" ("id", "content", "contentType", "sourceApp",
        "isPinned", "isImage", "imagePath", "createdAt") VALUES (NULL, ?, 'text', 'XTerm', 0, 0, NULL, ?))");
    for (auto _ : state) {
        // Built inside the timed loop because the save benchmark also pays for building its item
        // there.
        const ClipItem item = textItem(f.next++);
        db.exec("BEGIN IMMEDIATE TRANSACTION");
        insert.reset();
        insert.bind(1, item.content.toStdString());
        insert.bind(
            2, item.createdAt.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")).toStdString());
        insert.exec();
        db.exec("COMMIT TRANSACTION");
    }
}
BENCHMARK(BM_InsertFloor)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

// The fixture is built before the loop and so is not timed. The argument sets only the unpinned
// count: going from 500 to 20000 grows the table from 600 to 20,100 rows while the pinned ones
// stay at 100.
template <class Read>
void listBenchmark(benchmark::State& state, Read read) {
    Fixture f(static_cast<int>(state.range(0)), 100);
    for (auto _ : state) {
        benchmark::DoNotOptimize(read(*f.store));
    }
}

void BM_Recent(benchmark::State& state) {
    listBenchmark(state, [](ClipboardStore& s) { return s.recent(0, 20); });
}
void BM_Pinned(benchmark::State& state) {
    listBenchmark(state, [](ClipboardStore& s) { return s.pinned(); });
}
void BM_Images(benchmark::State& state) {
    listBenchmark(state, [](ClipboardStore& s) { return s.images(); });
}
// main divides these times by 1000 to print milliseconds, so the unit has to stay microseconds.
BENCHMARK(BM_Recent)->Arg(500)->Arg(20000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Pinned)->Arg(500)->Arg(20000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Images)->Arg(500)->Arg(20000)->Unit(benchmark::kMicrosecond);

// The All tab over a history of 20 texts of 10 MB each: the first read, and
// a read after one more such copy (the popup's opening after a copy).
ClipItem heavyItem(int n) {
    ClipItem item = textItem(n);
    // The letter repeats after 26 items: 0 gives a, 25 gives z, 26 gives a again. All characters
    // are ASCII, so a text takes 10 MiB as UTF-8 and twice that in the QString.
    item.content = QString(10 * 1024 * 1024, QChar(u'a' + n % 26));
    return item;
}

void BM_RecentHeavyFirstRead(benchmark::State& state) {
    for (auto _ : state) {
        // A new store is filled on each pass, outside the timing, because a store can be read for
        // the first time only once.
        state.PauseTiming();
        QTemporaryDir dir;
        ClipboardStore store(dir.filePath(QStringLiteral("data")));
        for (int i = 0; i < 20; ++i) {
            store.save(heavyItem(i));
        }
        state.ResumeTiming();
        benchmark::DoNotOptimize(store.recent(0, 20));
    }
}
// A fixed count keeps the library from repeating the costly untimed fill until it has gathered
// enough measured time.
BENCHMARK(BM_RecentHeavyFirstRead)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_RecentHeavyAfterCopy(benchmark::State& state) {
    QTemporaryDir dir;
    ClipboardStore store(dir.filePath(QStringLiteral("data")));
    int next = 0;
    for (; next < 20; ++next) {
        store.save(heavyItem(next));
    }
    // Gets the first read out of the way untimed, so the loop measures only reads that follow a
    // copy.
    store.recent(0, 20);
    for (auto _ : state) {
        state.PauseTiming();
        store.save(heavyItem(next++));
        state.ResumeTiming();
        benchmark::DoNotOptimize(store.recent(0, 20));
    }
}
// Five passes save items 20 to 24, letters u to y, so no text repeats one of the first 20; more
// than six would wrap round to a.
BENCHMARK(BM_RecentHeavyAfterCopy)->Unit(benchmark::kMillisecond)->Iterations(5);

// Keeps every run's time so the ratios can be printed after the table.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            // The time is per iteration and in the benchmark's own unit, so the heavy reads are
            // stored in milliseconds despite the map's name. A later run of the same name replaces
            // the earlier one.
            microseconds[run.benchmark_name()] = run.GetAdjustedRealTime();
            cpuMicroseconds[run.benchmark_name()] = run.GetAdjustedCPUTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> microseconds;
    std::map<std::string, double> cpuMicroseconds;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto& t = reporter.microseconds;
    // A filter on the command line can leave either benchmark out, and at() would throw on the
    // missing name.
    if (t.count("BM_SaveSteadyState/min_time:2.000") && t.count("BM_InsertFloor/min_time:2.000")) {
        const double save = t.at("BM_SaveSteadyState/min_time:2.000");
        const double floor = t.at("BM_InsertFloor/min_time:2.000");
        std::printf(
            "\nsave %.1f us, floor (bare INSERT transaction) %.1f us: ratio %.2f (target <= "
            "1.30)\n",
            save, floor, save / floor);
        // CPU time leaves out waiting for the disk, so this ratio compares the computing alone.
        const double saveCpu = reporter.cpuMicroseconds.at("BM_SaveSteadyState/min_time:2.000");
        const double floorCpu = reporter.cpuMicroseconds.at("BM_InsertFloor/min_time:2.000");
        std::printf("save CPU %.1f us, floor CPU %.1f us: ratio %.2f (fsync aside)\n", saveCpu,
                    floorCpu, saveCpu / floorCpu);
    }
    for (const auto& [name, us] : t) {
        // Matches by substring, so an argument such as 5000 would be picked up too. The map is
        // sorted, which prints Images, Pinned, then Recent.
        if (name.find("/500") != std::string::npos) {
            std::printf("%s: %.3f ms (target < 1 ms)\n", name.c_str(), us / 1000.0);
        }
    }
    // The targets are only printed; missing one does not change the exit status.
    return 0;
}
