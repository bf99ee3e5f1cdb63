#include "tools/teach/teach_window.h"

#include <QAction>
#include <QComboBox>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenuBar>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QSplitter>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QUndoCommand>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>

#include "finder/teach_suggestion.h"
#include "tools/output/image_file.h"
#include "tools/report/run_report.h"
#include "tools/run/run_output.h"
#include "tools/teach/model_saving.h"
#include "tools/teach/result_views.h"

namespace hubvalve {

namespace {

// How long a save waits for the run of the present circles.
constexpr int kSaveWaitMs = 10000;

// One change of the circles, undone by putting the earlier ones back.
class CirclesCommand : public QUndoCommand {
 public:
  CirclesCommand(TeachWindow* window, const TeachCircles& before, const TeachCircles& after,
                 const QString& text)
      : QUndoCommand(text), window_(window), before_(before), after_(after) {}
  void undo() override { window_->applyCircles(before_); }
  void redo() override { window_->applyCircles(after_); }

 private:
  TeachWindow* window_;
  TeachCircles before_;
  TeachCircles after_;
};

// The working image as 8-bit gray: other depths stretched as the report shows them.
cv::Mat gray8Of(const cv::Mat& camera) {
  cv::Mat gray = workingGray(camera);
  if (gray.empty() || gray.depth() == CV_8U) {
    return gray;
  }
  const cv::Mat bgr = viewableBgr(gray);
  if (bgr.empty()) {
    return {};
  }
  cv::Mat out;
  cv::cvtColor(bgr, out, cv::COLOR_BGR2GRAY);
  return out;
}

// A run name that can be a folder: the job file's rule, and no separators.
bool usableName(const QString& name) {
  return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
         !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\'));
}

QString circleText(const RoiCircle& c) {
  return QStringLiteral("(%1, %2) r %3").arg(c.x).arg(c.y).arg(c.r);
}

}  // namespace

TeachWindow::TeachWindow(const TeachOptions& options, QWidget* parent)
    : QMainWindow(parent),
      options_(options),
      canvas_(new ImageCanvas(this)),
      panel_(new ResultPanel(this)),
      undo_(new QUndoStack(this)) {
  setWindowTitle(tr("hubvalve-teach"));
  auto* left = new QSplitter(Qt::Vertical);
  left->addWidget(canvas_);
  left->addWidget(panel_->stripTile());
  panel_->stripTile()->setMinimumHeight(160);
  left->setStretchFactor(0, 3);
  left->setStretchFactor(1, 1);
  auto* split = new QSplitter(Qt::Horizontal);
  split->addWidget(left);
  split->addWidget(panel_);
  split->setStretchFactor(0, 3);
  split->setStretchFactor(1, 1);
  setCentralWidget(split);
  buildMenus();
  buildToolBar();
  buildStatusBar();

  connect(canvas_, &ImageCanvas::circlesDragged, this, [this](const TeachCircles& c) {
    circles_ = c;
    submitRun();
  });
  connect(canvas_, &ImageCanvas::circlesEdited, this,
          [this](const TeachCircles& before, const TeachCircles& after) {
            undo_->push(new CirclesCommand(this, before, after, tr("drag")));
          });
  connect(canvas_, &ImageCanvas::pointerMoved, this, &TeachWindow::onPointer);
  connect(&worker_, &PluginWorker::finished, this, &TeachWindow::onResult, Qt::QueuedConnection);
  connect(
      &worker_, &PluginWorker::noted, this,
      [this](std::uint64_t serial, const QString& text) {
        if (serial == worker_.latestSerial()) {
          panel_->showCheck(text, true);
        }
      },
      Qt::QueuedConnection);
  resize(1400, 900);
}

void TeachWindow::buildMenus() {
  QMenu* file = menuBar()->addMenu(tr("&File"));
  file->addAction(tr("&Open image..."), this, &TeachWindow::chooseImage, QKeySequence::Open);
  file->addAction(tr("Open &background..."), this, &TeachWindow::chooseBackground,
                  QKeySequence(Qt::CTRL | Qt::Key_B));
  file->addSeparator();
  file->addAction(
      tr("&Save model to library"), this, [this] { saveModel(); }, QKeySequence::Save);
  file->addAction(tr("Save &job entry..."), this, &TeachWindow::chooseJobFile,
                  QKeySequence(Qt::CTRL | Qt::Key_J));
  file->addSeparator();
  file->addAction(tr("&Quit"), this, &QWidget::close, QKeySequence::Quit);

  QMenu* edit = menuBar()->addMenu(tr("&Edit"));
  QAction* undo = undo_->createUndoAction(this, tr("&Undo"));
  undo->setShortcut(QKeySequence::Undo);
  QAction* redo = undo_->createRedoAction(this, tr("&Redo"));
  redo->setShortcuts(
      {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), QKeySequence(Qt::CTRL | Qt::Key_Y)});
  edit->addAction(undo);
  edit->addAction(redo);
  edit->addAction(
      tr("Back to the &suggestion"), this,
      [this] { editCircles(proposal_.circles, tr("suggestion")); },
      QKeySequence(Qt::CTRL | Qt::Key_R));

