// The storage adapter: result sets, the cursor, the current record's copy, the index-vector size,
// duplicates, and the file form: one writer at a time, and a damaged or unreadable file refused.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <iterator>
#include <memory>
#include <thread>
#include <tuple>

#include "as_user.h"
#include "biosvc/service.h"
#include "biosvc/storage.h"

namespace biosvc_test {
namespace {

using biosvc::MemoryStorage;
using biosvc::sid_identity;

struct Owned {
    WINBIO_IDENTITY identity;
    std::vector<uint32_t> index;
    std::vector<uint8_t> templ;
    std::vector<uint8_t> payload;
    WINBIO_STORAGE_RECORD view(uint8_t sub)
    {
        return {&identity, sub, index.data(), index.size(), templ.data(), templ.size(),
                payload.empty() ? nullptr : payload.data(), payload.size()};
    }
};

Owned record_of(uint32_t user, uint8_t fill, size_t index_size = 15)
{
    return {sid_identity(user), std::vector<uint32_t>(index_size, 0), std::vector<uint8_t>(64, fill), {fill, fill}};
}

class Storage : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (auto [user, sub, fill] : {std::tuple{1u, 1, 0x11}, {1u, 2, 0x12}, {2u, 1, 0x21}}) {
            Owned r = record_of(user, static_cast<uint8_t>(fill));
            auto view = r.view(static_cast<uint8_t>(sub));
            ASSERT_EQ(storage_.add(view), S_OK);
        }
    }
    MemoryStorage storage_{15};
};

TEST_F(Storage, QueriesBuildResultSets)
{
    struct Case {
        uint32_t user;
        uint8_t sub;
        HRESULT hr;
        size_t count;
    };
    for (const Case& c : {Case{1, 1, S_OK, 1}, Case{1, 0xFF, S_OK, 2}, Case{2, 2, WINBIO_E_DATABASE_NO_RESULTS, 0},
                          Case{3, 0xFF, WINBIO_E_DATABASE_NO_RESULTS, 0}}) {
        EXPECT_EQ(storage_.query_by_subject(sid_identity(c.user), c.sub), c.hr) << c.user << "/" << int(c.sub);
        size_t count = 9;
        ASSERT_EQ(storage_.record_count(&count), S_OK);
        EXPECT_EQ(count, c.count);
    }
    const std::vector<uint32_t> zeros(15, 0);
    EXPECT_EQ(storage_.query_by_content(0xFF, zeros.data(), 15), S_OK);
    size_t count = 0;
    storage_.record_count(&count);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(storage_.query_by_content(2, zeros.data(), 15), S_OK);
    storage_.record_count(&count);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(storage_.query_by_content(5, zeros.data(), 15), WINBIO_E_DATABASE_NO_RESULTS);
    EXPECT_EQ(storage_.query_by_content(0xFF, zeros.data(), 0), WINBIO_E_DATABASE_BAD_INDEX_VECTOR);
}

TEST_F(Storage, TheCursorWalksTheSetAndStopsAtItsEnd)
{
    const std::vector<uint32_t> zeros(15, 0);
    ASSERT_EQ(storage_.query_by_content(0xFF, zeros.data(), 15), S_OK);
    ASSERT_EQ(storage_.first(), S_OK);
    std::vector<uint8_t> seen;
    for (;;) {
        WINBIO_STORAGE_RECORD r{};
        ASSERT_EQ(storage_.current(&r), S_OK);
        seen.push_back(r.TemplateBlob[0]);
        if (storage_.next() != S_OK)
            break;
    }
    EXPECT_EQ(seen, (std::vector<uint8_t>{0x11, 0x12, 0x21}));
    EXPECT_EQ(storage_.next(), WINBIO_E_DATABASE_NO_MORE_RECORDS);
    WINBIO_STORAGE_RECORD r{};
    EXPECT_EQ(storage_.current(&r), WINBIO_E_DATABASE_NO_MORE_RECORDS);
}

TEST_F(Storage, TheCurrentRecordIsAWritableCopy)
{
    ASSERT_EQ(storage_.query_by_subject(sid_identity(2), 1), S_OK);
    ASSERT_EQ(storage_.first(), S_OK);
    WINBIO_STORAGE_RECORD r{};
    ASSERT_EQ(storage_.current(&r), S_OK);
    ASSERT_EQ(r.TemplateBlobSize, 64u);
    std::fill(r.TemplateBlob, r.TemplateBlob + r.TemplateBlobSize, 0x99);
    r.Identity->Value.AccountSid.Data[0] = 0x77;
    EXPECT_EQ(storage_.records()[2].template_blob, std::vector<uint8_t>(64, 0x21)) << "stored bytes unchanged";
    EXPECT_EQ(storage_.records()[2].identity.Value.AccountSid.Data[0], 1);
}

TEST_F(Storage, DeletionInvalidatesTheRecordUnderTheCursor)
{
    ASSERT_EQ(storage_.query_by_subject(sid_identity(1), 0xFF), S_OK);
    ASSERT_EQ(storage_.first(), S_OK);
    WINBIO_IDENTITY id = sid_identity(1);
    ASSERT_EQ(storage_.remove(id, 1), S_OK);
    WINBIO_STORAGE_RECORD r{};
    EXPECT_EQ(storage_.current(&r), WINBIO_E_DATABASE_NO_RESULTS);
    EXPECT_EQ(r.TemplateBlob, nullptr);
    ASSERT_EQ(storage_.next(), S_OK);
    ASSERT_EQ(storage_.current(&r), S_OK);
    EXPECT_EQ(r.SubFactor, 2);
    EXPECT_EQ(storage_.remove(id, 1), WINBIO_E_DATABASE_NO_RESULTS);
    EXPECT_EQ(storage_.records().size(), 2u);
}

TEST_F(Storage, AddRules)
{
    Owned again = record_of(1, 0x55);
    auto view = again.view(2);
    EXPECT_EQ(storage_.add(view), WINBIO_E_DUPLICATE_TEMPLATE);
    Owned short_index = record_of(9, 0x55, 3);
    view = short_index.view(1);
    EXPECT_EQ(storage_.add(view), WINBIO_E_DATABASE_BAD_INDEX_VECTOR);
    EXPECT_EQ(storage_.records().size(), 3u);
    MemoryStorage no_index(0);
    Owned r = record_of(1, 0x55);
    view = r.view(1);
    EXPECT_EQ(no_index.add(view), WINBIO_E_DATABASE_BAD_INDEX_VECTOR);
    view.IndexElementCount = 0;
    EXPECT_EQ(no_index.add(view), S_OK);
}

class StorageFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = std::filesystem::temp_directory_path() /
               ("biosvc_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
        path_ = (dir_ / "templates.db").string();
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::vector<uint8_t> read() const
    {
        std::ifstream in(path_, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    void write(const std::vector<uint8_t>& bytes) const
    {
        std::ofstream out(path_, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    static void fix_crc(std::vector<uint8_t>& bytes)
    {
        const uint32_t crc = static_cast<uint32_t>(crc32(0, bytes.data(), static_cast<uInt>(bytes.size() - 4)));
        for (int i = 0; i < 4; ++i)
            bytes[bytes.size() - 4 + static_cast<size_t>(i)] = static_cast<uint8_t>(crc >> (8 * i));
    }
    void make_file()
    {
        biosvc::FileStorage store(path_, 15);
        ASSERT_EQ(store.open(nullptr), S_OK);
        Owned a = record_of(1, 0x11), b = record_of(2, 0x22);
        auto va = a.view(1), vb = b.view(3);
        ASSERT_EQ(store.add(va), S_OK);
        ASSERT_EQ(store.add(vb), S_OK);
    }
    // The file made anew (its bytes in `before`) and a storage of it that has deleted user 1's
    // finger 1, not saved yet.
    std::unique_ptr<biosvc::FileStorage> with_a_deletion(std::vector<uint8_t>* before)
    {
        make_file();
        *before = read();
        auto store = std::make_unique<biosvc::FileStorage>(path_, 15);
        EXPECT_EQ(store->open(nullptr), S_OK);
        WINBIO_IDENTITY id = sid_identity(1);
        EXPECT_EQ(store->remove(id, 1), S_OK);
        EXPECT_EQ(read(), *before) << "not saved yet";
        return store;
    }
    std::filesystem::path dir_;
    std::string path_;
};

TEST_F(StorageFile, RecordsSurviveReopening)
{
    make_file();
    std::string error;
    {
        biosvc::FileStorage again(path_, 15);
        ASSERT_EQ(again.open(&error), S_OK) << error;
        ASSERT_EQ(again.records().size(), 2u);
        EXPECT_EQ(again.records()[1].sub_factor, 3);
        EXPECT_EQ(again.records()[1].template_blob, std::vector<uint8_t>(64, 0x22));
        EXPECT_EQ(again.records()[1].payload_blob, (std::vector<uint8_t>{0x22, 0x22}));
        EXPECT_TRUE(biosvc::same_identity(again.records()[0].identity, sid_identity(1)));
        WINBIO_IDENTITY id = sid_identity(1);
        ASSERT_EQ(again.remove(id, 1), S_OK);
    }
    biosvc::FileStorage third(path_, 15);
    ASSERT_EQ(third.open(&error), S_OK) << error;
    EXPECT_EQ(third.records().size(), 1u);
}

TEST_F(StorageFile, ADamagedFileIsRefused)
{
    make_file();
    const auto good = read();
    // Offsets: magic 0..7, index size 8, count 12, first record 16 (identity 76, sub-factor,
    // index count at 93).
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> damage;
        bool fix;
    };
    const Case cases[] = {
        {"a byte changed", [](auto& b) { b[200] ^= 1; }, false},
        {"cut short", [](auto& b) { b.erase(b.end() - 10, b.end()); }, false},
        {"not a store", [](auto& b) { b[0] = 'X'; }, true},
        {"count past the end", [](auto& b) { b[12] = 3; }, true},
        {"index size differs", [](auto& b) { b[8] = 14; }, true},
        {"template longer than the file", [](auto& b) { b[16 + 77 + 4 + 60 + 3] = 0x10; }, true},
        {"empty", [](auto& b) { b.clear(); }, false},
    };
    for (const Case& c : cases) {
        auto bytes = good;
        c.damage(bytes);
        if (c.fix)
            fix_crc(bytes);
        write(bytes);
        biosvc::FileStorage store(path_, 15);
        std::string error;
        EXPECT_EQ(store.open(&error), E_INVALIDARG) << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
        EXPECT_TRUE(store.records().empty()) << c.what;
    }
}

// A store of the records of `subjects` (user, sub-factor), written as the storage writes it,
// field by field; without its check value filled in.
std::vector<uint8_t> store_of(const std::vector<std::pair<uint32_t, uint8_t>>& subjects)
{
    std::vector<uint8_t> bytes = {'W', 'B', 'F', 'S', 'T', 'O', 'R', 'E'};
    auto u32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    u32(15);                                     // index size
    u32(static_cast<uint32_t>(subjects.size()));  // records
    for (const auto& [user, sub] : subjects) {
        const WINBIO_IDENTITY id = sid_identity(user);
        const auto* raw = reinterpret_cast<const uint8_t*>(&id);
        bytes.insert(bytes.end(), raw, raw + sizeof id);  // identity, 76 bytes
        bytes.push_back(sub);                             // sub-factor
        u32(15);                                          // index count, then the values
        for (int i = 0; i < 15; ++i)
            u32(0);
        u32(16);  // template size and bytes
        bytes.insert(bytes.end(), 16, static_cast<uint8_t>(user));
        u32(0);  // no payload
    }
    bytes.resize(bytes.size() + 4);  // the check value
    return bytes;
}

// Users 1..count with sub-factor 1.
std::vector<uint8_t> store_of(uint32_t count)
{
    std::vector<std::pair<uint32_t, uint8_t>> subjects;
    for (uint32_t user = 1; user <= count; ++user)
        subjects.emplace_back(user, 1);
    return store_of(subjects);
}

// Regression: opening added each stored record through the duplicate check against every record
// before it, so the time grew with the square of the count (80,000 records: seconds).
TEST_F(StorageFile, OpeningTimeGrowsInProportionToTheRecords)
{
    auto best_open_ms = [&](uint32_t count) {
        auto bytes = store_of(count);
        fix_crc(bytes);
        write(bytes);
        double best = 1e9;
        for (int run = 0; run < 3; ++run) {
            biosvc::FileStorage store(path_, 15);
            std::string error;
            const auto start = std::chrono::steady_clock::now();
            EXPECT_EQ(store.open(&error), S_OK) << error;
            best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
            EXPECT_EQ(store.records().size(), count);
        }
        return best;
    };
    const double small = best_open_ms(5000);
    const double large = best_open_ms(40000);
    // Eight times the records: about eight times the time (more as caches fill); the square
    // would be sixty-four, seconds for 40,000 records. The quarter second more absorbs a busy
    // machine's pauses in runs that take milliseconds.
    EXPECT_LT(large, 32 * small + 250) << small << " ms for 5,000 records, " << large << " ms for 40,000";

    biosvc::FileStorage store(path_, 15);
    ASSERT_EQ(store.open(nullptr), S_OK);
    EXPECT_TRUE(biosvc::same_identity(store.records().back().identity, sid_identity(40000)));
    EXPECT_EQ(store.records().back().template_blob, std::vector<uint8_t>(16, static_cast<uint8_t>(40000)));
    WINBIO_IDENTITY last = sid_identity(40000);
    EXPECT_EQ(store.query_by_subject(last, 1), S_OK) << "loaded records are found";
    EXPECT_EQ(store.remove(last, 1), S_OK);
    EXPECT_EQ(store.records().size(), 39999u);
}


// Regression: the loader took a file holding one identity and sub-factor twice; identifying one
// of the pair then deleted both and added one back. Refused again; one identity under two
// sub-factors, or one sub-factor under two identities, is two fingers.
TEST_F(StorageFile, TwoRecordsOfOneIdentityAndSubFactorAreRefused)
{
    struct Case {
        std::vector<std::pair<uint32_t, uint8_t>> subjects;
        HRESULT hr;
        const char* error;
    };
    const Case cases[] = {
        {{{1, 1}, {2, 1}, {1, 1}}, E_INVALIDARG, "record 2 has the identity and sub-factor of record 0"},
        {{{1, 1}, {1, 2}}, S_OK, ""},
        {{{1, 1}, {2, 1}}, S_OK, ""},
    };
    for (const Case& c : cases) {
        auto bytes = store_of(c.subjects);
        fix_crc(bytes);
        write(bytes);
        biosvc::FileStorage store(path_, 15);
        std::string error;
        EXPECT_EQ(store.open(&error), c.hr) << error;
        EXPECT_EQ(error, c.hr == S_OK ? "" : path_ + ": " + c.error);
        EXPECT_EQ(store.records().size(), c.hr == S_OK ? c.subjects.size() : 0u);
    }
}

// Regression: a file that is no store was read whole before its magic was looked at (1.5 GB: 44 s
// and 2.1 GB of memory to be refused). Here 1 GiB, sparse, that does not start as a store.
TEST_F(StorageFile, AFileThatIsNoStoreIsRefusedByItsHeader)
{
    write(std::vector<uint8_t>(64, 'X'));
    std::filesystem::resize_file(path_, 1ull << 30);
    biosvc::FileStorage store(path_, 15);
    std::string error;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(store.open(&error), E_INVALIDARG);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(error, path_ + ": not a template store");
    EXPECT_LT(ms, 1000) << "read no further than the header";
}

// A record whose sizes the file's 32-bit fields cannot hold is refused before any of it is read
// (the view claims more bytes than its buffer holds), and the file stays as it was.
TEST_F(StorageFile, ARecordTheFileCannotDescribeIsRefused)
{
    make_file();
    const auto before = read();
    biosvc::FileStorage store(path_, 15);
    ASSERT_EQ(store.open(nullptr), S_OK);
    Owned r = record_of(3, 0x33);
    for (const bool in_template : {true, false}) {
        auto view = r.view(1);
        (in_template ? view.TemplateBlobSize : view.PayloadBlobSize) = size_t{UINT32_MAX} + 1;
        EXPECT_EQ(store.add(view), E_INVALIDARG) << (in_template ? "template" : "payload");
    }
    EXPECT_EQ(store.records().size(), 2u);
    EXPECT_EQ(read(), before);
}

// Regression: a storage whose open() was never called (or failed) wrote its empty database over
// the file at the first change.
TEST_F(StorageFile, AStorageNotOpenedWritesNothing)
{
    make_file();
    const auto before = read();
    biosvc::FileStorage store(path_, 15);
    Owned r = record_of(3, 0x33);
    auto view = r.view(1);
    EXPECT_EQ(store.add(view), E_ACCESSDENIED);
    EXPECT_TRUE(store.records().empty());
    EXPECT_EQ(read(), before);
}

// Runs `check` in a child process; its exit status (-1 when it did not exit).
int in_child(const std::function<int()>& check)
{
    const pid_t child = fork();
    if (child == 0)
        _exit(check());
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// The same, as user 65534 when this one is root (whom file modes do not bind).
int in_child_as_other_user(const std::function<int()>& check)
{
    return in_child([&] {
        if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
            return 90;
        return check();
    });
}

// Whether a storage of `path` is refused with `hr` and `reason` and then refuses a change: 0; 1
// for another answer, 2 for another error text, 3 when the change was saved.
int refused_for_good(const std::string& path, HRESULT hr, const std::string& reason)
{
    biosvc::FileStorage store(path, 15);
    std::string error;
    if (store.open(&error) != hr)
        return 1;
    if (error != path + ": " + reason)
        return 2;
    Owned r = record_of(3, 0x33);
    auto view = r.view(1);
    return store.add(view) == E_ACCESSDENIED ? 0 : 3;
}

// Regression: an existing store that could not be opened was taken for a new, empty database,
// and the next change wrote it over the other users' templates. Only a file that does not exist
// is a new database; any other failure names the path and the reason.
TEST_F(StorageFile, AnExistingFileThatCannotBeOpenedIsAnErrorNotANewDatabase)
{
    make_file();
    const auto before = read();
    // Opened and changed by a writer who may not read it: the file stays as it was.
    std::filesystem::remove(path_ + ".lock");
    std::filesystem::permissions(dir_, std::filesystem::perms::all);  // the lock file can be made
    std::filesystem::permissions(path_, geteuid() == 0 ? std::filesystem::perms::owner_read |
                                                             std::filesystem::perms::owner_write |
                                                             std::filesystem::perms::others_write
                                                       : std::filesystem::perms::none);
    const int status =
        in_child_as_other_user([&] { return refused_for_good(path_, E_ACCESSDENIED, "cannot open: Permission denied"); });
    EXPECT_EQ(status, 0) << "1: another answer, 2: another error text, 3: the change was saved";
    std::filesystem::permissions(path_, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_EQ(read(), before);

    // Failures that do not depend on the user.
    struct Case {
        const char* what;
        std::filesystem::path target;  // the store's path is a symbolic link to it
        HRESULT hr;
        std::string reason;
    };
    const Case cases[] = {
        {"a file beside which no lock file can be made", "/proc/self/mem", static_cast<HRESULT>(0x80070002u),
         "cannot open the lock file /proc/self/mem.lock: No such file or directory"},
        {"a loop of symbolic links", path_, static_cast<HRESULT>(0x8007001Fu),
         "cannot open: Too many levels of symbolic links"},
    };
    for (const Case& c : cases) {
        std::filesystem::remove(path_);
        std::filesystem::create_symlink(c.target, path_);
        biosvc::FileStorage store(path_, 15);
        std::string error;
        EXPECT_EQ(store.open(&error), c.hr) << c.what;
        EXPECT_EQ(error, path_ + ": " + c.reason) << c.what;
        Owned r = record_of(3, 0x33);
        auto view = r.view(1);
        EXPECT_EQ(store.add(view), E_ACCESSDENIED) << c.what;
        EXPECT_TRUE(std::filesystem::is_symlink(path_)) << c.what << ": not written over";
    }
}

// A store whose read fails is an error that names the reason, not a new database. Here the
// process's own memory (its start cannot be read) is put at the store's path by a bind mount.
TEST_F(StorageFile, AFileWhoseReadFailsIsAnError)
{
    make_file();
    const auto before = read();
    const int status = in_child([&] {
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("/proc/self/mem", path_.c_str(), nullptr, MS_BIND, nullptr) != 0)
            return 77;
        return refused_for_good(path_, static_cast<HRESULT>(0x8007045Du), "cannot read: Input/output error");
    });
    if (status == 77)
        GTEST_SKIP() << "needs a mount namespace of its own (root)";
    EXPECT_EQ(status, 0) << "1: another answer, 2: another error text, 3: the change was saved";
    EXPECT_EQ(read(), before);
}

// Regression: two storages of one file (in one process or two) both wrote it, each from its own
// records, and adds reported done were lost. The second opener is refused while the first holds
// the file, and may open it once the first is gone.
TEST_F(StorageFile, OneWriterAtATime)
{
    make_file();
    {
        biosvc::FileStorage first(path_, 15);
        ASSERT_EQ(first.open(nullptr), S_OK);
        biosvc::FileStorage second(path_, 15);
        std::string error;
        EXPECT_EQ(second.open(&error), biosvc::kStoreInUse);
        EXPECT_EQ(error, path_ + ": in use by another writer (its lock file " + path_ + ".lock is held)");
        EXPECT_TRUE(second.records().empty());
    }
    // Another process holds it until told to let go.
    int to_child[2], from_child[2];
    ASSERT_EQ(pipe(to_child), 0);
    ASSERT_EQ(pipe(from_child), 0);
    const pid_t child = fork();
    if (child == 0) {
        biosvc::FileStorage holder(path_, 15);
        const char opened = holder.open(nullptr) == S_OK ? 'y' : 'n';
        char go = 0;
        _exit(::write(from_child[1], &opened, 1) == 1 && ::read(to_child[0], &go, 1) == 1 ? 0 : 1);
    }
    ASSERT_GT(child, 0);
    char opened = 0;
    ASSERT_EQ(::read(from_child[0], &opened, 1), 1);
    EXPECT_EQ(opened, 'y');
    {
        biosvc::FileStorage other(path_, 15);
        EXPECT_EQ(other.open(nullptr), biosvc::kStoreInUse) << "held by another process";
    }
    ASSERT_EQ(::write(to_child[1], "g", 1), 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    for (int fd : {to_child[0], to_child[1], from_child[0], from_child[1]})
        ::close(fd);
    biosvc::FileStorage after(path_, 15);
    std::string error;
    EXPECT_EQ(after.open(&error), S_OK) << error;
    EXPECT_EQ(after.records().size(), 2u);
}

// Two threads, each with a storage of the one file, add records of their own at once: every
// add reported done is in the file afterwards.
TEST_F(StorageFile, EveryAddReportedDoneIsInTheFile)
{
    constexpr uint32_t kEach = 60;
    std::atomic<uint32_t> done{0};
    auto writer = [&](uint32_t first_user) {
        biosvc::FileStorage store(path_, 15);
        if (store.open(nullptr) != S_OK)
            return;
        for (uint32_t user = first_user; user < first_user + kEach; ++user) {
            Owned r = record_of(user, static_cast<uint8_t>(user));
            auto view = r.view(1);
            if (store.add(view) == S_OK)
                ++done;
        }
    };
    std::thread a(writer, 1000), b(writer, 2000);
    a.join();
    b.join();
    EXPECT_GE(done, kEach) << "one writer at least had the file";
    biosvc::FileStorage store(path_, 15);
    std::string error;
    ASSERT_EQ(store.open(&error), S_OK) << error;
    EXPECT_EQ(store.records().size(), done.load());
}

// A delete of one finger is saved with the call that follows it: with the add of the same
// identity and sub-factor as one change (a replace), before any other call. When that save
// fails the record is back, in memory and in the file, and the call answers the failure.
TEST_F(StorageFile, ADeleteIsSavedWithTheCallThatFollows)
{
    struct Case {
        const char* what;
        std::function<HRESULT(biosvc::FileStorage&)> next;
        size_t records_saved;  // in the file once the save worked
    };
    Owned replacement = record_of(1, 0x77);
    const std::vector<uint32_t> zeros(15, 0);
    const Case cases[] = {
        {"the add of the same finger", [&](auto& store) { auto v = replacement.view(1); return store.add(v); }, 2},
        {"a query", [&](auto& store) { return store.query_by_content(0xFF, zeros.data(), 15); }, 1},
        {"the add of another finger", [&](auto& store) { auto v = replacement.view(2); return store.add(v); }, 2},
    };
    for (const bool save_fails : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (save_fails ? ", the save fails" : ""));
            std::vector<uint8_t> before;
            {
                const auto store = with_a_deletion(&before);
                std::signal(SIGXFSZ, SIG_IGN);
                rlimit old{};
                ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
                rlimit limited = old;
                limited.rlim_cur = 1;
                if (save_fails) {
                    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
                }
                const HRESULT hr = c.next(*store);
                ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old), 0);
                EXPECT_EQ(hr, save_fails ? E_ACCESSDENIED : S_OK);
                if (save_fails) {
                    EXPECT_EQ(store->records().size(), 2u);
                    EXPECT_TRUE(biosvc::same_identity(store->records()[0].identity, sid_identity(1)));
                    EXPECT_EQ(store->records()[0].template_blob, std::vector<uint8_t>(64, 0x11)) << "as it was";
                }
            }
            if (save_fails) {
                EXPECT_EQ(read(), before);
            } else {
                biosvc::FileStorage reopened(path_, 15);
                ASSERT_EQ(reopened.open(nullptr), S_OK);
                EXPECT_EQ(reopened.records().size(), c.records_saved);
            }
            std::filesystem::remove(path_);
        }
    }
}


// Regression: the lock file was named after the path as given, so a storage of the file under
// another name took a lock of its own and both wrote the file: an add reported done was lost.
// Every other name of the file finds it held, whichever name holds it, whether the file exists
// yet or not, before and after the holder's saves (each replaces the file), in this process and
// in another.
TEST_F(StorageFile, AnotherNameOfTheFileFindsItHeld)
{
    namespace fs = std::filesystem;
    struct Case {
        const char* what;
        std::function<std::string()> make;  // makes the other name and gives it
        // A link to no file names no file to share: the first save through it replaces it (a new
        // store is left out).
        bool needs_the_file = false;
    };
    const Case cases[] = {
        {"a symbolic link",
         [&] {
             fs::create_symlink("templates.db", dir_ / "alias.db");
             return (dir_ / "alias.db").string();
         },
         true},
        {"a symbolic link to its folder",
         [&] {
             fs::create_directory_symlink(dir_, dir_ / "folder");
             return (dir_ / "folder" / "templates.db").string();
         }},
        {"a relative path", [&] { return fs::relative(path_).string(); }},
        {"a path through . and ..",
         [&] {
             fs::create_directory(dir_ / "sub");
             return dir_.string() + "/./sub/../templates.db";
         }},
        {"a hard link",
         [&] {
             fs::create_hard_link(path_, dir_ / "hard.db");
             return (dir_ / "hard.db").string();
         },
         true},
    };
    for (const Case& c : cases) {
        for (const bool new_store : {false, true}) {
            if (new_store && c.needs_the_file)
                continue;
            for (const bool other_name_holds : {false, true}) {
                SCOPED_TRACE(std::string(c.what) + (new_store ? ", to a store not made yet" : "") +
                             (other_name_holds ? ", which holds the file" : ", which finds it held"));
                fs::remove_all(dir_);
                fs::create_directories(dir_);
                if (!new_store)
                    make_file();
                const std::string alias = c.make();
                const std::string& holder_name = other_name_holds ? alias : path_;
                const std::string& second_name = other_name_holds ? path_ : alias;
                {
                    biosvc::FileStorage holder(holder_name, 15);
                    std::string error;
                    ASSERT_EQ(holder.open(&error), S_OK) << error;
                    for (uint32_t user = 3; user <= 5; ++user) {
                        biosvc::FileStorage second(second_name, 15);
                        EXPECT_EQ(second.open(&error), biosvc::kStoreInUse) << "after " << user - 3 << " saves";
                        EXPECT_TRUE(second.records().empty());
                        if (user == 5)
                            break;
                        Owned r = record_of(user, static_cast<uint8_t>(user));
                        auto view = r.view(1);
                        ASSERT_EQ(holder.add(view), S_OK);
                    }
                    EXPECT_EQ(in_child([&] {
                                  biosvc::FileStorage other(second_name, 15);
                                  return other.open(nullptr) == biosvc::kStoreInUse ? 0 : 1;
                              }),
                              0)
                        << "in another process";
                }
                biosvc::FileStorage reopened(holder_name, 15);
                std::string error;
                ASSERT_EQ(reopened.open(&error), S_OK) << error;
                EXPECT_EQ(reopened.records().size(), new_store ? 2u : 4u) << "every add the holder reported done";
            }
        }
    }
}

// The holder's saves replace the file: each new file is locked once it is at its path, and
// meanwhile the lock of its name keeps it. Another storage that tries to open the file through a
// symbolic link all the while never gets it, nor one through a hard link given to the file as
// last saved.
TEST_F(StorageFile, TheFileStaysHeldThroughTheHoldersSaves)
{
    make_file();
    const std::string alias = (dir_ / "alias.db").string();
    std::filesystem::create_symlink("templates.db", alias);
    auto holder = std::make_unique<biosvc::FileStorage>(path_, 15);
    ASSERT_EQ(holder->open(nullptr), S_OK);
    std::atomic<bool> saving{true};
    std::thread saver([&] {
        for (uint32_t user = 100; user < 150; ++user) {
            Owned r = record_of(user, static_cast<uint8_t>(user));
            auto view = r.view(1);
            EXPECT_EQ(holder->add(view), S_OK);
        }
        saving = false;
    });
    int opened = 0, tries = 0;
    while (saving) {
        biosvc::FileStorage other(alias, 15);
        ++tries;
        if (other.open(nullptr) == S_OK)
            ++opened;
    }
    saver.join();
    EXPECT_EQ(opened, 0) << "of " << tries << " tries during 50 saves";
    const std::string hard_link = (dir_ / "hard.db").string();
    std::filesystem::create_hard_link(path_, hard_link);
    biosvc::FileStorage other(hard_link, 15);
    EXPECT_EQ(other.open(nullptr), biosvc::kStoreInUse) << "through a hard link";
    holder.reset();
    biosvc::FileStorage reopened(alias, 15);
    ASSERT_EQ(reopened.open(nullptr), S_OK);
    EXPECT_EQ(reopened.records().size(), 52u);
}

// Regression: a replace (the delete of one finger, then the add of the same identity and
// sub-factor) whose add the storage refused itself returned without putting the record back, and
// the next call saved the deletion: the finger was lost. Every refusal, through the storage and
// through the engine's AddRecord, leaves the record as it was, in memory and in the file.
TEST_F(StorageFile, AReplaceWhoseAddIsRefusedKeepsTheRecord)
{
    struct Refusal {
        const char* what;
        std::function<void(WINBIO_STORAGE_RECORD&, biosvc::FileStorage&)> spoil;  // the replacement
        HRESULT hr;
        bool no_record = false;  // AddRecord is given none (add() takes a record)
    };
    const Refusal refusals[] = {
        {"a wrong index count", [](auto& r, auto&) { r.IndexElementCount = 3; }, WINBIO_E_DATABASE_BAD_INDEX_VECTOR},
        {"a template the file cannot hold", [](auto& r, auto&) { r.TemplateBlobSize = size_t{UINT32_MAX} + 1; },
         E_INVALIDARG},
        {"no identity", [](auto& r, auto&) { r.Identity = nullptr; }, E_POINTER},
        {"no template bytes", [](auto& r, auto&) { r.TemplateBlob = nullptr; }, E_POINTER},
        {"no payload bytes", [](auto& r, auto&) { r.PayloadBlob = nullptr; }, E_POINTER},
        {"no index values", [](auto& r, auto&) { r.IndexVector = nullptr; }, E_POINTER},
        {"a failure the storage was told to give", [](auto&, auto& store) { store.fail_next_add(E_OUTOFMEMORY); },
         E_OUTOFMEMORY},
        {"no record at all", [](auto&, auto&) {}, E_POINTER, true},
    };
    for (const bool through_engine_call : {false, true}) {
        for (const Refusal& refusal : refusals) {
            if (refusal.no_record && !through_engine_call)
                continue;
            SCOPED_TRACE(std::string(refusal.what) + (through_engine_call ? ", through AddRecord" : ", through add()"));
            std::vector<uint8_t> before;
            {
                const auto store = with_a_deletion(&before);
                Owned replacement = record_of(1, 0x77);
                auto view = replacement.view(1);
                refusal.spoil(view, *store);
                HRESULT hr = S_OK;
                if (through_engine_call) {
                    WINBIO_PIPELINE pipeline{};
                    pipeline.StorageContext = store.get();
                    hr = MemoryStorage::storage_interface()->AddRecord(&pipeline, refusal.no_record ? nullptr : &view);
                } else {
                    hr = store->add(view);
                }
                EXPECT_EQ(hr, refusal.hr);
                EXPECT_EQ(store->records().size(), 2u);
                ASSERT_FALSE(store->records().empty());
                EXPECT_TRUE(biosvc::same_identity(store->records()[0].identity, sid_identity(1)));
                EXPECT_EQ(store->records()[0].template_blob, std::vector<uint8_t>(64, 0x11)) << "as it was";
                const std::vector<uint32_t> zeros(15, 0);
                EXPECT_EQ(store->query_by_content(0xFF, zeros.data(), 15), S_OK) << "the call after it";
                size_t count = 0;
                EXPECT_EQ(store->record_count(&count), S_OK);
                EXPECT_EQ(count, 2u);
            }
            EXPECT_EQ(read(), before) << "the deletion was never saved";
            std::filesystem::remove(path_);
        }
    }
}

// Regression: the store was opened with a blocking open of whatever its path named, so a pipe by
// that name held open() until a writer came: for ever. A name that is no regular file is refused
// at once, and nothing is written to it.
TEST_F(StorageFile, ANameThatIsNoRegularFileIsRefusedAtOnce)
{
    namespace fs = std::filesystem;
    struct Case {
        const char* what;
        std::function<void()> make;
        HRESULT hr;
        const char* reason;
        fs::file_type left;  // what the path still names afterwards
    };
    const Case cases[] = {
        {"a pipe", [&] { ASSERT_EQ(mkfifo(path_.c_str(), 0666), 0); }, E_INVALIDARG,
         "not a template store (no regular file)", fs::file_type::fifo},
        {"a device", [&] { fs::create_symlink("/dev/zero", path_); }, E_INVALIDARG,
         "not a template store (no regular file)", fs::file_type::symlink},
        {"a folder", [&] { fs::create_directory(path_); }, static_cast<HRESULT>(0x8007001Fu),
         "cannot open: Is a directory", fs::file_type::directory},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.make();
        biosvc::FileStorage store(path_, 15);
        std::string error;
        auto opened = std::async(std::launch::async, [&] { return store.open(&error); });
        const bool soon = opened.wait_for(std::chrono::seconds(3)) == std::future_status::ready;
        if (!soon) {
            // A writer that comes and goes lets the blocked open go on, to the end of the pipe.
            const int writer = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0)
                ::close(writer);
            opened.wait();
        }
        EXPECT_TRUE(soon) << "open() waited for a writer";
        EXPECT_EQ(opened.get(), c.hr);
        EXPECT_EQ(error, path_ + ": " + c.reason);
        Owned r = record_of(3, 0x33);
        auto view = r.view(1);
        EXPECT_EQ(store.add(view), E_ACCESSDENIED);
        EXPECT_EQ(fs::symlink_status(path_).type(), c.left) << "left as it was";
        fs::remove(path_);
    }
}

