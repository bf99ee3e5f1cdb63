/*
 * Keeps one set of circles over an image, runs the plug-in when they change and saves the outcome
 * as a model. Edits from the toolbar, menus and undo pass through applyCircles, which calls
 * submitRun when the circles differ; a drag submits directly and joins the undo stack afterwards.
 * The worker answers by queued signals that carry a serial, and comparing it with latestSerial()
 * tells present answers from outdated ones. Saving waits for the result and the self-test verdict
 * of the latest run, then asks before it keeps an NG model or replaces a folder.
 */
#include "tools/teach/teach_window.h"

#include <QAction>
#include <QCloseEvent>
#include <QComboBox>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QJsonArray>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QSplitter>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QUndoCommand>
#include <opencv2/imgcodecs.hpp>

#include <cmath>

#include "finder/locate/valve_finder.h"
#include "finder/store/taught_model.h"
#include "finder/store/taught_view.h"
#include "finder/teach/teach_suggestion.h"
#include "tools/output/image_file.h"
#include "tools/report/run_report.h"
#include "tools/run/run_output.h"
#include "tools/run/run_self_test.h"
#include "tools/teach/model_saving.h"
#include "tools/teach/result_views.h"

namespace hubvalve {

namespace {

// How long a save waits for the run of the present circles and its
// self-test: the window's events go on meanwhile, so this only ends a hang.
constexpr int kSaveWaitMs = 120000;

// One change of the circles, undone by putting the earlier ones back.
class CirclesCommand : public QUndoCommand {
 public:
  CirclesCommand(TeachWindow* window, const TeachCircles& before, const TeachCircles& after,
                 const QString& text)
      : QUndoCommand(text), window_(window), before_(before), after_(after) {}
  void undo() override { window_->applyCircles(before_); }
  // QUndoStack::push calls redo() at once, so pushing a command is also what applies it the first
  // time.
  void redo() override { window_->applyCircles(after_); }