  QMenu* view = menuBar()->addMenu(tr("&View"));
  QAction* in = view->addAction(tr("Zoom &in"), canvas_, &ImageCanvas::zoomIn);
  in->setShortcuts({QKeySequence::ZoomIn, QKeySequence(Qt::Key_Plus), QKeySequence(Qt::Key_Equal)});
  QAction* out = view->addAction(tr("Zoom &out"), canvas_, &ImageCanvas::zoomOut);
  out->setShortcuts({QKeySequence::ZoomOut, QKeySequence(Qt::Key_Minus)});
  QAction* fit = view->addAction(tr("&Fit to window"), canvas_, &ImageCanvas::fitToWindow);
  fit->setShortcuts({QKeySequence(Qt::Key_0), QKeySequence(Qt::CTRL | Qt::Key_0)});
  for (QAction* a : {in, out, fit}) {
    connect(a, &QAction::triggered, this, [this] { onPointer(QPointF(-1, -1)); });
  }
}

void TeachWindow::buildToolBar() {
  QToolBar* bar = addToolBar(tr("Teach"));
  bar->setObjectName(QStringLiteral("teachToolBar"));
  bar->addWidget(new QLabel(tr(" spokes ")));
  spokes_ = new QSpinBox;
  spokes_->setObjectName(QStringLiteral("spokeCount"));
  spokes_->setRange(kMinSpokeCount, kMaxSpokeCount);
  spokes_->setValue(circles_.spokeCount);
  bar->addWidget(spokes_);
  connect(spokes_, QOverload<int>::of(&QSpinBox::valueChanged), this, [this](int n) {
    TeachCircles c = circles_;
    c.spokeCount = n;
    editCircles(c, tr("spoke count"));
  });
  bar->addWidget(new QLabel(tr("  valve candidate ")));
  candidates_ = new QComboBox;
  candidates_->setObjectName(QStringLiteral("valveCandidate"));
  candidates_->setMinimumContentsLength(14);
  bar->addWidget(candidates_);
  connect(candidates_, QOverload<int>::of(&QComboBox::activated), this, [this](int index) {
    editCircles(withValveCandidate(proposal_, circles_, index), tr("valve candidate"));
  });
  bar->addWidget(new QLabel(tr("  model name ")));
  modelName_ = new QLineEdit;
  modelName_->setObjectName(QStringLiteral("modelName"));
  modelName_->setMaximumWidth(220);
  bar->addWidget(modelName_);
}

void TeachWindow::buildStatusBar() {
  pixel_ = new QLabel;
  zoom_ = new QLabel;
  message_ = new QLabel;
  pixel_->setMinimumWidth(220);
  statusBar()->addWidget(pixel_);
  statusBar()->addWidget(zoom_);
  statusBar()->addWidget(message_, 1);
}

QString TeachWindow::statusText() const {
  return QStringList{pixel_->text(), zoom_->text(), message_->text()}.join(QStringLiteral(" | "));
}

void TeachWindow::showMessage(const QString& text) {
  message_->setText(text);
}

bool TeachWindow::startPlugin(QString* error) {
  QString why;
  pluginStarted_ = worker_.start(options_.pluginPath, &why);
  if (!pluginStarted_) {
    showMessage(why);
    if (error) {
      *error = why;
    }
  }
  return pluginStarted_;
}

TeachSource TeachWindow::source() const {
  TeachSource s;
  s.imagePath = imagePath_;
  const QString name = modelName_->text().trimmed();
  s.name = usableName(name) ? name : QFileInfo(imagePath_).completeBaseName();
  s.backgroundId = backgroundId_;
  return s;
}

