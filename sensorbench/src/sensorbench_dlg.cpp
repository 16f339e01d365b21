/*
 * Builds the SensorBench Qt dialog and wires it to its Controller. Each button, check box and edit
 * is stored in controls_ under its control id, which is also its object name, so the Controller's
 * enabling maps and values() can reach it by number. Clicks call Controller methods on the
 * window's thread. The Controller's events may come from another thread, so run_at brings them
 * back before they touch a widget. values() gathers the edits and boxes into a ControlValues for
 * each call that needs them, and shutdown runs both when the dialog is done and when it is
 * destroyed.
 */
#include "sensorbench_dlg.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QImage>
#include <QPixmap>
#include <QThread>
#include <QVBoxLayout>

#include "platform/gui/qt_prompt.h"
#include "platform/language.h"

namespace sensorbench {

namespace {

// The display image is drawn three times its size.
constexpr int kPictureScale = 3;

QString qs(const std::string& text) { return QString::fromStdString(text); }

// Runs `fn` on the window's thread: at once when called there, else posted.
void run_at(QObject* window, std::function<void()> fn) {
  if (QThread::currentThread() == window->thread()) {
    fn();
  } else {
    platform::gui::post(window, std::move(fn));
  }
}

// One setting of the "Alg_Parameter" group: its edit, label and hint.
struct SettingRow {
  int id;
  const char* label;
  const char* hint;
  int group;  // index of its heading
};

// Indexed by SettingRow::group.
constexpr const char* kHeadings[] = {"1、rud_fps_set_template", "2、rud_fps_safe_level_get_n_set",
                                     "3、rud_fps_set_sensor_area"};

// Sets the display order. Rows of one group must stay together, because the layout loop adds a
// heading each time the group changes, and a split group would get its heading twice.
constexpr SettingRow kSettingRows[] = {
    {kMaxFingers, "1.1 Max Finger Nums", "(Default is 5, Max is 10)", 0},
    {kEnrollNums, "1.2 Enroll Nums", "(Default is 8, Max is 30)", 0},
    {kMaxChars, "1.3 Max Chars of one Finger", "(Default is 99. Bigger value,Bigger learn area)", 0},
    {kConEnroll, "1.4 Allow Con-Enroll by same locate", "(Default is 0. 0-Allow 1-Not allow)", 0},
    {kSafeLevel, "2.1 Safe Level", "(Default is 2. 1-High level 2-Low level)", 1},
    {kAreaLmt, "3.1 Enroll Area Lmt", "%. (Default is 50. More Bigger,more difficult enroll)", 2},
    {kMoveXy, "3.2 Enroll-movexy", "%. (Default is 25. More Bigger,more difficult. Allow 20~40)", 2},
    {kCutMethod, "3.3 CutMethod", "(Default is 0. 0~8 for dynamic, >8 for fixed)", 2},
    {kInvalidVar, "3.4 invalid_var", "(Default is 20,  More greater, more sensitive to wet fingers)", 2},
};

// Any id not listed, kInvalidVar included, falls through to invalid_var.
int setting_value(const Settings& s, int id) {
  switch (id) {
    case kMaxFingers: return s.max_fingers;
    case kEnrollNums: return s.enroll_nums;
    case kMaxChars: return s.max_chars;
    case kConEnroll: return s.con_enroll;
    case kSafeLevel: return s.safe_level;
    case kAreaLmt: return s.area_lmt;
    case kMoveXy: return s.movexy;
    case kCutMethod: return s.cut_method;
    default: return s.invalid_var;
  }
}

}  // namespace

CSensorBenchDlg::CSensorBenchDlg(const std::string& program_folder, QWidget* parent)
    : QDialog(parent),
      controller_(program_folder,
                  Events{
                      [this](const std::map<int, bool>& enabled) {
                        // The map is copied into the closure so it still exists when a posted
                        // closure runs after the event call has returned.
                        run_at(this, [this, enabled] { apply_enabling(enabled); });
                      },
                      [this](const std::string& text) { run_at(this, [this, text] { set_status(text); }); },
                      [this](const std::string& text) {
                        run_at(this, [this, text] { device_line_->setText(qs(text)); });
                      },
                      [this](const std::string& text) {
                        run_at(this, [this, text] { counters_->setText(qs(text)); });
                      },
                      [this] {
                        // Read on the worker, which has just written the file and writes it next.
                        const QImage image(qs(controller_.display_image()), "BMP");
                        run_at(this, [this, image] { show_picture(image); });
                      },
                      [this](int finger, bool checked) {
                        run_at(this, [this, finger, checked] {
                          // Box ids run from kFirstFingerBox in finger order, so finger f is
                          // kFirstFingerBox + f - 1; at() throws for any id without a widget.
                          static_cast<QCheckBox*>(controls_.at(kFirstFingerBox + finger - 1))->setChecked(checked);
                        });
                      },
                      {}}) {
  setWindowTitle(QStringLiteral("SensorBench"));
  setObjectName(QStringLiteral("102"));
  frame_ = new platform::gui::DialogFrame(this, QStringLiteral("关于 SensorBench(&A)..."),
                                          QStringLiteral("关于 SensorBench"), QStringLiteral("SensorBench, Version 1.0"));

  // ---- "Image": the display image, the lines and the module's buttons ----
  auto* image_group = new QGroupBox(QStringLiteral("Image"), this);
  image_group->setObjectName(QStringLiteral("1038"));
  picture_ = new QLabel(image_group);
  picture_->setObjectName(QString::number(kPicture));
  // The picture area is fixed at kVeSide times kPictureScale pixels on each side, the size of a
  // kVeSide-square image after show_picture scales it.
  picture_->setFixedSize(kVeSide * kPictureScale, kVeSide * kPictureScale);
  picture_->setAlignment(Qt::AlignCenter);
  picture_->setFrameShape(QFrame::Box);
  device_line_ = new QLabel(image_group);
  device_line_->setObjectName(QString::number(kDeviceLine));
  status_ = new QLabel(image_group);
  status_->setObjectName(QString::number(kStatusLine));
  status_->setWordWrap(true);
  status_->setMinimumHeight(80);
  status_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  counters_ = new QLabel(image_group);
  counters_->setObjectName(QString::number(kCounters));

  auto* buttons = new QGridLayout;
  buttons->addWidget(add_button(kOpen, "打开设备", "OpenDevice"), 0, 0);
  buttons->addWidget(add_button(kClose, "关闭设备", "CloseDevice"), 0, 1);
  buttons->addWidget(add_button(kCalibrate, "图像校准", "GetAdjData"), 1, 0);
  buttons->addWidget(add_button(kJudgeAdjData, "检测是否校准", "JudgeAdjData"), 1, 1);
  buttons->addWidget(add_button(kNoGlueBlock, "无胶块操作", "No glue block"), 2, 0);
  buttons->addWidget(add_button(kHaveGlueBlock, "有胶块操作", "Have glue block"), 2, 1);
  buttons->addWidget(add_button(kConGetImg, "连续获取图像", "ConGetImg"), 3, 0);
  buttons->addWidget(add_button(kSearch, "搜索", "Search"), 3, 1);
  buttons->addWidget(add_button(kCancel, "取消", "Cancel"), 4, 0);
  buttons->addWidget(add_check(kOnce, QStringLiteral("Only GetImg/Search once")), 5, 0, 1, 2);
  buttons->addWidget(add_check(kLeaveCheck, QStringLiteral("Check_Finger_Leave")), 6, 0, 1, 2);
  buttons->addWidget(add_check(kSaveImgs, QStringLiteral("SaveImgs")), 7, 0, 1, 2);
  buttons->addWidget(add_check(kJudgeFingerEx, QStringLiteral("JudgeFingerEx.")), 8, 0, 1, 2);
  // Finger-leave checking starts ticked, so values() reports it as on until the user unticks it.
  static_cast<QCheckBox*>(controls_.at(kLeaveCheck))->setChecked(true);

  auto* image_layout = new QHBoxLayout(image_group);
  auto* lines = new QVBoxLayout;
  lines->addWidget(picture_, 0, Qt::AlignHCenter);
  lines->addWidget(device_line_);
  lines->addWidget(status_, 1);
  lines->addWidget(counters_);
  image_layout->addLayout(lines, 1);
  image_layout->addLayout(buttons);

  // ---- "Alg_Parameter": the settings, the template folder and the finger boxes ----
  auto* alg_group = new QGroupBox(QStringLiteral("Alg_Parameter"), this);
  alg_group->setObjectName(QStringLiteral("1039"));
  auto* settings = new QGridLayout;
  // The edits start from the Controller's current settings, so the display and settings_ agree
  // until the first InitAlgSet.
  const Settings defaults = controller_.settings();
  int row = 0;
  int heading = -1;
  // With the table as it is, the headings land on rows 0, 5 and 7, the settings on rows 1-4, 6 and
  // 8-11, and TempPath on row 12.
  for (const SettingRow& s : kSettingRows) {
    if (s.group != heading) {
      heading = s.group;
      settings->addWidget(new QLabel(QString::fromUtf8(kHeadings[heading]), alg_group), row++, 0, 1, 3);
    }
    settings->addWidget(new QLabel(QString::fromUtf8(s.label), alg_group), row, 0);
    QLineEdit* edit = add_edit(s.id, QString::number(setting_value(defaults, s.id)));
    edit->setMaximumWidth(60);
    // These two stay read-only, and since the enabling map never lists them they also stay
    // disabled.
    if (s.id == kMaxFingers || s.id == kMaxChars) edit->setReadOnly(true);
    settings->addWidget(edit, row, 1);
    settings->addWidget(new QLabel(QString::fromUtf8(s.hint), alg_group), row, 2);
    ++row;
  }
  settings->addWidget(new QLabel(QStringLiteral("TempPath:"), alg_group), row, 0);
  settings->addWidget(add_edit(kTemplatePath, qs(defaults.template_folder)), row++, 1, 1, 2);

  auto* fingers = new QGridLayout;
  for (int f = 1; f <= kFingers; ++f) {
    QCheckBox* box = add_check(kFirstFingerBox + f - 1, qs(controller_.finger_name(f)));
    // Five boxes per row: finger 7 goes to row 1, column 1.
    fingers->addWidget(box, (f - 1) / 5, (f - 1) % 5);
    // clicked, unlike toggled, is not emitted by setChecked, so the Controller setting a box from
    // its flags does not start another delete or enroll prompt.
    connect(box, &QCheckBox::clicked, this, [this, f](bool checked) { controller_.finger_box(f, checked, values()); });
  }
  auto* alg_buttons = new QHBoxLayout;
  alg_buttons->addWidget(add_button(kInitAlgSet, "初始化设置", "InitAlgSet"));
  alg_buttons->addWidget(add_button(kFinishAlg, "结束调用", "FinishAlg"));
  alg_buttons->addStretch();
  auto* alg_layout = new QVBoxLayout(alg_group);
  alg_layout->addLayout(settings);
  alg_layout->addLayout(fingers);
  alg_layout->addLayout(alg_buttons);

  auto* exit = new QPushButton(QStringLiteral("Cancel"), this);
  exit->setObjectName(QStringLiteral("2"));
  auto* bottom = new QHBoxLayout;
  bottom->addStretch();
  bottom->addWidget(exit);
  auto* layout = new QVBoxLayout(this);
  auto* groups = new QHBoxLayout;
  groups->addWidget(image_group);
  groups->addWidget(alg_group);
  layout->addLayout(groups);
  layout->addLayout(bottom);

  connect(exit, &QPushButton::clicked, this, &QDialog::reject);
  connect(static_cast<QPushButton*>(controls_.at(kOpen)), &QPushButton::clicked, this, [this] { controller_.open_device(); });
  connect(static_cast<QPushButton*>(controls_.at(kClose)), &QPushButton::clicked, this, [this] { controller_.close_device(); });
  connect(static_cast<QPushButton*>(controls_.at(kCalibrate)), &QPushButton::clicked, this, [this] { controller_.calibrate(); });
  connect(static_cast<QPushButton*>(controls_.at(kJudgeAdjData)), &QPushButton::clicked, this,
          [this] { controller_.judge_adj_data(); });
  connect(static_cast<QPushButton*>(controls_.at(kNoGlueBlock)), &QPushButton::clicked, this,
          [this] { controller_.no_glue_block(); });
  connect(static_cast<QPushButton*>(controls_.at(kHaveGlueBlock)), &QPushButton::clicked, this,
          [this] { controller_.have_glue_block(); });
  connect(static_cast<QPushButton*>(controls_.at(kConGetImg)), &QPushButton::clicked, this,
          [this] { controller_.start_capture(values()); });
  connect(static_cast<QPushButton*>(controls_.at(kSearch)), &QPushButton::clicked, this,
          [this] { controller_.start_search(values()); });
  connect(static_cast<QPushButton*>(controls_.at(kCancel)), &QPushButton::clicked, this, [this] { controller_.cancel(); });
  connect(static_cast<QPushButton*>(controls_.at(kInitAlgSet)), &QPushButton::clicked, this,
          [this] { controller_.init_alg_set(values()); });
  connect(static_cast<QPushButton*>(controls_.at(kFinishAlg)), &QPushButton::clicked, this,
          [this] { controller_.finish_alg(); });
  // toggled fires on every change, including setChecked, so settings_ follows the box whatever set
  // it.
  connect(static_cast<QCheckBox*>(controls_.at(kSaveImgs)), &QCheckBox::toggled, this,
          [this](bool ticked) { controller_.save_imgs_changed(ticked); });

  // At start-up only the open button (and closing) is enabled.
  for (auto& [id, widget] : controls_) widget->setEnabled(false);
  // apply_enabling sets only the ids in the map; controls missing from it keep the disabled state
  // set just above.
  apply_enabling(controller_.enabled_controls());
}

// shutdown runs in the body while every widget and controller_ still exist; the members,
// controller_ included, are destroyed after it.
CSensorBenchDlg::~CSensorBenchDlg() { controller_.shutdown(); }

// The label's language is chosen once, when the button is made.
QPushButton* CSensorBenchDlg::add_button(int id, const char* chinese, const char* english) {
  auto* button = new QPushButton(QString::fromUtf8(platform::chinese_texts() ? chinese : english), this);
  button->setObjectName(QString::number(id));
  controls_[id] = button;
  return button;
}

QCheckBox* CSensorBenchDlg::add_check(int id, const QString& text) {
  auto* box = new QCheckBox(text, this);
  box->setObjectName(QString::number(id));
  controls_[id] = box;
  return box;
}

QLineEdit* CSensorBenchDlg::add_edit(int id, const QString& text) {
  auto* edit = new QLineEdit(text, this);
  edit->setObjectName(QString::number(id));
  controls_[id] = edit;
  return edit;
}

// Each call reads the widgets afresh. at() throws if a setting row or box has no registered
// widget, and the constructor registers all of them.
ControlValues CSensorBenchDlg::values() const {
  ControlValues v;
  for (const SettingRow& s : kSettingRows) v.edits[s.id] = static_cast<QLineEdit*>(controls_.at(s.id))->text().toStdString();
  v.template_folder = static_cast<QLineEdit*>(controls_.at(kTemplatePath))->text().toStdString();
  v.once = static_cast<QCheckBox*>(controls_.at(kOnce))->isChecked();
  v.leave_check = static_cast<QCheckBox*>(controls_.at(kLeaveCheck))->isChecked();
  v.save_imgs = static_cast<QCheckBox*>(controls_.at(kSaveImgs))->isChecked();
  v.judge_ex = static_cast<QCheckBox*>(controls_.at(kJudgeFingerEx))->isChecked();
  return v;
}

// Every way of closing the dialog passes here, the Cancel button's reject included, so shutdown
// runs before exec returns.
void CSensorBenchDlg::done(int result) {
  controller_.shutdown();
  QDialog::done(result);
}

// Ids in the map with no widget are skipped, and widgets missing from the map keep their state.
void CSensorBenchDlg::apply_enabling(const std::map<int, bool>& enabled) {
  for (const auto& [id, on] : enabled) {
    const auto found = controls_.find(id);
    if (found != controls_.end()) found->second->setEnabled(on);
  }
}

// A null image leaves the last picture shown; otherwise the image is scaled by kPictureScale, so a
// 64×64 frame shows at 192×192.
void CSensorBenchDlg::show_picture(const QImage& image) {
  if (image.isNull()) return;
  picture_->setPixmap(QPixmap::fromImage(image).scaled(image.size() * kPictureScale));
}

void CSensorBenchDlg::set_status(const std::string& text) {
  // CRLF line ends become LF, so the label receives single newlines.
  status_->setText(qs(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
}

}  // namespace sensorbench