// The lock file is opened for reading: a pipe by its name (put there by another user of a shared
// folder) does not hold open() up waiting for a writer; its lock still keeps one storage at a time.
TEST_F(StorageFile, ALockFileThatIsAPipeDoesNotHoldTheOpenUp)
{
    make_file();
    const std::string lock = path_ + ".lock";
    std::filesystem::remove(lock);
    ASSERT_EQ(mkfifo(lock.c_str(), 0666), 0);
    biosvc::FileStorage store(path_, 15);
    auto opened = std::async(std::launch::async, [&] { return store.open(nullptr); });
    const bool soon = opened.wait_for(std::chrono::seconds(3)) == std::future_status::ready;
    if (!soon) {
        const int writer = ::open(lock.c_str(), O_WRONLY | O_NONBLOCK);  // lets a blocked open go on
        if (writer >= 0)
            ::close(writer);
    }
    EXPECT_TRUE(soon) << "open() waited for a writer of the lock file";
    EXPECT_EQ(opened.get(), S_OK);
    biosvc::FileStorage second(path_, 15);
    EXPECT_EQ(second.open(nullptr), biosvc::kStoreInUse);
}

// Regression: a file that began like a store was read whole into memory before its check value
// was tested, so a sparse 64 GiB file beginning with the magic aborted open() (std::bad_alloc).
// The file is read by its own counts and lengths, each checked against what is left of it
// first: what it cannot hold is refused without reading or keeping the rest.
TEST_F(StorageFile, AHugeFileThatBeginsLikeAStoreIsRefusedByItsOwnCounts)
{
    constexpr uint64_t kSize = 64ull << 30;
    auto u32 = [](std::vector<uint8_t>& b, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    // The magic, an index size and a record count; then, when `template_size` is given, one
    // record's fields up to its template size.
    auto head = [&](uint32_t index_size, uint32_t count, std::optional<uint32_t> template_size) {
        std::vector<uint8_t> b = {'W', 'B', 'F', 'S', 'T', 'O', 'R', 'E'};
        u32(b, index_size);
        u32(b, count);
        if (template_size) {
            const WINBIO_IDENTITY id = sid_identity(1);
            const auto* raw = reinterpret_cast<const uint8_t*>(&id);
            b.insert(b.end(), raw, raw + sizeof id);  // identity, 76 bytes
            b.push_back(1);                           // sub-factor
            u32(b, 15);                               // index count, then the values
            b.resize(b.size() + 15 * 4);
            u32(b, *template_size);
        }
        return b;
    };
    struct Case {
        const char* what;
        std::vector<uint8_t> head;  // then zeros
        uint64_t size;
        std::string reason;
    };
    const Case cases[] = {
        {"the magic, then zeros", {'W', 'B', 'F', 'S', 'T', 'O', 'R', 'E'}, kSize, "index size 0, expected 15"},
        {"no records, then zeros", head(15, 0, std::nullopt), kSize, "bytes after the last record"},
        {"more records than the file holds", head(15, UINT32_MAX, std::nullopt), kSize, "record 0 has 0 index values"},
        {"a template as long as its size field says", head(15, 1, UINT32_MAX), kSize, "bytes after the last record"},
        {"a template longer than the file", head(15, 1, UINT32_MAX), 4096, "template runs past the end at offset 161"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write(c.head);
        std::filesystem::resize_file(path_, c.size);
        biosvc::FileStorage store(path_, 15);
        std::string error;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(store.open(&error), E_INVALIDARG);
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(error, path_ + ": " + c.reason);
        EXPECT_TRUE(store.records().empty());
        EXPECT_LT(ms, 1000) << "read no more than the fields";
    }
}

// Regression: the lock file was made readable and writable by its maker only, so once root had
// used a shared store (0666, in a folder anyone may write), another user who may write the store
// could not take its lock. Whoever may write the store may take its lock, and nobody else; the
// lock file gets the store file's owner and group.
TEST_F(StorageFile, WhoeverMayWriteTheStoreMayTakeItsLock)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root: the store is used by root, then by user 65534";
    namespace fs = std::filesystem;
    struct Case {
        const char* what;
        mode_t mode;  // of the store
        gid_t group;  // of the store
        bool stale_lock;  // a lock file left readable and writable by root only
        bool other_may_write;
        // The folder takes no new files from the other user, and the store came without its lock
        // file (put there by another program): it is written in place, under its own lock.
        bool closed_folder = false;
    };
    const Case cases[] = {
        {"a store anyone may write", 0666, 0, false, true},
        {"a store its group may write", 0660, 65534, false, true},
        {"a lock file left root's only", 0666, 0, true, true},
        {"a store only its owner may write", 0644, 0, false, false},
        {"a store anyone may write in a folder closed to new files", 0666, 0, false, true, true},
    };
    const std::string lock = path_ + ".lock";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        make_file();
        fs::permissions(dir_, fs::perms::all);
        ASSERT_EQ(::chown(path_.c_str(), 0, c.group), 0);
        ASSERT_EQ(::chmod(path_.c_str(), c.mode), 0);
        if (c.stale_lock)
            ASSERT_EQ(::chmod(lock.c_str(), 0600), 0);
        else
            fs::remove(lock);
        {
            biosvc::FileStorage store(path_, 15);
            ASSERT_EQ(store.open(nullptr), S_OK);
            Owned r = record_of(3, 0x33);
            auto view = r.view(1);
            ASSERT_EQ(store.add(view), S_OK);
        }
        struct stat st {};
        ASSERT_EQ(::stat(lock.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0444u) << "readable by every user, written by none";
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_gid, c.group);
        // Other names of the store in a folder open to all, for the other user to try while it
        // holds the store.
        const fs::path names = dir_ / "names";
        if (c.closed_folder) {
            fs::remove(lock);
            fs::create_directory(names);
            fs::permissions(names, fs::perms::all);
            fs::create_symlink(path_, names / "alias.db");
            fs::create_hard_link(path_, names / "hard.db");
            fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                      fs::perms::others_read | fs::perms::others_exec);
        }
        const int status = in_child_as_other_user([&] {
            if (!c.other_may_write)
                return refused_for_good(path_, E_ACCESSDENIED,
                                        "cannot open the lock file " + lock + ": Permission denied");
            biosvc::FileStorage store(path_, 15);
            Owned r = record_of(4, 0x44);
            auto view = r.view(1);
            if (store.open(nullptr) != S_OK || store.add(view) != S_OK)
                return 4;
            if (c.closed_folder)
                for (const fs::path& other : {names / "alias.db", names / "hard.db"})
                    if (biosvc::FileStorage second(other.string(), 15); second.open(nullptr) != biosvc::kStoreInUse)
                        return 5;
            return 0;
        });
        EXPECT_EQ(status, 0) << "1: another answer, 2: another error text, 3: the change was saved, 4: not "
                                "opened or not changed, 5: another name of the store held got it too";
        biosvc::FileStorage reopened(path_, 15);
        ASSERT_EQ(reopened.open(nullptr), S_OK);
        EXPECT_EQ(reopened.records().size(), c.other_may_write ? 4u : 3u);
        fs::remove(path_);
        fs::remove_all(names);
    }
}


