#include "StoreSession.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sqlite3.h>

namespace stashbin {
namespace {

class StoreSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        session.db().exec(R"(CREATE TABLE "t" ("v" INTEGER NOT NULL))");
    }

    std::int64_t rows() {
        return session.read("count", [&] {
            SQLite::Statement& count = session.statement(R"(SELECT COUNT(*) FROM "t")");
            count.executeStep();
            return count.getColumn(0).getInt64();
        });
    }

    // How often SQLite has compiled the connection's cached statements again.
    int recompilations() {
        int total = 0;
        for (sqlite3_stmt* s = sqlite3_next_stmt(session.db().getHandle(), nullptr); s != nullptr;
             s = sqlite3_next_stmt(session.db().getHandle(), s)) {
            total += sqlite3_stmt_status(s, SQLITE_STMTSTATUS_REPREPARE, 0);
        }
        return total;
    }

    QTemporaryDir dir;
    StoreSession session{dir.filePath(QStringLiteral("s.db"))};
};

// A read cannot change the database, and refusing a writer leaves the
// connection as it was: writes still work and later reads see them.
TEST_F(StoreSessionTest, AReadRefusesAStatementThatWrites) {
    try {
        session.read("sneak",
                     [&] { return session.statement(R"(INSERT INTO "t" VALUES (1))").exec(); });
        FAIL() << "a read ran an INSERT";
    } catch (const StoreError& e) {
        EXPECT_EQ(e.code(), SQLITE_READONLY) << e.what();
    }
    EXPECT_EQ(rows(), 0);
    session.write("add", [&] { session.statement(R"(INSERT INTO "t" VALUES (1))").exec(); });
    EXPECT_EQ(rows(), 1);
}

// Reads and writes alternating, as every capture and every list does, use
// their prepared statements as they are: nothing the session does between
// accesses (such as setting a pragma) makes SQLite compile them again.
TEST_F(StoreSessionTest, StatementsStayCompiledAcrossReadsAndWrites) {
    for (int i = 0; i < 5; ++i) {
        session.write("add", [&] {
            SQLite::Statement& insert = session.statement(R"(INSERT INTO "t" VALUES (?))");
            insert.bind(1, i);
            insert.exec();
        });
        EXPECT_EQ(rows(), i + 1);
    }
    EXPECT_EQ(recompilations(), 0);
}

}  // namespace
}  // namespace stashbin