bool TeachWindow::openImage(const QString& path, QString* error) {
  QString cause;
  const cv::Mat camera = readImageFile(path, cv::IMREAD_UNCHANGED, &cause);
  const cv::Mat gray = camera.empty() ? cv::Mat() : gray8Of(camera);
  if (gray.empty()) {
    const QString why = camera.empty()
                            ? QStringLiteral("cannot read image: %1: %2").arg(path, cause)
                            : QStringLiteral("cannot read image: %1").arg(path);
    showMessage(why);
    if (error) {
      *error = why;
    }
    return false;
  }
  camera_ = camera;
  gray_ = gray;
  imagePath_ = QFileInfo(path).absoluteFilePath();
  if (!background_.empty() && background_.size() != gray_.size()) {
    background_.release();
    backgroundId_.reset();
    showMessage(tr("background dropped: it is not of the image's size"));
  }
  setWindowTitle(tr("hubvalve-teach - %1").arg(QFileInfo(path).fileName()));
  modelName_->setText(QFileInfo(path).completeBaseName());
  canvas_->setImage(toQImage(gray_));
  panel_->clear();
  shown_.reset();
  undo_->clear();
  setProposal(proposeTeachCircles(gray_, background_), true);
  return true;
}

bool TeachWindow::openBackground(const QString& path, QString* error) {
  QString cause;
  const cv::Mat background = readImageFile(path, cv::IMREAD_GRAYSCALE, &cause);
  QString why;
  std::optional<int> id;
  if (background.empty()) {
    why = QStringLiteral("cannot read background: %1: %2").arg(path, cause);
  } else if (!gray_.empty() && background.size() != gray_.size()) {
    why = QStringLiteral("background %1 is %2x%3, the image %4x%5")
              .arg(path)
              .arg(background.cols)
              .arg(background.rows)
              .arg(gray_.cols)
              .arg(gray_.rows);
  } else {
    id = stageStoredBackground(options_.storageDir, background, backgroundIdOfName(path), &why);
  }
  if (!id) {
    showMessage(why);
    if (error) {
      *error = why;
    }
    return false;
  }
  background_ = background;
  backgroundId_ = id;
  showMessage(tr("background: record id %1").arg(*id));
  if (!gray_.empty()) {
    // Untouched circles follow the better suggestion; edited ones stay.
    setProposal(proposeTeachCircles(gray_, background_), undo_->count() == 0);
  }
  return true;
}

void TeachWindow::setProposal(const TeachProposal& proposal, bool takeCircles) {
  proposal_ = proposal;
  canvas_->setProposal(proposal_);
  {
    const QSignalBlocker block(candidates_);
    candidates_->clear();
    for (size_t i = 0; i < proposal_.valves.size(); ++i) {
      candidates_->addItem(
          QStringLiteral("%1 (score %2)").arg(i + 1).arg(proposal_.valves[i].score, 0, 'g', 3));
    }
  }
  showMessage(proposal_.note);
  if (takeCircles && proposal_.circles != circles_) {
    applyCircles(proposal_.circles);
  } else {
    // A new image or background changes the run even where the circles stay.
    applyCircles(takeCircles ? proposal_.circles : circles_);
    submitRun();
  }
}

void TeachWindow::editCircles(const TeachCircles& circles, const QString& what) {
  if (circles != circles_) {
    undo_->push(new CirclesCommand(this, circles_, circles, what));
  }
}

void TeachWindow::applyCircles(const TeachCircles& circles) {
  const bool changed = circles != circles_;
  circles_ = circles;
  canvas_->setCircles(circles_);
  {
    const QSignalBlocker block(spokes_);
    spokes_->setValue(circles_.spokeCount);
  }
  // The end of a drag applies what the drag already ran.
  if (changed) {
    submitRun();
  }
}

void TeachWindow::submitRun() {
  if (!pluginStarted_ || camera_.empty()) {
    return;
  }
  // Whether the circles sit on a valve and a spoke, for where the person stops.
  const cv::Mat gray = gray_;
  const cv::Mat background = background_;
  const TeachCircles c = circles_;
  const auto check = [gray, background, c] {
    const SuggestedCircle valve{{c.valve.x, c.valve.y}, c.valve.r};
    const SuggestedCircle spoke{{c.spoke.x, c.spoke.y}, c.spoke.r};
    return QString::fromStdString(checkTeachCircles(gray, background, {c.centre.x(), c.centre.y()},
                                                    valve, spoke, c.spokeCount)
                                      .message);
  };
  worker_.submit(teachRunRequest(source(), circles_), camera_, check);
  panel_->showCheck(QString(), false);
  if (shown_) {
    panel_->markPending();
  }
}