// The users of the next test: the store's owner, a user in no group of the store, and one in the
// store's group.
constexpr gid_t kStoreGroup = 1003;
const testsupport::User kOwner{1001, 1001, {kStoreGroup}};
const testsupport::User kStranger{1002, 1002, {}};
const testsupport::User kMember{1004, 1004, {kStoreGroup}};

// A storage of a store opened in a child process as another user: what it answered, as "<hr>"
// and the error text, and " saved" when it then saved an add of record `record`. A storage asked
// to hold the store keeps it open, having answered, until let go.
class OpenedAs {
public:
    OpenedAs(const testsupport::User& user, mode_t mask, const std::string& path, uint32_t record, bool hold)
    {
        int answer[2];
        if (pipe(answer) != 0 || (hold && pipe(go_) != 0))
            return;
        pid_ = fork();
        if (pid_ == 0) {
            ::close(answer[0]);
            if (hold)
                ::close(go_[1]);
            open_and_add(user, mask, path, record, [&](const std::string& said) {
                std::ignore = ::write(answer[1], said.data(), said.size());
                ::close(answer[1]);
                char go = 0;
                if (hold)
                    std::ignore = ::read(go_[0], &go, 1);
            });
            _exit(0);
        }
        ::close(answer[1]);
        if (hold)
            ::close(go_[0]);
        char buffer[256];
        for (ssize_t n; (n = ::read(answer[0], buffer, sizeof buffer)) > 0;)
            said_.append(buffer, static_cast<size_t>(n));
        ::close(answer[0]);
        if (!hold)
            let_go();
    }
    ~OpenedAs() { let_go(); }
    OpenedAs(const OpenedAs&) = delete;
    OpenedAs& operator=(const OpenedAs&) = delete;
    const std::string& said() const { return said_; }
    void let_go()
    {
        if (go_[1] >= 0)
            ::close(go_[1]);
        go_[1] = -1;
        if (pid_ > 0)
            waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    // Answers with `answer`, the storage still open.
    static void open_and_add(const testsupport::User& user, mode_t mask, const std::string& path, uint32_t record,
                             const std::function<void(const std::string&)>& answer)
    {
        if (setgroups(user.groups.size(), user.groups.data()) != 0 || setgid(user.gid) != 0 || setuid(user.uid) != 0)
            return answer("did not become the user");
        ::umask(mask);
        biosvc::FileStorage store(path, 15);
        std::string error;
        const HRESULT hr = store.open(&error);
        char said[16];
        std::snprintf(said, sizeof said, "%08x", static_cast<unsigned>(hr));
        std::string text = said;
        if (!error.empty())
            text += " " + error;
        Owned r = record_of(record, 0x55);
        auto view = r.view(1);
        if (hr == S_OK && store.add(view) == S_OK)
            text += " saved";
        answer(text);
    }

    pid_t pid_ = -1;
    int go_[2] = {-1, -1};
    std::string said_;
};

// Regression: the lock file copied the store's permissions and was opened for writing, so its
// owner was locked out of a store once made read-only and writable again (the lock file kept
// the read-only permissions), a lock file made by another user was left under that user's umask,
// and a user given the right to write the store after the lock file was made could not take it.
// Whoever may write the store takes its lock whatever the history of the permissions and
// whoever made the lock file; nobody else does; and one storage holds the file at a time, across
// users too.
TEST_F(StorageFile, WhoeverMayWriteTheStoreTakesItsLockWhateverItsHistory)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root: the store is used by three other users";
    namespace fs = std::filesystem;
    // A folder every user may write, with its sticky bit, as the system's temporary folder.
    const fs::path shared = dir_ / "shared";
    const std::string store = (shared / "templates.db").string();
    const std::string lock = store + ".lock";
    const std::string saved = "00000000 saved";
    const std::string in_use = "80070020 " + store + ": in use by another writer (its lock file " + lock + " is held)";
    const std::string refused = "80070005 " + store + ": cannot open the lock file " + lock + ": Permission denied";
    // A step: opens the store as a user, under a umask, and expects an answer; or, with a mode,
    // the owner changes the store's permissions; or, with a holder, the holder keeps the store
    // open while the user opens it.
    struct Step {
        const testsupport::User* user;
        mode_t umask;
        std::string expected;
        mode_t chmod = 0;
        const testsupport::User* holder = nullptr;
    };
    auto opens = [&](const testsupport::User& user, mode_t umask) { return Step{&user, umask, saved}; };
    // Opened, but the add is not saved: the pending file refuses to replace a read-only file.
    auto opens_read_only = [&](const testsupport::User& user) { return Step{&user, 022, "00000000"}; };
    auto is_refused = [&](const testsupport::User& user) { return Step{&user, 022, refused}; };
    auto chmod_to = [](mode_t mode) { return Step{nullptr, 0, "", mode}; };
    auto while_held_by = [&](const testsupport::User& holder, const testsupport::User& user) {
        return Step{&user, 022, in_use, 0, &holder};
    };
    struct Case {
        const char* what;
        mode_t mode;  // of the store, owned by kOwner and group kStoreGroup
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"a chmod round trip", 0644,
         {opens(kOwner, 022), chmod_to(0444), opens_read_only(kOwner), chmod_to(0644), opens(kOwner, 022)}},
        {"another user opens first under umask 022, the owner second", 0666,
         {opens(kStranger, 022), opens(kOwner, 022)}},
        {"another user opens first under umask 077, the owner second", 0666,
         {opens(kStranger, 077), opens(kOwner, 077)}},
        {"the owner opens first, another user second", 0666, {opens(kOwner, 077), opens(kStranger, 077)}},
        {"others may write once the lock file exists", 0644,
         {opens(kOwner, 077), is_refused(kStranger), chmod_to(0666), opens(kStranger, 077)}},
        {"the group may write once the lock file exists", 0640,
         {opens(kOwner, 022), is_refused(kMember), chmod_to(0660), opens(kMember, 022), is_refused(kStranger)}},
        {"others may no longer write", 0666, {opens(kStranger, 022), chmod_to(0644), is_refused(kStranger)}},
        {"one holder at a time across users", 0666,
         {while_held_by(kStranger, kOwner), while_held_by(kOwner, kStranger), opens(kOwner, 022)}},
    };
    uint32_t record = 100;  // each add a record of its own
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(shared);
        fs::create_directory(shared);
        fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
        path_ = store;
        make_file();
        fs::remove(lock);
        ASSERT_EQ(::chown(store.c_str(), kOwner.uid, kStoreGroup), 0);
        ASSERT_EQ(::chmod(store.c_str(), c.mode), 0);
        size_t added = 0;
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const Step& step = c.steps[i];
            SCOPED_TRACE("step " + std::to_string(i));
            if (step.chmod) {
                ASSERT_EQ(::chmod(store.c_str(), step.chmod), 0);
                continue;
            }
            std::unique_ptr<OpenedAs> holder;
            if (step.holder) {
                holder = std::make_unique<OpenedAs>(*step.holder, 022, store, ++record, true);
                EXPECT_EQ(holder->said(), saved) << "the holder";
                added += holder->said() == saved;
            }
            const OpenedAs opened(*step.user, step.umask, store, ++record, false);
            EXPECT_EQ(opened.said(), step.expected);
            added += opened.said() == saved;
        }
        // Every add was saved, whoever made it.
        biosvc::FileStorage reopened(store, 15);
        ASSERT_EQ(reopened.open(nullptr), S_OK);
        EXPECT_EQ(reopened.records().size(), 2 + added);
    }
}

}  // namespace
}  // namespace biosvc_test
