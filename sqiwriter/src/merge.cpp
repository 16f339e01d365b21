/*
 * Checks burn-data files and merges them into one formatted file. AddFileModel holds one list
 * entry while it is being edited: it reads whether the file starts with the magic word and asks
 * for a hex load address only for plain files. MergeModel keeps the list of entries, a count of
 * formatted rows and the row last clicked, and takes the entry address from the first formatted
 * file added. On merge it writes a header, each row's records and a terminator into a pending
 * output file that is put in place only when whole. FolderOpenerThreads runs xdg-open on its own
 * thread for each folder and joins every such thread when destroyed.
 */
#include "sqiwriter/merge.h"

#include <cstdio>
#include <filesystem>

#include "format.h"
#include "formatted_dat.h"
#include "platform/debug_output.h"
#include "program_file.h"
#include "platform/file_error.h"
#include "platform/pending_file.h"
#include "platform/process.h"
#include "platform/prompt.h"
#include "platform/regular_file.h"
#include "sqiwriter/texts.h"

namespace sqiwriter {
namespace {

namespace fs = std::filesystem;
using platform::Answer;
using platform::Buttons;
using platform::Icon;

// Plain rows show the address as this prefix plus the digits; AddFileModel and merge skip its two
// characters before parsing.
constexpr const char* kHexPrefix = "0x";

// The merge checks and the item dialog use plain application boxes.
void application_box(const std::string& text) { platform::message_box(text, text::kAppTitle); }
void warning_box(const std::string& text, const char* caption = text::kAppTitle) {
  platform::message_box(text, caption, Buttons::Ok, Icon::Exclamation);
}
bool ask(const std::string& text) {
  return platform::message_box(text, text::kAppTitle, Buttons::YesNo, Icon::Exclamation) == Answer::Yes;
}

// The first word of the file, or nullopt when it does not open; a file shorter than a word reads
// as plain data.
std::optional<bool> starts_with_magic(const std::string& path, uint32_t* entry) {
  // A folder, a pipe or a device is no file to merge, and is never waited on.
  std::FILE* f = platform::open_regular_stream(path);
  // nullopt rather than false, so callers can tell a file that cannot be opened from a plain one.
  if (!f) return std::nullopt;
  uint8_t head[8] = {};
  const std::size_t n = std::fread(head, 1, sizeof head, f);
  std::fclose(f);
  // Fewer than four bytes, or a different first word, means plain data; a formatted file of four
  // to seven bytes returns true but leaves *entry as the caller set it.
  if (n < 4 || formatted_dat::get_u32(head, 0) != formatted_dat::kMagic) return false;
  if (entry && n >= 8) *entry = formatted_dat::get_u32(head, formatted_dat::kEntryOffset);
  return true;
}

}  // namespace

DatKind read_dat_kind(const std::string& path) { return read_dat_entry(path, nullptr); }

// When the file cannot be opened the warning is shown here, so callers only branch on the kind
// returned.
DatKind read_dat_entry(const std::string& path, uint32_t* entry) {
  const std::optional<bool> magic = starts_with_magic(path, entry);
  if (!magic) {
    warning_box(text::kInvalidFile);
    return DatKind::kUnreadable;
  }
  return *magic ? DatKind::kFormatted : DatKind::kPlain;
}

// Accepts only hex digits of either case, with no prefix, and stops with -1 at the first other
// character, leaving *value untouched. An empty string gives 0. For example, "1A" gives 0x1A,
// "0x10" fails on 'x', and "123456789" keeps 0x23456789.
int parse_hex_address(const std::string& text, uint32_t* value) {
  uint32_t v = 0;
  for (char c : text) {
    int digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else return -1;
    v = (v << 4) | static_cast<uint32_t>(digit);  // of more than 8 digits the last 8 stay
  }
  *value = v;
  return 0;
}

// ---- AddFileModel ----------------------------------------------------------------------------

AddFileModel::AddFileModel(const std::string& address_column, const std::string& path) : path_(path) {
  // A new, empty entry reads no file and keeps its default kind and empty address.
  if (path_.empty()) return;
  kind_ = read_dat_kind(path_);
  // The column is "0x" followed by up to eight digits, so "0x8000" gives "8000". Formatted rows
  // show the marker instead, so their address stays empty.
  address_ = kind_ == DatKind::kPlain && address_column.size() >= 2 ? address_column.substr(2, 8) : std::string();
}

void AddFileModel::browse() {
  const std::string chosen = platform::choose_file(text::kAddCaption, text::kAddFilter);
  // A cancelled chooser returns an empty string and leaves the current path and kind as they were.
  if (chosen.empty()) return;
  path_ = chosen;
  kind_ = read_dat_kind(path_);
}

bool AddFileModel::confirm() {
  if (path_.empty()) {
    application_box(text::kNoItemPath);
    return false;
  }
  // The kind is read again because the path may have been typed since the last read. A formatted
  // or an unreadable file passes without an address; add and modify drop an unreadable one.
  kind_ = read_dat_kind(path_);
  if (kind_ != DatKind::kPlain) return true;
  if (address_.empty()) {
    application_box(text::kNoItemAddress);
    return false;
  }
  // Only checks that the address parses; the text, not this value, goes into the list.
  uint32_t value = 0;
  if (parse_hex_address(address_, &value) != 0) {
    application_box(text::kBadItemAddress);
    return false;
  }
  return true;
}

// ---- MergeModel ------------------------------------------------------------------------------

MergeModel::MergeModel(ItemDialog item_dialog, FolderOpener opener)
    : item_dialog_(std::move(item_dialog)), opener_(std::move(opener)) {
  // Column 0 holds the "0x" address or the formatted marker, and column 1 holds the path;
  // formatted, merge and the other commands read rows by these positions.
  list_.InitList();
  const cj::Column columns[] = {{text::kColumnAddress, cj::kLeft, 98}, {text::kColumnPath, cj::kLeft, 309}};
  list_.InsertColumns(0, columns);
}

MergeModel::~MergeModel() = default;

// The list itself records each row's kind: a row is formatted exactly when column 0 holds the
// marker.
bool MergeModel::formatted(int row) const { return list_.Text(row, 0) == text::kFormattedMarker; }

bool MergeModel::clicked_formatted() const { return row_clicked() && formatted(clicked_); }

void MergeModel::take_entry_from(const std::string& path) {
  uint32_t entry = 0;
  // Only a formatted file changes entry_, written as lower-case hex without a prefix; for example
  // 0x10000 becomes "10000", which parse_hex_address reads back.
  if (read_dat_entry(path, &entry) == DatKind::kFormatted) entry_ = format("%x", entry);
}

void MergeModel::add() {
  // Empty arguments open the item dialog for a new entry.
  const std::optional<AddedFile> item = item_dialog_({}, {});
  if (!item) return;
  if (item->kind == DatKind::kPlain) {
    const std::string address = kHexPrefix + item->address;
    list_.InsertRow(-1, {address.c_str(), item->path.c_str()});
  } else if (item->kind == DatKind::kFormatted) {
    // formatted_ counts formatted rows; only the first formatted file in an otherwise unformatted
    // list sets the entry address.
    if (formatted_++ == 0) take_entry_from(item->path);
    list_.InsertRow(-1, {text::kFormattedMarker, item->path.c_str()});
  }
  list_.ShadeOddRows();
}

void MergeModel::modify() {
  if (!row_clicked()) {
    warning_box(text::kNoRowToModify, text::kHelpTitle);
    return;
  }
  const int row = clicked_;
  const std::optional<AddedFile> item = item_dialog_(list_.Text(row, 0), list_.Text(row, 1));
  // A cancelled dialog or an unreadable file leaves the row as it was.
  if (!item || item->kind == DatKind::kUnreadable) return;
  const bool was = formatted(row);
  const bool now = item->kind == DatKind::kFormatted;
  // A plain row that becomes formatted takes the entry only if it is now the only formatted row,
  // as in add; the count is kept in step either way.
  if (now && !was && ++formatted_ == 1) take_entry_from(item->path);
  if (was && !now) --formatted_;
  list_.SetText(row, 0, now ? std::string(text::kFormattedMarker) : kHexPrefix + item->address);
  list_.SetText(row, 1, item->path);
}

void MergeModel::remove() {
  if (!row_clicked()) {
    warning_box(text::kNoRowToDelete, text::kHelpTitle);
    return;
  }
  const int row = clicked_;
  if (!ask(format(text::kAskDelete, list_.Text(row, 0).c_str(), list_.Text(row, 1).c_str()))) return;
  const bool was = formatted(row);
  list_.DeleteRow(row);
  // Colours are cleared and applied again because deleting a row shifts the odd and even rows
  // below it.
  list_.ClearColours();
  list_.ShadeOddRows();
  if (was) --formatted_;
  // After a delete no row is clicked, so row commands stay disabled until another click.
  clicked_ = -1;
}

void MergeModel::clear() {
  // An empty list asks nothing, and a refused question keeps the rows; entry_ and output_ survive
  // a clear.
  if (list_.RowCount() == 0 || !ask(text::kAskClear)) return;
  list_.Reset();
  formatted_ = 0;
  clicked_ = -1;
}

// Reads the entry from the file as it is on disk now, so it can differ from entry_, which was
// taken when the row was added.
void MergeModel::view_entry() {
  if (!row_clicked()) return;
  const std::string path = list_.Text(clicked_, 1);
  uint32_t entry = 0;
  if (read_dat_entry(path, &entry) == DatKind::kFormatted) {
    warning_box(format(text::kShowEntry, entry, path.c_str()), text::kHelpTitle);
  } else {
    warning_box(format(text::kNoEntry, path.c_str()), text::kHelpTitle);
  }
}

void MergeModel::use_entry() {
  if (clicked_formatted()) take_entry_from(list_.Text(clicked_, 1));
}

void MergeModel::explore() {
  if (!row_clicked() || !opener_) return;
  std::error_code ec;
  // A relative path is resolved against the working folder, so a bare file name still has a folder
  // as its parent; on failure the path is empty.
  const fs::path path = fs::absolute(fs::path(list_.Text(clicked_, 1)), ec);
  opener_(path.parent_path().string());
}

void MergeModel::choose_output() {
  const std::string chosen =
      platform::choose_save_file(text::kSaveDefaultName, text::kSaveDefaultExtension, text::kSaveFilter);
  if (!chosen.empty()) output_ = chosen;
}

// The checks run in this order: entry address, rows, output path, then creating the pending
// output. The first failure shows its message and returns false before anything is written.
bool MergeModel::merge() {
  uint32_t entry = 0;
  if (entry_.empty()) {
    application_box(text::kNoEntryAddress);
    return false;
  }
  if (parse_hex_address(entry_, &entry) != 0) {
    application_box(text::kBadEntryAddress);
    return false;
  }
  if (list_.RowCount() == 0) {
    application_box(text::kNoRows);
    return false;
  }
  if (output_.empty()) {
    application_box(text::kNoOutput);
    return false;
  }
  // Put in place once whole: a failed merge leaves nothing at the output path.
  platform::PendingFile output(output_);
  if (!output.created()) {
    application_box(text::kOutputFailed + platform::file_failure_lines(output_, output.error()));
    return false;
  }

  std::vector<uint8_t> out;
  if (!formatted_dat::put_header(out, entry, {})) return false;
  for (int row = 0; row < list_.RowCount(); ++row) {
    const std::string path = list_.Text(row, 1);
    // The file as it is now (rebuilt since it was added or not), read whole through one opening:
    // the checks below and the merge take these bytes, of one version of it.
    const elfexport::ProgramFile file(path);
    std::optional<std::vector<uint8_t>> bytes;
    if (file.IsOpen()) {
      bytes.emplace(static_cast<std::size_t>(file.Size()));
      if (!file.Read(0, bytes->data(), bytes->size())) bytes.reset();
    }
    if (!bytes) {
      warning_box(format(text::kInputOpenFailed, path.c_str()));
      return false;
    }
    // A plain row whose file starts with the magic word is refused, so a formatted file is never
    // wrapped as one plain record.
    const bool magic = bytes->size() >= 4 && formatted_dat::get_u32(*bytes, 0) == formatted_dat::kMagic;
    bool sound = false;
    if (formatted(row)) {
      // Its records as far as the first size of 0, each within the file.
      const formatted_dat::ReadResult read = formatted_dat::read(*bytes);
      if (read.ok()) {
        // Only the records between records_offset and terminator_offset are copied, so each
        // input's own header and terminator are dropped and the result has one of each.
        out.insert(out.end(), bytes->begin() + static_cast<std::ptrdiff_t>(read.image.records_offset),
                   bytes->begin() + static_cast<std::ptrdiff_t>(read.image.terminator_offset));
        sound = true;
      }
    } else if (!magic && !bytes->empty() && bytes->size() <= UINT32_MAX) {
      // A plain file is one record; an empty one would end the merged file for every reader.
      uint32_t address = 0;
      const std::string column = list_.Text(row, 0);
      // Starting at min(2, size) skips the "0x" prefix and cannot throw on a column shorter than
      // two characters.
      if (parse_hex_address(column.substr(std::min<std::size_t>(2, column.size())), &address) == 0) {
        formatted_dat::put_record_header(out, static_cast<uint32_t>(bytes->size()), address);
        out.insert(out.end(), bytes->begin(), bytes->end());
        sound = true;
      }
    }
    if (!sound) {
      warning_box(format(text::kInputDamaged, path.c_str()));
      return false;
    }
  }
  formatted_dat::put_terminator(out);
  // The || short-circuits, so a failed write is never committed.
  if (!output.write(out) || !output.commit()) {
    application_box(text::kOutputFailed + platform::file_failure_lines(output_, output.error()));
    return false;
  }
  warning_box(format(text::kMerged, entry, list_.RowCount(), static_cast<int>(out.size()), output_.c_str()),
              text::kHelpTitle);
  return true;
}

// ---- FolderOpenerThreads ---------------------------------------------------------------------

FolderOpenerThreads::~FolderOpenerThreads() {
  // Waits for every xdg-open run, so destroying the opener blocks until each one has exited.
  for (std::thread& t : threads_) t.join();
}

void FolderOpenerThreads::open(const std::string& folder) {
  // The folder is captured by value because the thread outlives this call; threads are kept for
  // the destructor to join, not detached.
  threads_.emplace_back([folder] {
    const platform::ProcessExit exit = platform::run_process({"/usr/bin/xdg-open", folder}, "/dev/null");
    if (!exit.succeeded()) platform::debug_output("SqiWriter: xdg-open could not open " + folder + "\n");
  });
}

}  // namespace sqiwriter