void TeachWindow::onResult(const TeachRunResult& result) {
  if (shown_ && result.serial <= shown_->serial) {
    return;
  }
  shown_ = result;
  const ResultViews& views = result.views;
  const bool current = result.serial == worker_.latestSerial();
  panel_->showResult(views, current);
  canvas_->setResult(views);
  emit resultShown(result.serial, current);
}

bool TeachWindow::waitForCurrentResult(int timeoutMs) {
  const auto isCurrent = [this] { return shown_ && shown_->serial == worker_.latestSerial(); };
  if (!pluginStarted_ || worker_.latestSerial() == 0) {
    return false;
  }
  if (isCurrent()) {
    return true;
  }
  QEventLoop loop;
  QTimer timer;
  timer.setSingleShot(true);
  connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
  connect(this, &TeachWindow::resultShown, &loop, [&](std::uint64_t, bool current) {
    if (current) {
      loop.quit();
    }
  });
  timer.start(timeoutMs);
  loop.exec();
  return isCurrent();
}

void TeachWindow::onPointer(QPointF imagePoint) {
  zoom_->setText(tr("zoom %1 %").arg(std::round(canvas_->zoom() * 100.0)));
  const int x = static_cast<int>(std::floor(imagePoint.x()));
  const int y = static_cast<int>(std::floor(imagePoint.y()));
  if (gray_.empty() || x < 0 || y < 0 || x >= gray_.cols || y >= gray_.rows) {
    pixel_->setText(tr("x -  y -"));
    return;
  }
  pixel_->setText(tr("x %1  y %2  gray %3").arg(x).arg(y).arg(gray_.at<uchar>(y, x)));
}

std::optional<QString> TeachWindow::saveModel(const QString& library, QString* error) {
  QString dir = library.isEmpty() ? options_.modelsDir : library;
  if (dir.isEmpty()) {
    dir = QFileDialog::getExistingDirectory(this, tr("Model library folder"));
    if (dir.isEmpty()) {
      return std::nullopt;
    }
    options_.modelsDir = dir;
  }
  QString why;
  QString folder;
  if (!waitForCurrentResult(kSaveWaitMs)) {
    why = tr("no result for the present circles yet: nothing saved");
  } else if (!shown_->outcome.result) {
    why = tr("the run returned false: nothing to teach from, nothing saved");
  } else {
    // The name as it reads now: it may have been edited since the run.
    TeachRunResult run = *shown_;
    run.request.name = source().name;
    if (saveTaughtModel(dir, run, &folder, &why)) {
      showMessage(tr("model saved: %1 (valve %2, spoke %3)")
                      .arg(folder, circleText(circles_.valve), circleText(circles_.spoke)));
      return folder;
    }
  }
  showMessage(why);
  if (error) {
    *error = why;
  }
  return std::nullopt;
}

bool TeachWindow::saveJobEntryTo(const QString& path, QString* error) {
  QString why;
  if (imagePath_.isEmpty()) {
    why = tr("no image open");
  } else if (saveJobEntry(path, teachRunRequest(source(), circles_), &why)) {
    showMessage(tr("job entry saved: %1").arg(path));
    return true;
  }
  showMessage(why);
  if (error) {
    *error = why;
  }
  return false;
}

void TeachWindow::chooseImage() {
  const QString path = QFileDialog::getOpenFileName(
      this, tr("Open camera image"), QFileInfo(imagePath_).path(),
      tr("Images (*.png *.bmp *.BMP *.tif *.tiff *.jpg *.jpeg *.pgm);;All files (*)"));
  if (!path.isEmpty()) {
    openImage(path);
  }
}

void TeachWindow::chooseBackground() {
  const QString path = QFileDialog::getOpenFileName(
      this, tr("Open station background"), QFileInfo(imagePath_).path(),
      tr("Images (*.BMP *.bmp *.png *.tif *.tiff);;All files (*)"));
  if (!path.isEmpty()) {
    openBackground(path);
  }
}

void TeachWindow::chooseJobFile() {
  const QString path = QFileDialog::getSaveFileName(
      this, tr("Save job entry"), QFileInfo(imagePath_).path() + QStringLiteral("/job.json"),
      tr("Job files (*.json)"), nullptr, QFileDialog::DontConfirmOverwrite);
  if (!path.isEmpty()) {
    saveJobEntryTo(path);
  }
}

}  // namespace hubvalve
