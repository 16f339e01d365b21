// The burn-data merge without its windows: the item dialog CDlgAddFile (AddFileModel) and the
// merge dialog CDlgUnDAT (MergeModel), which combines formatted burn-data files (their records)
// and plain data files (one record each, at an address the user types) into one burn-data file
// with no register cells. Boxes and questions go through platform::message_box, file choosers
// through platform::choose_file / choose_save_file.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cj_list_model.h"

namespace sqiwriter {

// The kind of a data file.
enum class DatKind : int { kUnreadable = -1, kPlain = 0, kFormatted = 1 };

// Opens `path` and looks at its first word: kFormatted when it is the burn-data magic, else
// kPlain; kUnreadable (after the box "Error : 无效文件...") when it does not open.
DatKind read_dat_kind(const std::string& path);
// As read_dat_kind; a formatted file also gives its entry address (the word at offset 4).
DatKind read_dat_entry(const std::string& path, uint32_t* entry);

// Hexadecimal digits only; of more than 8 digits the last 8 count; "" gives 0. 0 on success
// (`value` set), -1 when another character is in the text.
int parse_hex_address(const std::string& text, uint32_t* value);

// CDlgAddFile: the address text, the path and the kind of the path's file.
class AddFileModel {
 public:
  // An empty `path` adds an item; otherwise the row being modified, with its address column.
  AddFileModel(const std::string& address_column = {}, const std::string& path = {});

  const std::string& address() const { return address_; }
  void set_address(const std::string& text) { address_ = text.substr(0, 8); }
  const std::string& path() const { return path_; }
  void set_path(const std::string& path) { path_ = path; }
  DatKind kind() const { return kind_; }
  // The address field takes input for a plain file only.
  bool address_enabled() const { return kind_ == DatKind::kPlain; }

  // "DAT": a chosen path replaces the field and its kind is determined.
  void browse();
  // "确定": true when the dialog closes with OK. The kind is determined from the file named in
  // the field now, whichever way the path got there.
  bool confirm();

 private:
  std::string address_;
  std::string path_;
  DatKind kind_ = DatKind::kFormatted;
};

// What the item dialog gave back on OK.
struct AddedFile {
  std::string address;  // without "0x"
  std::string path;
  DatKind kind;
};

// CDlgUnDAT.
class MergeModel {
 public:
  // Runs the item dialog: the row's address column and path (both empty for Add); the result on
  // OK, nullopt on cancel.
  using ItemDialog = std::function<std::optional<AddedFile>(const std::string& address_column, const std::string& path)>;
  // Opens a folder in the file manager.
  using FolderOpener = std::function<void(const std::string& folder)>;

  MergeModel(ItemDialog item_dialog, FolderOpener opener = {});
  ~MergeModel();
  MergeModel(const MergeModel&) = delete;
  MergeModel& operator=(const MergeModel&) = delete;

  // The list with its two columns (InitList).
  cj::ListModel& list() { return list_; }
  const std::string& entry() const { return entry_; }
  void set_entry(const std::string& text) { entry_ = text.substr(0, 8); }
  const std::string& output() const { return output_; }
  void set_output(const std::string& path) { output_ = path; }
  int formatted_count() const { return formatted_; }

  // The row of the last right click or double click; -1 for none.
  int clicked_row() const { return clicked_; }
  void set_clicked_row(int row) { clicked_ = row >= 0 && row < list_.RowCount() ? row : -1; }

  // Enabling of the right-click menu's items.
  bool row_clicked() const { return clicked_ >= 0; }
  bool clicked_formatted() const;

  void add();
  void modify();
  void remove();
  void clear();
  void view_entry();
  void use_entry();
  void explore();
  // "DAT": the save dialog for the output.
  void choose_output();
  // "合成": true when the file was written.
  bool merge();

 private:
  bool formatted(int row) const;
  void take_entry_from(const std::string& path);

  cj::ListModel list_;
  ItemDialog item_dialog_;
  FolderOpener opener_;
  std::string entry_ = "10000000";
  std::string output_;
  int formatted_ = 0;
  int clicked_ = -1;
};

// Opens `folder` in the desktop's file manager (xdg-open, started from an argument vector) on a
// thread of its own, so the dialog does not wait for it; the destructor waits for the threads.
class FolderOpenerThreads {
 public:
  ~FolderOpenerThreads();
  void open(const std::string& folder);

 private:
  std::vector<std::thread> threads_;
};

}  // namespace sqiwriter
