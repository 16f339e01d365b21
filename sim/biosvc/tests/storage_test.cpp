// The storage adapter: result sets, the cursor, the current record's copy, the index-vector size,
// duplicates, and the file form that refuses a damaged file.
#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <tuple>
#include <iterator>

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

// A store of `count` records, users 1..count with sub-factor 1, written as the storage writes
// it, field by field.
std::vector<uint8_t> store_of(uint32_t count)
{
    std::vector<uint8_t> bytes = {'W', 'B', 'F', 'S', 'T', 'O', 'R', 'E'};
    auto u32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    u32(15);     // index size
    u32(count);  // records
    for (uint32_t user = 1; user <= count; ++user) {
        const WINBIO_IDENTITY id = sid_identity(user);
        const auto* raw = reinterpret_cast<const uint8_t*>(&id);
        bytes.insert(bytes.end(), raw, raw + sizeof id);  // identity, 76 bytes
        bytes.push_back(1);                               // sub-factor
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

}  // namespace
}  // namespace biosvc_test