 private:
  // Not owned. The undo stack that holds the commands is a child of this window.
  TeachWindow* window_;
  TeachCircles before_;
  TeachCircles after_;
};

// Valve candidates scoring below this share of the first are left out unless asked for.
constexpr double kWeakCandidateShare = 0.25;

// A run name that can be a folder: the job file's rule, and no separators.
bool usableName(const QString& name) {
  // An empty name or "." would point at the library folder itself and ".." at its parent; a
  // separator would lead into another folder.
  return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
         !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\'));
}

// A reason the window has against saving the model beside the self-test's
// own: the verdict turns NG and result.json's record says it too.
void addSaveReason(TeachVerdict* v, const QString& reason) {
  v->ok = false;
  v->reasons << reason;
  // toArray() returns a copy, so the longer list has to be inserted again to reach the record.
  QJsonArray reasons = v->record.value(QStringLiteral("reasons")).toArray();
  reasons.append(reason);
  v->record.insert(QStringLiteral("reasons"), reasons);
  v->record.insert(QStringLiteral("ok"), false);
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
  left->setStretchFactor(0, 3);
  left->setStretchFactor(1, 1);
  auto* split = new QSplitter(Qt::Horizontal);
  split->addWidget(left);
  split->addWidget(panel_);
  split->setStretchFactor(0, 3);
  split->setStretchFactor(1, 1);
  setCentralWidget(split);
  // The canvas and undo stack already exist here, as the menu actions connect to them. The toolbar
  // must be built before the connections below, which use modelName_.
  buildMenus();
  buildToolBar();
  buildStatusBar();

  // While the mouse moves, the circles are taken over and run without an undo step. circlesEdited
  // then adds one step for the whole drag, and applying it starts no second run because circles_
  // already holds the end position.
  connect(canvas_, &ImageCanvas::circlesDragged, this, [this](const TeachCircles& c) {
    circles_ = c;
    showMessage(QString());
    submitRun();
  });
  connect(canvas_, &ImageCanvas::circlesEdited, this,
          [this](const TeachCircles& before, const TeachCircles& after) {
            undo_->push(new CirclesCommand(this, before, after, tr("drag")));
          });
  connect(canvas_, &ImageCanvas::pointerMoved, this, &TeachWindow::onPointer);
  // Queued, so the slots run from this window's event loop and not in the middle of the worker's
  // emit.
  connect(&worker_, &PluginWorker::finished, this, &TeachWindow::onResult, Qt::QueuedConnection);
  connect(&worker_, &PluginWorker::judged, this, &TeachWindow::onVerdict, Qt::QueuedConnection);
  connect(
      &worker_, &PluginWorker::noted, this,
      [this](std::uint64_t serial, const QString& text) {
        // A check of earlier circles is dropped, since its text would describe a placement no
        // longer on screen.
        if (serial == worker_.latestSerial()) {
          panel_->showCheck(text, true);
          updateSteps();
        }
      },
      Qt::QueuedConnection);
  // textEdited fires for typing only, so setting the name from code in openImage clears no
  // message. textChanged fires for both and keeps title and steps in line with the name.
  connect(modelName_, &QLineEdit::textEdited, this, [this] { showMessage(QString()); });
  connect(modelName_, &QLineEdit::textChanged, this, [this] {
    updateTitle();
    updateSteps();
  });
  // Held as a replaceable function, so the question can be answered without a dialog. Only a click
  // on the accepting button counts as yes, and Cancel is the default so that Enter does not
  // accept.
  confirm_ = [this](const QString& title, const QString& text, const QString& yes) {
    QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::NoButton, this);
    QPushButton* accept = box.addButton(yes, QMessageBox::AcceptRole);
    box.addButton(QMessageBox::Cancel);
    box.setDefaultButton(QMessageBox::Cancel);
    box.exec();
    return box.clickedButton() == accept;
  };
  updateTitle();
  updateSteps();
  resize(1400, 900);
}

void TeachWindow::buildMenus() {
  QMenu* file = menuBar()->addMenu(tr("&File"));
  file->addAction(tr("&Open image..."), this, &TeachWindow::chooseImage, QKeySequence::Open);
  file->addAction(tr("Open &background..."), this, &TeachWindow::chooseBackground,
                  QKeySequence(Qt::CTRL | Qt::Key_B));
  file->addSeparator();
  save_ = file->addAction(
      tr("&Save model to library"), this, [this] { saveModel(); }, QKeySequence::Save);
  file->addAction(tr("Save &job entry..."), this, &TeachWindow::chooseJobFile,
                  QKeySequence(Qt::CTRL | Qt::Key_J));
  file->addAction(tr("Add as a &view of a saved model..."), this, [this] {
    const QString folder = QFileDialog::getExistingDirectory(
        this, tr("Model folder to add this image to as a view"), options_.modelsDir);
    if (!folder.isEmpty()) {
      addViewTo(folder);
    }
  });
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
  // Goes through editCircles, so the return to the suggestion can itself be undone.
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
  // These connections come after the ones to the canvas, and Qt calls slots in connection order,
  // so onPointer already reads the new zoom. The point (-1, -1) lies outside the image and blanks
  // the pixel readout.
  for (QAction* a : {in, out, fit}) {
    connect(a, &QAction::triggered, this, [this] { onPointer(QPointF(-1, -1)); });
  }
  view->addSeparator();
  QAction* weak = view->addAction(tr("Show &weak valve candidates"));
  weak->setCheckable(true);
  connect(weak, &QAction::toggled, this, &TeachWindow::setShowWeakCandidates);
}

void TeachWindow::buildToolBar() {
  QToolBar* bar = addToolBar(tr("Teach"));
  bar->setObjectName(QStringLiteral("teachToolBar"));
  bar->addWidget(new QLabel(tr(" spokes ")));
  spokes_ = new QSpinBox;
  spokes_->setObjectName(QStringLiteral("spokeCount"));
  // Range and value are set before the signal is connected, so building the box pushes no undo
  // step.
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
  // activated fires only when a person picks an entry, not when the list is refilled. The list
  // holds the first entries of proposal_.valves in the same order, so its index fits the full
  // proposal even while weak candidates are hidden.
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
  problem_ = new QLabel;
  problem_->setObjectName(QStringLiteral("problem"));
  problem_->setStyleSheet(QStringLiteral("color: #ff7070"));
  pixel_->setMinimumWidth(220);
  statusBar()->addWidget(pixel_);
  statusBar()->addWidget(zoom_);
  statusBar()->addWidget(problem_);
  statusBar()->addWidget(message_, 1);
}

QString TeachWindow::statusText() const {
  QStringList parts{pixel_->text(), zoom_->text()};
  if (!problem_->text().isEmpty()) {
    parts << problem_->text();
  }
  parts << message_->text();
  return parts.join(QStringLiteral(" | "));
}

void TeachWindow::showMessage(const QString& text) {
  message_->setText(text);
}

void TeachWindow::showProblem(const QString& text) {
  problem_->setText(text);
}

// Without a confirm function the answer is no, so nothing is overwritten or closed unasked.
bool TeachWindow::confirm(const QString& title, const QString& text, const QString& yes) {
  return confirm_ && confirm_(title, text, yes);
}

bool TeachWindow::unsaved() const {
  if (imagePath_.isEmpty()) {
    return false;
  }
  // Compares everything that identifies the saved model with the present state, so undoing back to
  // the saved circles makes the window count as saved again. The name is the one source() yields,
  // not the raw text of the field.
  return !saved_ || saved_->circles != circles_ || saved_->name != source().name ||
         saved_->imagePath != imagePath_ || saved_->backgroundId != backgroundId_;
}

void TeachWindow::updateTitle() {
  const QString library =
      options_.modelsDir.isEmpty() ? tr("library: asked on saving") : options_.modelsDir;
  const QString name = imagePath_.isEmpty() ? tr("no photo") : source().name;
  // [*] is where Qt puts the unsaved mark.
  setWindowTitle(tr("%1[*] \u2192 %2 - hubvalve-teach").arg(name, library));
  setWindowModified(unsaved());
}

void TeachWindow::updateSaveAction() {
  if (save_) {
    // While a run is pending there is no verdict, and the action keeps its plain label.
    const bool ng = verdict_ && (!verdict_->made || !verdict_->ok);
    save_->setText(ng ? tr("&Save anyway...") : tr("&Save model to library"));
  }
}

// Picks the step to point at: 0 without an image, 1 for the valve and circles, 2 for the spokes, 3
// for the run and its self-test, 4 for saving. Reasons and check text are matched by phrase, so
// rewording those messages elsewhere changes the step shown here.
void TeachWindow::updateSteps() {
  int step = 0;
  bool done = false;
  const QString check = panel_->checkText();
  // A check text that speaks of the valve counts as a complaint unless it opens with the words for
  // a good placement.
  const bool circlesOff =
      check.contains(QLatin1String("valve")) && !check.startsWith(tr("the circles sit"));
  if (imagePath_.isEmpty()) {
    step = 0;
  } else if (!verdict_) {
    step = circlesOff ? 1 : 3;
  } else {
    const QString reasons = verdict_->reasons.join(QLatin1Char('\n'));
    // The valve comes before the spokes: with both "valve circle" and "spokes seen" among the
    // reasons, the step is 1.
    if (!verdict_->made || reasons.contains(QLatin1String("valve circle")) ||
        reasons.contains(QLatin1String("valve template")) || circlesOff) {
      step = 1;
    } else if (reasons.contains(QLatin1String("spokes seen")) ||
               reasons.contains(QLatin1String("spoke period"))) {
      step = 2;
    } else if (!verdict_->ok) {
      step = 3;
    } else {
      step = 4;
      // A passing verdict alone does not finish the last step; the present state must also be
      // saved.
      done = !unsaved();
    }
  }
  panel_->showSteps(step, done);
}

bool TeachWindow::startPlugin(QString* error) {
  QString why;
  pluginStarted_ = worker_.start(options_.pluginPath, &why);
  if (!pluginStarted_) {
    // Kept as well as shown, because submitRun uses it to tell a failed start from a plug-in that
    // has not been started yet.
    pluginProblem_ = tr("the plug-in did not start: %1").arg(why);
    showProblem(pluginProblem_);
    showPluginVerdict();
    if (error) {
      *error = why;
    }
  }
  return pluginStarted_;
}

// Without a plug-in no run and no model: the verdict says so, not "no result yet".
void TeachWindow::showPluginVerdict() {
  TeachVerdict v;
  v.why = pluginProblem_;
  verdict_ = v;
  panel_->showVerdict(&*verdict_);
  updateSaveAction();
  updateSteps();
}

TeachSource TeachWindow::source() const {
  TeachSource s;
  s.imagePath = imagePath_;
  const QString name = modelName_->text().trimmed();
  // An unusable name falls back to the image's file name without its last suffix: "a/b" typed for
  // wheel.03.png gives "wheel.03".
  s.name = usableName(name) ? name : QFileInfo(imagePath_).completeBaseName();
  s.backgroundId = backgroundId_;
  return s;
}

// The file is read into locals first, so an unreadable one leaves the open image, circles and
// verdict as they were and only sets the problem text.
bool TeachWindow::openImage(const QString& path, QString* error) {
  QString cause;
  const cv::Mat camera = readImageFile(path, cv::IMREAD_UNCHANGED, &cause);
  const cv::Mat gray = camera.empty() ? cv::Mat() : workingGray8(camera);
  QString why;
  if (gray.empty()) {
    why = camera.empty() ? QStringLiteral("cannot read image: %1: %2").arg(path, cause)
                         : QStringLiteral("cannot read image: %1").arg(path);
    showProblem(why);
    if (error) {
      *error = why;
    }
    return false;
  }
  // Two versions are kept: camera_ as read goes to the plug-in run, while the 8-bit gray_ serves
  // display, suggestion, checks and views.
  camera_ = camera;
  gray_ = gray;
  imagePath_ = QFileInfo(path).absoluteFilePath();
  showProblem(QString());
  // A background opened earlier is tested against the new image, so gray_ must already be replaced
  // here.
  if (!background_.empty() && !stageBackground(&why)) {
    // Refused, not dropped in silence: the reason stays until another background is opened.
    background_.release();
    backgroundId_.reset();
    backgroundProblem_ = why;
    showProblem(why);
  }
  modelName_->setText(QFileInfo(path).completeBaseName());
  canvas_->setImage(toQImage(gray_));
  panel_->clear();
  // The old result, verdict and save record go before setProposal submits the new run. Otherwise
  // submitRun would mark the previous image's result as pending.
  shown_.reset();
  verdict_.reset();
  saved_.reset();
  // Undo steps hold circles of the previous image and must not be applied to this one. The empty
  // stack also marks the circles as untouched for openBackground.
  undo_->clear();
  setProposal(proposeTeachCircles(gray_, background_), true);
  updateTitle();
  updateSteps();
  return true;
}

// The background stored where the plug-in reads it, once it is known to fit
// the image; nothing is stored for one that does not.
bool TeachWindow::stageBackground(QString* why) {
  if (background_.size() != gray_.size()) {
    *why = QStringLiteral("background %1 is %2x%3, the image %4x%5: not used, nothing stored")
               .arg(backgroundPath_)
               .arg(background_.cols)
               .arg(background_.rows)
               .arg(gray_.cols)
               .arg(gray_.rows);
    return false;
  }
  // On failure the id is left empty and `why` is handed on for the caller to show.
  backgroundId_ = stageStoredBackground(options_.storageDir, background_,
                                        backgroundIdOfName(backgroundPath_), why);
  return backgroundId_.has_value();
}

bool TeachWindow::openBackground(const QString& path, QString* error) {
  QString why;
  QString cause;
  const cv::Mat background = readImageFile(path, cv::IMREAD_GRAYSCALE, &cause);
  // The old state is kept because stageBackground works on the members, so the new background must
  // be in place before it is known to fit. Copying a cv::Mat shares the pixels and costs little.
  const cv::Mat keptBackground = background_;
  const QString keptPath = backgroundPath_;
  const std::optional<int> keptId = backgroundId_;
  bool ok = !background.empty();
  if (!ok) {
    why = QStringLiteral("cannot read background: %1: %2").arg(path, cause);
  } else {
    background_ = background;
    backgroundPath_ = path;
    // The old id belongs to the old background. With no image open it stays empty, and staging
    // waits until openImage has a size to compare.
    backgroundId_.reset();
    ok = gray_.empty() || stageBackground(&why);
  }
  if (!ok) {
    // What was open stays in use; with none, the verdict names the refusal.
    background_ = keptBackground;
    backgroundPath_ = keptPath;
    backgroundId_ = keptId;
    if (background_.empty()) {
      backgroundProblem_ = why;
    }
    showProblem(why);
    if (error) {
      *error = why;
    }
    // The refusal is now part of the verdict, so the present circles are run again to show it.
    // When an earlier background stays in use, nothing about the run has changed.
    if (!gray_.empty() && background_.empty()) {
      submitRun();
    }
    return false;
  }
  // Cleared before the new run is submitted, because submitRun copies this text into the verdict's
  // reasons.
  backgroundProblem_.clear();
  showProblem(QString());
  showMessage(backgroundId_ ? tr("background: record id %1").arg(*backgroundId_)
                            : tr("background %1: used with the image").arg(path));
  // count() includes undone steps, so circles that were edited and then undone still count as
  // edited.
  if (!gray_.empty()) {
    // Untouched circles follow the better suggestion; edited ones stay.
    setProposal(proposeTeachCircles(gray_, background_), undo_->count() == 0);
  }
  updateTitle();
  return true;
}

void TeachWindow::setProposal(const TeachProposal& proposal, bool takeCircles) {
  // Set first, since submitRun compares circles_ with the proposal to see whether they were taken
  // as suggested. Each path below submits exactly once: applyCircles does it when the circles
  // change, otherwise the explicit call does.
  proposal_ = proposal;
  showCandidates();
  if (takeCircles && proposal_.circles != circles_) {
    applyCircles(proposal_.circles);
  } else {
    // A new image or background changes the run even where the circles stay.
    applyCircles(takeCircles ? proposal_.circles : circles_);
    submitRun();
  }
  // Shown last, because applyCircles clears the message when the circles change.
  showMessage(proposal_.note);
}

void TeachWindow::setShowWeakCandidates(bool show) {
  showWeak_ = show;
  showCandidates();
}

// Candidates are ranked best first, so the strong ones are a prefix.
void TeachWindow::showCandidates() {
  // Only this copy is shortened; proposal_ keeps all candidates, so weak ones can be shown later
  // without a new search.
  TeachProposal shown = proposal_;
  if (!showWeak_ && !shown.valves.empty()) {
    // With a best score of 8 the floor is 2: scores 8, 3 and 1.5 leave two entries. The first is
    // kept without a test, so the list does not become empty by filtering.
    const double floor = kWeakCandidateShare * shown.valves.front().score;
    size_t keep = 1;
    while (keep < shown.valves.size() && shown.valves[keep].score >= floor) {
      ++keep;
    }
    shown.valves.resize(keep);
  }
  canvas_->setProposal(shown);
  const QSignalBlocker block(candidates_);
  candidates_->clear();
  for (size_t i = 0; i < shown.valves.size(); ++i) {
    candidates_->addItem(
        QStringLiteral("%1 (score %2)").arg(i + 1).arg(shown.valves[i].score, 0, 'g', 3));
  }
}

void TeachWindow::editCircles(const TeachCircles& circles, const QString& what) {
  // Equal circles add no undo step. Otherwise the push runs the command's redo, which sets
  // circles_ through applyCircles, so nothing is assigned here.
  if (circles != circles_) {
    undo_->push(new CirclesCommand(this, circles_, circles, what));
  }
}

void TeachWindow::applyCircles(const TeachCircles& circles) {
  // Must be compared before circles_ is overwritten, as the result decides whether a run is
  // needed.
  const bool changed = circles != circles_;
  circles_ = circles;
  canvas_->setCircles(circles_);
  {
    // Without the block, setting the box would fire valueChanged and push a new command in the
    // middle of an undo or redo.
    const QSignalBlocker block(spokes_);
    spokes_->setValue(circles_.spokeCount);
  }
  // The end of a drag applies what the drag already ran.
  if (changed) {
    // A message about the circles before (a save, a note) no longer describes them.
    showMessage(QString());
    submitRun();
  }
  updateTitle();
}

void TeachWindow::submitRun() {
  // After a failed start each change repeats that verdict. Before any start there is no problem
  // text, and the call just returns.
  if (!pluginStarted_ && !pluginProblem_.isEmpty()) {
    showPluginVerdict();
  }
  if (!pluginStarted_ || camera_.empty()) {
    return;
  }
  // Whether the circles sit on a valve and a spoke, for where the person stops.
  const cv::Mat gray = gray_;
  // The jobs capture copies and not the window, so later edits do not reach a job already
  // submitted. cv::Mat copies share pixels and keep them alive, which works because the window
  // replaces its images and does not write into them.
  const cv::Mat background = background_;
  const TeachCircles c = circles_;
  const auto check = [gray, background, c] {
    const SuggestedCircle valve{{c.valve.x, c.valve.y}, c.valve.r};
    const SuggestedCircle spoke{{c.spoke.x, c.spoke.y}, c.spoke.r};
    return QString::fromStdString(checkTeachCircles(gray, background, {c.centre.x(), c.centre.y()},
                                                    valve, spoke, c.spokeCount)
                                      .message);
  };
  const cv::Mat camera = camera_;
  const QString backgroundProblem = backgroundProblem_;
  // Circles taken as suggested place the valve no finer than the suggestion
  // found it, so they say nothing of how the camera shifts it.
  const bool suggested = circles_ == proposal_.circles;
  // Turns a finished run into a verdict. The early returns give only `why`; `made` is set once a
  // self-test exists, and from then on `reasons` and `record` say what it found.
  const auto judge = [camera, background, backgroundProblem, suggested](const TeachRunResult& run) {
    TeachVerdict v;
    if (!run.outcome.result) {
      v.why = QStringLiteral("the run returned false: no model to test");
      return v;
    }
    QString why;
    const std::optional<ModelSelfTest> test =
        selfTestRunOutcome(run.request, run.outcome, camera, background, &why);
    if (!test) {
      v.why = why;
      return v;
    }
    v.made = true;
    v.ok = test->ok;
    for (const std::string& r : test->reasons) {
      v.reasons << QString::fromStdString(r);
    }
    const std::string summary = selfTestSummary(*test);
    // Only the first line goes to the panel. Without a newline, find gives npos and substr keeps
    // the whole text.
    v.summary = QString::fromStdString(summary.substr(0, summary.find('\n')));
    v.record = selfTestJson(*test);
    if (suggested) {
      v.record.remove(QStringLiteral("teachValvePoint"));
    }
    // An empty baseImage output is how a run without classification images is recognised.
    const bool classified =
        !run.outcome.outputs.value(QStringLiteral("baseImage")).value<cv::Mat>().empty();
    // Comes after ok, reasons and record are filled in, since addSaveReason changes all three and
    // a later assignment would undo it. A refused background also leaves the run unclassified, so
    // only the more exact reason is added.
    if (!backgroundProblem.isEmpty()) {
      addSaveReason(&v, QStringLiteral("the background was not used (%1): the model has no "
                                       "classification images")
                            .arg(backgroundProblem));
    } else if (!classified) {
      addSaveReason(&v, QStringLiteral("no station background: ") +
                            QString::fromLatin1(kWithoutClassificationCost) +
                            QStringLiteral(" (Ctrl+B opens one)"));
    }
    return v;
  };
  // The new run's signals are queued and cannot arrive before control returns to the event loop,
  // so clearing the verdict below does not wipe the new one.
  worker_.submit(teachRunRequest(source(), circles_), camera_, check, judge);
  panel_->showCheck(QString(), false);
  panel_->showVerdict(nullptr);
  verdict_.reset();
  updateSaveAction();
  // The last result stays visible, marked as pending, until a newer one replaces it.
  if (shown_) {
    panel_->markPending();
  }
  updateSteps();
}

void TeachWindow::onVerdict(const TeachVerdict& verdict) {
  // A verdict on outdated circles is dropped entirely, because saving relies on verdict_.
  if (verdict.serial != worker_.latestSerial()) {
    return;
  }
  verdict_ = verdict;
  panel_->showVerdict(&*verdict_);
  updateSaveAction();
  updateSteps();
  // Emitted after verdict_ is set, so that waitForCurrentVerdict finds it when it looks.
  emit verdictShown(verdict.serial);
}

// Waits for the result first and then for the verdict, each for up to timeoutMs, so the whole call
// can take twice that. A run that returned false is not waited for further.
bool TeachWindow::waitForCurrentVerdict(int timeoutMs) {
  const auto isCurrent = [this] { return verdict_ && verdict_->serial == worker_.latestSerial(); };
  if (!waitForCurrentResult(timeoutMs)) {
    return false;
  }
  // shown_ can be read here because the wait above returns true only when a result is present.
  if (isCurrent() || !shown_->outcome.result) {
    return isCurrent();
  }
  // The nested loop lets queued signals and user edits through. isCurrent reads the latest serial
  // afresh, so an edit during the wait makes it wait for the newer run.
  QEventLoop loop;
  QTimer timer;
  timer.setSingleShot(true);
  connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
  connect(this, &TeachWindow::verdictShown, &loop, [&](std::uint64_t) {
    if (isCurrent()) {
      loop.quit();
    }
  });
  timer.start(timeoutMs);
  loop.exec();
  return isCurrent();
}

void TeachWindow::onResult(const TeachRunResult& result) {
  // Unlike verdicts, outdated results are shown as long as they are newer than the one on screen,
  // which keeps a drag lively. With 4 shown and 7 submitted last, 5 is shown as not current and a
  // late 3 is dropped.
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
  // Serial 0 is taken to mean that nothing was submitted, so there is nothing to wait for.
  if (!pluginStarted_ || worker_.latestSerial() == 0) {
    return false;
  }
  // Tested before the loop starts, because a result already handled emits no further signal and
  // the loop would run until the timeout.
  if (isCurrent()) {
    return true;
  }
  QEventLoop loop;
  QTimer timer;
  timer.setSingleShot(true);
  connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
  // The loop is the context object, so the connection ends with it and the captured references are
  // not used after return.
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
  // floor and not a plain cast: -0.4 would be cut to 0 and count as inside the image, while floor
  // gives -1.
  const int x = static_cast<int>(std::floor(imagePoint.x()));
  const int y = static_cast<int>(std::floor(imagePoint.y()));
  if (gray_.empty() || x < 0 || y < 0 || x >= gray_.cols || y >= gray_.rows) {
    pixel_->setText(tr("x -  y -"));
    return;
  }
  pixel_->setText(tr("x %1  y %2  gray %3").arg(x).arg(y).arg(gray_.at<uchar>(y, x)));
}

void TeachWindow::closeEvent(QCloseEvent* event) {
  if (unsaved() && !confirm(tr("Quit without saving?"),
                            tr("The model of %1 is not saved. Quit anyway?").arg(source().name),
                            tr("Quit without saving"))) {
    // Ignoring the event keeps the window open.
    event->ignore();
    return;
  }
  event->accept();
}

std::optional<QString> TeachWindow::saveModel(const QString& library, QString* error) {
  // A library passed in is used for this save only. A folder picked in the dialog is stored in the
  // options, so later saves do not ask again.
  QString dir = library.isEmpty() ? options_.modelsDir : library;
  if (dir.isEmpty()) {
    dir = QFileDialog::getExistingDirectory(this, tr("Model library folder"));
    if (dir.isEmpty()) {
      return std::nullopt;
    }
    options_.modelsDir = dir;
    updateTitle();
  }
  QString why;
  QString folder;
  const QString name = source().name;
  // The branches run from cheap refusals to questions, and the first that applies ends the save.
  // An NG model that would also replace an existing folder therefore needs two confirmations, and
  // a refused one leaves the library untouched.
  if (!waitForCurrentResult(kSaveWaitMs)) {
    why = tr("no result for the present circles yet: nothing saved");
  } else if (!shown_->outcome.result) {
    why = tr("the run returned false: nothing to teach from, nothing saved");
  } else if (!waitForCurrentVerdict(kSaveWaitMs)) {
    why = tr("the self-test of the present circles has not finished: nothing saved");
  } else if ((!verdict_->made || !verdict_->ok) &&
             !confirm(tr("Save anyway?"),
                      tr("The self-test calls this model NG:\n\n%1\n\nThe finder may report "
                         "a wrong valve with it. Save it anyway?")
                          .arg(verdict_->made ? QStringLiteral("- ") +
                                                    verdict_->reasons.join(QStringLiteral("\n- "))
                                              : verdict_->why),
                      tr("Save anyway"))) {
    why = tr("not saved: the self-test says NG");
  } else if (QFileInfo(QDir(dir).filePath(name)).exists() &&
             !confirm(
                 tr("Replace model?"),
                 tr("The library %1 already holds a model named %2. Replace it?").arg(dir, name),
                 tr("Replace"))) {
    why = tr("not saved: %1 is kept as it was").arg(QDir(dir).filePath(name));
  } else {
    // The name as it reads now: it may have been edited since the run.
    TeachRunResult run = *shown_;
    // Changed in a copy, so the result on screen keeps the request it was run with.
    run.request.name = name;
    // Without a self-test there is no record, so a small one with the cause is written in its
    // place.
    const QJsonObject verdict =
        verdict_->made
            ? verdict_->record
            : QJsonObject{{QStringLiteral("ok"), false}, {QStringLiteral("error"), verdict_->why}};
    if (saveTaughtModel(dir, run, verdict, &folder, &why)) {
      // Recorded only after the write succeeded. unsaved() compares against it, so the title and
      // steps are refreshed afterwards.
      saved_ = Saved{circles_, name, imagePath_, backgroundId_};
      showMessage(tr("model saved: %1 (valve %2, spoke %3)%4")
                      .arg(folder, circleText(circles_.valve), circleText(circles_.spoke),
                           verdict_->ok ? QString() : tr(", self-test NG")));
      updateTitle();
      updateSteps();
      return folder;
    }
  }
  showMessage(why);
  if (error) {
    *error = why;
  }
  return std::nullopt;
}

// Adds the open image to a model already on disk. It takes the circles as they stand and needs no
// run or verdict, and it writes nothing until the model has loaded and the image sizes agree.
std::optional<QString> TeachWindow::addViewTo(const QString& modelFolder, QString* error) {
  QString why;
  TaughtModel model;
  std::string cause;
  if (imagePath_.isEmpty() || gray_.empty()) {
    why = tr("no image open");
  } else if (!loadTaughtModel(modelFolder.toStdString(), model, cause)) {
    why = tr("not a model folder: %1").arg(QString::fromStdString(cause));
  } else if (model.imageSize != gray_.size()) {
    why = tr("the model was taught on %1x%2 images, this one is %3x%4")
              .arg(model.imageSize.width)
              .arg(model.imageSize.height)
              .arg(gray_.cols)
              .arg(gray_.rows);
  } else {
    TaughtView view;
    view.name = plainViewName(source().name.toStdString());
    view.image = gray_;
    view.centre = cv::Point2d(circles_.centre.x(), circles_.centre.y());
    // The valve circle's angle about the hub as the finder measures a found valve's.
    ValveFind at;
    // The centre must be set before placeValve, which works out the angle about it.
    at.centre = view.centre;
    placeValve(at, cv::Point2d(circles_.valve.x, circles_.valve.y), model.angleNum);
    view.valveAngleDeg = at.valveAngleDeg;
    // saved_ is left alone: adding a view does not count as saving the model being taught here.
    if (writeTaughtView(modelFolder, view, cause)) {
      const QString name = QString::fromStdString(view.name);
      showMessage(tr("view %1 added to %2 (valve %3 deg)")
                      .arg(name, modelFolder)
                      .arg(view.valveAngleDeg, 0, 'f', 2));
      return name;
    }
    why = tr("view not added: %1").arg(QString::fromStdString(cause));
  }
  showMessage(why);
  if (error) {
    *error = why;
  }
  return std::nullopt;
}

// Writes the same request that submitRun would send, so it works without a started plug-in or a
// finished run. It does not mark the model as saved.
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
    // The return value can be ignored, as openImage shows its own failure in the status bar.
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
  // The dialog does not ask about an existing file, so what becomes of its contents is up to
  // saveJobEntry.
  const QString path = QFileDialog::getSaveFileName(
      this, tr("Save job entry"), QFileInfo(imagePath_).path() + QStringLiteral("/job.json"),
      tr("Job files (*.json)"), nullptr, QFileDialog::DontConfirmOverwrite);
  if (!path.isEmpty()) {
    saveJobEntryTo(path);
  }
}

}  // namespace hubvalve
