// A report that fails says why in the box's details: what kind of database the file is when it
// would not open, and what the library's verifier makes of a database that failed, found by
// workers contained like the report's, reading the file without changing it.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "DbFixtures.h"
#include "Error.h"
#include "KillerFiles.h"
#include "ReportBounds.h"
#include "ReportRun.h"
#include "RunMessages.h"
#include "TestPane.h"
#include "WorkerTestSupport.h"
#include "db_h.h"

namespace {

namespace fs = std::filesystem;

// Files of up to 100 MiB are verified, for at most 5 s after the report's end.
static_assert(kVerifyBoundMiB == 100);
static_assert(kVerifyWait == std::chrono::seconds(5));

using Seen = worker_runs::Outcome;

Seen Report(const fs::path& file) {
    return worker_runs::RunInWorker(file);
}

// The file's bytes and times, which nothing may change.
struct Fingerprint {
    explicit Fingerprint(const fs::path& file)
        : bytes(fixtures::ReadBytes(file)), time(fs::last_write_time(file)) {}
    bool operator==(const Fingerprint&) const = default;
    std::string bytes;
    fs::file_time_type time;
};

// The report's own error in this process, as it was before workers.
Error InProcess(const fs::path& file) {
    TestPane pane;
    try {
        ReportStatistics(file.string(), pane);
    } catch (const Error& e) {
        return e;
    }
    return Error("reported");
}

// The page size the metadata page gives, in either byte order.
std::uint32_t PageSize(const fs::path& file) {
    const std::string bytes = fixtures::ReadBytes(file).substr(20, 4);
    std::uint32_t little = 0, big = 0;
    for (int i = 0; i < 4; ++i) {
        little |= std::uint32_t{static_cast<unsigned char>(bytes[i])} << (8 * i);
        big |= std::uint32_t{static_cast<unsigned char>(bytes[i])} << (8 * (3 - i));
    }
    return little >= 512 && little <= 65536 ? little : big;
}

// The details of a failed report: the line naming the file, then the rest.
std::string After(const std::string& firstLine, const std::string& rest) {
    return rest.empty() ? firstLine : firstLine + "\n" + rest;
}

using DiagnosisTest = worker_runs::WorkerRunTest;

struct KindCase {
    std::string description;
    DBTYPE type;
    int lorder;
    std::string kindLine;  // the report's third line; "": refused, no kind found
    // A file of no kind, made in place of a database.
    void (*make)(const fs::path& file) = nullptr;
};

void Check(int code, const char* what) {
    if (code != 0) {
        throw std::runtime_error(std::string(what) + ": " + db_h::db_strerror(code));
    }
}

// A file of a database environment the library writes beside the databases, copied to file: a
// database written with logging and transactions leaves its region files and its log.
void CopyOfEnvironmentFile(const fs::path& file, const std::string& name) {
    const fs::path home = file.parent_path() / (file.filename().string() + ".env");
    fs::create_directory(home);
    DB_ENV* env = nullptr;
    Check(db_h::db_env_create(&env, 0), "db_env_create");
    Check(env->open(env, home.string().c_str(),
                    DB_CREATE | DB_INIT_LOG | DB_INIT_LOCK | DB_INIT_MPOOL | DB_INIT_TXN, 0600),
          "DB_ENV->open");
    DB* db = nullptr;
    Check(db_h::db_create(&db, env, 0), "db_create");
    Check(db->open(db, nullptr, "data.db", nullptr, DB_BTREE, DB_CREATE | DB_AUTO_COMMIT, 0600),
          "open");
    for (int i = 0; i < 20; ++i) {
        std::string key = "key" + std::to_string(i);
        DBT k{}, v{};
        k.data = key.data();
        k.size = static_cast<std::uint32_t>(key.size());
        v.data = key.data();
        v.size = k.size;
        Check(db->put(db, nullptr, &k, &v, DB_AUTO_COMMIT), "put");
    }
    Check(db->close(db, 0), "close");
    Check(env->close(env, 0), "DB_ENV->close");
    fs::copy_file(home / name, file);
}
void PrintTo(const KindCase& c, std::ostream* os) {
    *os << c.description;
}

std::vector<KindCase> KindCases() {
    return {
        {"hash", DB_HASH, 0, "This is a Berkeley DB hash database."},
        {"recno", DB_RECNO, 0, "This is a Berkeley DB recno database."},
        {"queue", DB_QUEUE, 0, "This is a Berkeley DB queue database."},
        {"heap", DB_HEAP, 0, "This is a Berkeley DB heap database."},
        {"hash_big_endian", DB_HASH, 4321, "This is a Berkeley DB hash database."},
        {"random_bytes", DB_UNKNOWN, 0, ""},
        {"empty", DB_UNKNOWN, 0, ""},
        // The text a map is made from, opened in place of the map.
        {"text", DB_UNKNOWN, 0, "",
         [](const fs::path& file) {
             fixtures::WriteBytes(file, "postmaster root\nabuse root\nroot me@example.org\n");
         }},
        {"environment_region", DB_UNKNOWN, 0, "",
         [](const fs::path& file) { CopyOfEnvironmentFile(file, "__db.001"); }},
        {"log_file", DB_UNKNOWN, 0, "",
         [](const fs::path& file) { CopyOfEnvironmentFile(file, "log.0000000001"); }},
    };
}

class KindTest : public DiagnosisTest, public ::testing::WithParamInterface<KindCase> {};

// A database of another kind is reported by the one worker; a file of no kind fails with the
// message as it was, and the worker that looks for its kind finds none: the details say that
// the file is no Berkeley DB database before the library's lines.
TEST_P(KindTest, ADatabaseOfEveryKindReportedAndAFileOfNoneRefusedAsItWas) {
    const KindCase& c = GetParam();
    const fs::path file = dir / (c.description + ".db");
    if (c.type != DB_UNKNOWN) {
        fixtures::MakeDatabase(file, c.type, 40, c.lorder);
    } else if (c.make != nullptr) {
        c.make(file);
    } else {
        fixtures::WriteBytes(file, c.description == "empty" ? "" : fixtures::RandomBytes(8192, 3));
    }
    const Fingerprint before(file);
    const Error inProcess = InProcess(file);
    const Seen seen = Report(file);

    if (!c.kindLine.empty()) {
        ASSERT_FALSE(seen.error) << seen.error->what() << "\n" << seen.error->Details();
        EXPECT_EQ(std::string(inProcess.what()), "reported");
        ASSERT_GE(seen.lines.size(), 4u);
        EXPECT_EQ(seen.lines[2], c.kindLine);
        EXPECT_EQ(seen.workers, 1);
    } else {
        ASSERT_TRUE(seen.error);
        EXPECT_EQ(seen.error->what(), std::string(inProcess.what()));
        EXPECT_TRUE(seen.lines.empty());
        EXPECT_EQ(seen.error->Details(),
                  After("Not a Berkeley DB database: " + file.string(), inProcess.Details()));
        // The report and the kind's worker; no verifier without an access method's magic.
        EXPECT_EQ(seen.workers, 2);
    }
    EXPECT_TRUE(Fingerprint(file) == before) << "the file changed";
}

INSTANTIATE_TEST_SUITE_P(Kinds, KindTest, ::testing::ValuesIn(KindCases()),
                         [](const auto& info) { return info.param.description; });

// Files encrypted with a password, which the report has not: the box says the file is
// encrypted after the library's message, and the details name the file and its kind (which a
// B-tree's do not, as in its report) and keep what the library said, with no verifier, which
// would find every page of a sound file damaged.
struct EncryptedCase {
    std::string description;
    DBTYPE type;
    std::string kindLine;
    int lorder = 0;
};
void PrintTo(const EncryptedCase& c, std::ostream* os) {
    *os << c.description;
}

// Whether the library reads the file with its password: the file is sound.
bool OpensWithPassword(const fs::path& file, const std::string& password) {
    DB* db = nullptr;
    if (db_h::db_create(&db, nullptr, 0) != 0) {
        return false;
    }
    bool read =
        db->set_encrypt(db, password.c_str(), DB_ENCRYPT_AES) == 0 &&
        db->open(db, nullptr, file.string().c_str(), nullptr, DB_UNKNOWN, DB_RDONLY, 0) == 0;
    DBC* cursor = nullptr;
    if (read && db->cursor(db, nullptr, &cursor, 0) == 0) {
        DBT key{}, value{};
        read = cursor->get(cursor, &key, &value, DB_FIRST) == 0;
        cursor->close(cursor);
    }
    db->close(db, 0);
    return read;
}

class EncryptedTest : public DiagnosisTest, public ::testing::WithParamInterface<EncryptedCase> {};

TEST_P(EncryptedTest, SaidToBeEncryptedAndNeverDamaged) {
    const EncryptedCase& c = GetParam();
    const fs::path file = dir / (c.description + ".db");
    // Pages of a size of its own: the library's default follows the file system.
    fixtures::MakeEncryptedDatabase(file, c.type, 60, "the password", c.lorder, 4096);
    ASSERT_TRUE(OpensWithPassword(file, "the password"));
    const Fingerprint before(file);
    const Error inProcess = InProcess(file);
    const Seen seen = Report(file);

    ASSERT_TRUE(seen.error);
    EXPECT_EQ(std::string(inProcess.what()), "Error #22: Invalid argument");
    EXPECT_EQ(seen.error->what(),
              std::string("Error #22: Invalid argument\n"
                          "The file is encrypted and can be read only with its password."));
    EXPECT_EQ(seen.error->Code(), 22);
    EXPECT_TRUE(seen.lines.empty());
    EXPECT_NE(inProcess.Details().find("no encryption key specified"), std::string::npos)
        << inProcess.Details();
    const std::string named = "File: " + file.string();
    EXPECT_EQ(seen.error->Details(),
              After(named, c.kindLine.empty() ? inProcess.Details()
                                              : After(c.kindLine, inProcess.Details())));
    EXPECT_EQ(seen.error->Details().find("verifier"), std::string::npos);
    // The report and the kind's worker; no verifier.
    EXPECT_EQ(seen.workers, 2);
    EXPECT_TRUE(Fingerprint(file) == before) << "the file changed";
}

INSTANTIATE_TEST_SUITE_P(Kinds, EncryptedTest,
                         ::testing::Values(EncryptedCase{"btree", DB_BTREE, ""},
                                           EncryptedCase{"recno", DB_RECNO,
                                                         "The file is a Berkeley DB recno database "
                                                         "(little-endian, pages of 4096 bytes)."},
                                           EncryptedCase{"hash", DB_HASH,
                                                         "The file is a Berkeley DB hash database "
                                                         "(little-endian, pages of 4096 bytes)."},
                                           EncryptedCase{"queue", DB_QUEUE,
                                                         "The file is a Berkeley DB queue database "
                                                         "(little-endian, pages of 4096 bytes)."},
                                           EncryptedCase{"heap", DB_HEAP,
                                                         "The file is a Berkeley DB heap database "
                                                         "(little-endian, pages of 4096 bytes)."},
                                           EncryptedCase{"recno_big_endian", DB_RECNO,
                                                         "The file is a Berkeley DB recno database "
                                                         "(big-endian, pages of 4096 bytes).",
                                                         4321},
                                           EncryptedCase{"queue_big_endian", DB_QUEUE,
                                                         "The file is a Berkeley DB queue database "
                                                         "(big-endian, pages of 4096 bytes).",
                                                         4321}),
                         [](const auto& info) { return info.param.description; });

TEST_F(DiagnosisTest, ASoundBtreeStartsOneWorkerOnly) {
    const fs::path file = dir / "sound.db";
    fixtures::MakeBtree(file, {.keys = 800, .dupsPerKey = 2});
    const Seen seen = Report(file);
    ASSERT_FALSE(seen.error) << seen.error->what();
    EXPECT_EQ(seen.lines.size(), 23u);
    EXPECT_EQ(seen.workers, 1);
}

// B-trees that open and then fail: the statistics call refused, and the library's crashes.
// The verifier's verdict follows what the library said, whatever the verifier itself does.
struct DamagedCase {
    std::string description;
    void (*make)(const fs::path& file);
};
void PrintTo(const DamagedCase& c, std::ostream* os) {
    *os << c.description;
}

std::vector<DamagedCase> DamagedCases() {
    std::vector<DamagedCase> cases = {
        {"metadata_page_only",
         [](const fs::path& file) {
             fixtures::MakeBtree(file, {.keys = 500});
             fs::resize_file(file, PageSize(file));
         }},
    };
    for (const killers::KillerFile& killer : killers::Table()) {
        cases.push_back({killer.name, killer.make});
    }
    return cases;
}

class DamagedTest : public DiagnosisTest, public ::testing::WithParamInterface<DamagedCase> {};

TEST_P(DamagedTest, TheVerifiersVerdictInTheDetailsAndTheFileUnchanged) {
    const fs::path file = dir / (GetParam().description + ".db");
    GetParam().make(file);
    const Fingerprint before(file);
    const auto started = std::chrono::steady_clock::now();
    const Seen seen = [&] {
        const worker_runs::TimeLimit limit(3);
        return Report(file);
    }();
    const auto took = std::chrono::steady_clock::now() - started;

    ASSERT_TRUE(seen.error);
    EXPECT_EQ(seen.workers, 2) << "the report and the verifier";
    const std::string details = seen.error->Details();
    const std::size_t verdict = details.find("The library's verifier");
    ASSERT_NE(verdict, std::string::npos) << details;
    std::cout << GetParam().description << ": " << seen.error->what() << "\n"
              << details.substr(verdict) << "\n";
    EXPECT_NE(details.substr(verdict), VerifiedSoundLine());
    EXPECT_EQ(seen.lines.at(0), "Opened: " + file.string());
    EXPECT_TRUE(Fingerprint(file) == before) << "the file changed";
    // The box comes at most the verifier's wait after the report's own end.
    EXPECT_LT(took, std::chrono::seconds(3) + kVerifyWait + std::chrono::seconds(2));

    const fs::path good = dir / "good.db";
    fixtures::MakeBtree(good, {.keys = 77});
    const Seen after = Report(good);
    EXPECT_FALSE(after.error);
    EXPECT_EQ(after.lines.size(), 23u);
}

INSTANTIATE_TEST_SUITE_P(Files, DamagedTest, ::testing::ValuesIn(DamagedCases()),
                         [](const auto& info) { return info.param.description; });

// A file above the verifier's bound is not verified: the details say so, with the command.
TEST_F(DiagnosisTest, AFileAboveTheBoundIsNotVerified) {
    const fs::path file = dir / "large.db";
    for (const killers::KillerFile& killer : killers::Table()) {
        if (killer.loops) {
            killer.make(file);
        }
    }
    fs::resize_file(file, std::uintmax_t{101} << 20);
    const Seen seen = [&] {
        const worker_runs::TimeLimit limit(2);
        return Report(file);
    }();
    ASSERT_TRUE(seen.error);
    EXPECT_EQ(seen.workers, 1);
    EXPECT_EQ(seen.error->Details(),
              "File: " + file.string() + "\n" + VerifierNotRunLine(100, file.string()));
}

// The user's stop reaches the verifier too: the box then says the verification was stopped.
TEST_F(DiagnosisTest, StopDuringTheVerificationSaysSo) {
    const fs::path file = dir / "cut.db";
    fixtures::MakeBtree(file, {.keys = 500});
    fs::resize_file(file, PageSize(file));
    TestPane pane;
    ReportRun run(file.string(), pane);
    while (run.WorkersStarted() < 2 && run.Step(-1)) {
    }
    ASSERT_EQ(run.WorkersStarted(), 2);
    run.Stop();
    EXPECT_FALSE(run.Step(0));
    try {
        run.Result();
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()), InProcess(file).what());
        const std::string details = fixtures::DetailsOnAnyKernel(e.Details());
        EXPECT_EQ(details.substr(details.rfind('\n') + 1), VerificationStoppedLine(file.string()));
    }
}

TEST(VerifyCommandTest, APathIsQuotedForTheShellWhereItNeedsTo) {
#ifdef _WIN32
    EXPECT_EQ(VerifyCommand("C:\\data\\orders.db"), "db_verify \"C:\\data\\orders.db\"");
    EXPECT_EQ(VerifyCommand("orders.db"), "db_verify orders.db");
#else
    EXPECT_EQ(VerifyCommand("/data/orders.db"), "db5.3_verify /data/orders.db");
    EXPECT_EQ(VerifyCommand("/data/my orders.db"), "db5.3_verify '/data/my orders.db'");
    EXPECT_EQ(VerifyCommand("/data/it's.db"), "db5.3_verify '/data/it'\\''s.db'");
#endif
}

}  // namespace
