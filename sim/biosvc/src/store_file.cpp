#include "store_file.h"

#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <unordered_map>

namespace biosvc::store_file {
namespace {

constexpr char kMagic[8] = {'W', 'B', 'F', 'S', 'T', 'O', 'R', 'E'};

void put32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

uint32_t get32(const uint8_t* b) { return b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24; }

uint32_t crc_of(const uint8_t* bytes, size_t size)
{
    return static_cast<uint32_t>(crc32_z(0, bytes, size));
}

class Reader {
public:
    Reader(const std::vector<uint8_t>& bytes, size_t end) : bytes_(bytes), end_(end) {}
    bool take(void* out, size_t n, const char* what)
    {
        if (end_ - pos_ < n)
            return fail(what);
        std::memcpy(out, bytes_.data() + pos_, n);
        pos_ += n;
        return true;
    }
    bool u32(uint32_t* v, const char* what)
    {
        uint8_t b[4];
        if (!take(b, 4, what))
            return false;
        *v = get32(b);
        return true;
    }
    bool blob(std::vector<uint8_t>* out, const char* what)
    {
        uint32_t n = 0;
        if (!u32(&n, what))
            return false;
        if (end_ - pos_ < n)
            return fail(what);
        out->assign(bytes_.begin() + static_cast<long>(pos_), bytes_.begin() + static_cast<long>(pos_ + n));
        pos_ += n;
        return true;
    }
    bool fail(const char* what)
    {
        char text[120];
        std::snprintf(text, sizeof text, "%s runs past the end at offset %zu", what, pos_);
        error = text;
        return false;
    }
    size_t pos() const { return pos_; }
    std::string error;

private:
    const std::vector<uint8_t>& bytes_;
    size_t end_;
    size_t pos_ = 0;
};

}  // namespace

bool has_magic(const uint8_t* header) { return std::memcmp(header, kMagic, sizeof kMagic) == 0; }

std::vector<uint8_t> encode(const std::vector<StoredRecord>& records, uint32_t index_size)
{
    std::vector<uint8_t> out(kMagic, kMagic + sizeof kMagic);
    put32(out, index_size);
    put32(out, static_cast<uint32_t>(records.size()));
    for (const StoredRecord& rec : records) {
        const auto* id = reinterpret_cast<const uint8_t*>(&rec.identity);
        out.insert(out.end(), id, id + sizeof rec.identity);
        out.push_back(rec.sub_factor);
        put32(out, static_cast<uint32_t>(rec.index_vector.size()));
        for (uint32_t v : rec.index_vector)
            put32(out, v);
        put32(out, static_cast<uint32_t>(rec.template_blob.size()));
        out.insert(out.end(), rec.template_blob.begin(), rec.template_blob.end());
        put32(out, static_cast<uint32_t>(rec.payload_blob.size()));
        out.insert(out.end(), rec.payload_blob.begin(), rec.payload_blob.end());
    }
    put32(out, crc_of(out.data(), out.size()));
    return out;
}

bool decode(const std::vector<uint8_t>& bytes, uint32_t index_size, std::vector<StoredRecord>* records,
            std::string* error)
{
    auto refuse = [&](std::string why) {
        *error = std::move(why);
        return false;
    };
    if (bytes.size() < kHeaderBytes + 4 || !has_magic(bytes.data()))
        return refuse("not a template store");
    const size_t body = bytes.size() - 4;
    if (crc_of(bytes.data(), body) != get32(bytes.data() + body))
        return refuse("check value does not fit the contents");
    Reader r(bytes, body);
    char magic[sizeof kMagic];
    uint32_t stored_index_size = 0, count = 0;
    r.take(magic, sizeof magic, "magic");
    if (!r.u32(&stored_index_size, "index size") || !r.u32(&count, "record count"))
        return refuse(r.error);
    if (stored_index_size != index_size)
        return refuse("index size " + std::to_string(stored_index_size) + ", expected " + std::to_string(index_size));
    std::vector<StoredRecord> read;
    // The first record of each identity and sub-factor, by its key.
    std::unordered_map<std::string, uint32_t> seen;
    for (uint32_t k = 0; k < count; ++k) {
        StoredRecord rec;
        uint32_t index_count = 0;
        if (!r.take(&rec.identity, sizeof rec.identity, "identity") || !r.take(&rec.sub_factor, 1, "sub-factor") ||
            !r.u32(&index_count, "index count"))
            return refuse(r.error);
        if (index_count != index_size)
            return refuse("record " + std::to_string(k) + " has " + std::to_string(index_count) + " index values");
        rec.index_vector.resize(index_count);
        for (uint32_t& v : rec.index_vector)
            if (!r.u32(&v, "index value"))
                return refuse(r.error);
        if (!r.blob(&rec.template_blob, "template") || !r.blob(&rec.payload_blob, "payload"))
            return refuse(r.error);
        if (auto key = identity_key(rec.identity)) {
            key->push_back(static_cast<char>(rec.sub_factor));
            const auto [at, first] = seen.emplace(std::move(*key), k);
            if (!first)
                return refuse("record " + std::to_string(k) + " has the identity and sub-factor of record " +
                              std::to_string(at->second));
        }
        read.push_back(std::move(rec));
    }
    if (r.pos() != body)
        return refuse("bytes after the last record");
    *records = std::move(read);
    return true;
}

}  // namespace biosvc::store_file
