#include "store_file.h"

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unordered_map>

namespace biosvc::store_file {
namespace {

constexpr char kMagic[8] = {'W', 'B', 'F', 'S', 'T', 'O', 'R', 'E'};
// The magic, index size and record count.
constexpr size_t kHeaderBytes = 16;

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

// Reads up to `size` bytes at `offset`: the count read (short at the end of the file), or -1
// with errno.
ssize_t read_at(int fd, uint8_t* out, size_t size, uint64_t offset)
{
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, out + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

// The records of a store file after its header, taken in order through a buffer. Every take and
// step is checked against the end of the records first (the check value after them is read
// apart); the check value of what was taken is kept as it goes.
class Input {
public:
    // The file holds `size` bytes, at least a header and a check value; `header` is its header.
    Input(int fd, uint64_t size, const uint8_t* header)
        : fd_(fd), end_(size - 4), pos_(kHeaderBytes), crc_(crc_of(header, kHeaderBytes))
    {
    }
    bool take(void* out, uint64_t n, const char* what)
    {
        if (n > end_ - pos_)
            return past_end(what);
        auto* to = static_cast<uint8_t*>(out);
        while (n > 0) {
            if (pos_ < buffer_at_ || pos_ - buffer_at_ >= filled_) {
                const ssize_t got = read_at(fd_, buffer_.data(), std::min<uint64_t>(buffer_.size(), end_ - pos_), pos_);
                if (got < 0) {
                    system_error = errno;
                    return false;
                }
                if (got == 0)
                    return past_end(what);  // shorter than it was when opened
                buffer_at_ = pos_;
                filled_ = static_cast<size_t>(got);
            }
            const size_t from = static_cast<size_t>(pos_ - buffer_at_);
            const size_t chunk = static_cast<size_t>(std::min<uint64_t>(n, filled_ - from));
            std::memcpy(to, buffer_.data() + from, chunk);
            crc_ = static_cast<uint32_t>(crc32_z(crc_, to, chunk));
            to += chunk;
            pos_ += chunk;
            n -= chunk;
        }
        return true;
    }
    // Steps over `n` bytes without reading them (the check value is then of no use).
    bool skip(uint64_t n, const char* what)
    {
        if (n > end_ - pos_)
            return past_end(what);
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
    // A u32 length and as many bytes, into `out`; stepped over when `out` is null.
    bool blob(std::vector<uint8_t>* out, const char* what)
    {
        uint32_t n = 0;
        if (!u32(&n, what))
            return false;
        if (n > end_ - pos_)
            return past_end(what);
        if (!out)
            return skip(n, what);
        out->resize(n);
        return take(out->data(), n, what);
    }
    bool at_end() const { return pos_ == end_; }
    // The check value stored after the records.
    bool stored_crc(uint32_t* crc)
    {
        uint8_t b[4];
        const ssize_t got = read_at(fd_, b, sizeof b, end_);
        if (got < 0) {
            system_error = errno;
            return false;
        }
        if (got < 4)
            return past_end("check value");
        *crc = get32(b);
        return true;
    }
    // The check value of the header and of all that was taken.
    uint32_t crc() const { return crc_; }
    bool refuse(std::string why)
    {
        error = std::move(why);
        return false;
    }
    bool past_end(const char* what)
    {
        return refuse(std::string(what) + " runs past the end at offset " + std::to_string(pos_));
    }

    std::string error;     // what is wrong with the file
    int system_error = 0;  // or why it could not be read

private:
    int fd_;
    uint64_t end_;  // of the records
    uint64_t pos_;
    uint32_t crc_;
    std::vector<uint8_t> buffer_ = std::vector<uint8_t>(65536);
    uint64_t buffer_at_ = 0;  // the file offset of the buffer's bytes
    size_t filled_ = 0;
};

// Walks the `count` records after the header by their own counts and lengths, to the check
// value. Keeps them in `records` when given; else reads only the fixed fields and steps over
// the rest.
bool walk(Input& in, uint32_t index_size, uint32_t count, std::vector<StoredRecord>* records)
{
    for (uint32_t k = 0; k < count; ++k) {
        StoredRecord rec;
        uint32_t index_count = 0;
        if (!in.take(&rec.identity, sizeof rec.identity, "identity") || !in.take(&rec.sub_factor, 1, "sub-factor") ||
            !in.u32(&index_count, "index count"))
            return false;
        if (index_count != index_size)
            return in.refuse("record " + std::to_string(k) + " has " + std::to_string(index_count) + " index values");
        if (records) {
            rec.index_vector.resize(index_count);
            for (uint32_t& v : rec.index_vector)
                if (!in.u32(&v, "index value"))
                    return false;
        } else if (!in.skip(uint64_t{4} * index_count, "index value")) {
            return false;
        }
        if (!in.blob(records ? &rec.template_blob : nullptr, "template") ||
            !in.blob(records ? &rec.payload_blob : nullptr, "payload"))
            return false;
        if (records)
            records->push_back(std::move(rec));
    }
    return in.at_end() || in.refuse("bytes after the last record");
}

}  // namespace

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

int read(int fd, uint64_t size, uint32_t index_size, std::vector<StoredRecord>* records, std::string* error)
{
    auto damaged = [&](std::string why) {
        *error = std::move(why);
        return kDamaged;
    };
    auto refused = [&](const Input& in) { return in.system_error ? in.system_error : damaged(in.error); };
    // The header as far as the file goes, whatever its size says (a file of the system may say
    // it is empty and hold more).
    uint8_t header[kHeaderBytes];
    const ssize_t got = read_at(fd, header, sizeof header, 0);
    if (got < 0)
        return errno;
    if (static_cast<size_t>(got) < sizeof header || std::memcmp(header, kMagic, sizeof kMagic) != 0 ||
        size < kHeaderBytes + 4)
        return damaged("not a template store");
    const uint32_t stored_index_size = get32(header + 8), count = get32(header + 12);
    if (stored_index_size != index_size)
        return damaged("index size " + std::to_string(stored_index_size) + ", expected " + std::to_string(index_size));
    // The layout first: nothing is kept of a file that cannot hold what it claims.
    if (Input layout(fd, size, header); !walk(layout, index_size, count, nullptr))
        return refused(layout);
    Input in(fd, size, header);
    std::vector<StoredRecord> read;
    uint32_t stored_crc = 0;
    if (!walk(in, index_size, count, &read) || !in.stored_crc(&stored_crc))
        return refused(in);
    if (in.crc() != stored_crc)
        return damaged("check value does not fit the contents");
    // The first record of each identity and sub-factor, by its key.
    std::unordered_map<std::string, uint32_t> seen;
    for (uint32_t k = 0; k < read.size(); ++k) {
        auto key = identity_key(read[k].identity);
        if (!key)
            continue;
        key->push_back(static_cast<char>(read[k].sub_factor));
        const auto [at, first] = seen.emplace(std::move(*key), k);
        if (!first)
            return damaged("record " + std::to_string(k) + " has the identity and sub-factor of record " +
                           std::to_string(at->second));
    }
    *records = std::move(read);
    return 0;
}

}  // namespace biosvc::store_file
