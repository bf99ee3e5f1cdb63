// hubvalve-teach's main window: the camera image with the teach circles, the
// plug-in's result beside it, and saving the model and its job entry.
#pragma once

#include <QLabel>
#include <QMainWindow>
#include <QString>
#include <QUndoStack>
#include <opencv2/core.hpp>

#include <cstdint>
#include <functional>
#include <optional>

#include "tools/teach/image_canvas.h"
#include "tools/teach/plugin_worker.h"
#include "tools/teach/result_panel.h"
#include "tools/teach/teach_circles.h"
#include "tools/teach/teach_proposal.h"

class QComboBox;
class QLineEdit;
class QSpinBox;

namespace hubvalve {

struct TeachOptions {
  QString pluginPath;  // the plug-in library to run
  QString modelsDir;   // model library to save into; empty: asked on the first save
  QString storageDir;  // where the plug-in reads backGround/<id>.BMP: beside the program
};

class TeachWindow : public QMainWindow {
  Q_OBJECT

 public:
  explicit TeachWindow(const TeachOptions& options, QWidget* parent = nullptr);

  // False with the reason in the status bar (and in *error when given).
  bool startPlugin(QString* error);
  bool openImage(const QString& path, QString* error = nullptr);
  bool openBackground(const QString& path, QString* error = nullptr);

  // Saves the model of the present circles into the model library (or
  // `library` when given); waits for their run and its self-test first. A
  // model the self-test calls NG is saved only when the person confirms it
  // (the dialog names the reasons); an existing model of the name is replaced
  // only when confirmed too. The model's folder.
  std::optional<QString> saveModel(const QString& library = QString(), QString* error = nullptr);

  // Adds the present image to the saved model in `modelFolder` as a further
  // view of its type (finder/store/taught_view.h): about the present hub
  // centre, its valve at the valve circle's centre, named as the model would
  // be. The model must have been taught on images of this size. The view's
  // name, or none with the reason in the status bar (and in *error).
  std::optional<QString> addViewTo(const QString& modelFolder, QString* error = nullptr);

  // Asks a yes/no question (title, text, the yes button's text); a dialog by
  // default, replaced by tests.
  using Confirm = std::function<bool(const QString&, const QString&, const QString&)>;
  void setConfirm(Confirm confirm) { confirm_ = std::move(confirm); }
  bool saveJobEntryTo(const QString& path, QString* error = nullptr);

  // Sets the circles as one step that undo takes back.
  void editCircles(const TeachCircles& circles, const QString& what);

  // Waits (events running) until the result for the present circles is shown.
  bool waitForCurrentResult(int timeoutMs);
  // ... and its self-test's verdict.
  bool waitForCurrentVerdict(int timeoutMs);

  const TeachCircles& circles() const { return circles_; }
  const TeachProposal& proposal() const { return proposal_; }
  const std::optional<TeachRunResult>& shownResult() const { return shown_; }
  // The self-test of the shown result; none while it is still to come.
  const std::optional<TeachVerdict>& verdict() const { return verdict_; }
  // True when the present circles, name, image and background are not what was last saved.
  bool unsaved() const;
  // Weak valve candidates (below a quarter of the first's score) drawn and listed too.
  void setShowWeakCandidates(bool show);
  // The record id the plug-in reads the background under; none without one.
  const std::optional<int>& backgroundId() const { return backgroundId_; }
  ImageCanvas* canvas() const { return canvas_; }
  ResultPanel* resultPanel() const { return panel_; }
  QUndoStack* undoStack() const { return undo_; }
  QString statusText() const;

  // Applies circles without an undo step (the undo commands use it).
  void applyCircles(const TeachCircles& circles);

 signals:
  // A result was shown; `current` when it is for the present circles.
  void resultShown(std::uint64_t serial, bool current);
  void verdictShown(std::uint64_t serial);

 protected:
  // Asks before unsaved work is lost (Ctrl+Q, the window's close button).
  void closeEvent(QCloseEvent* event) override;

 private:
  void showPluginVerdict();
  void buildMenus();
  void buildToolBar();
  void buildStatusBar();
  void submitRun();
  void onResult(const hubvalve::TeachRunResult& result);
  void onPointer(QPointF imagePoint);
  void setProposal(const TeachProposal& proposal, bool applyCircles);
  void chooseImage();
  void chooseBackground();
  void chooseJobFile();
  void onVerdict(const hubvalve::TeachVerdict& verdict);
  // A note is replaced by the next one and cleared when the circles change; a
  // problem stays until what it is about (image, background) is opened anew.
  void showMessage(const QString& text);
  void showProblem(const QString& text);
  void updateTitle();
  void updateSteps();
  void updateSaveAction();
  void showCandidates();
  bool stageBackground(QString* why);
  bool confirm(const QString& title, const QString& text, const QString& yes);
  TeachSource source() const;

  TeachOptions options_;
  PluginWorker worker_;
  bool pluginStarted_ = false;
  QString pluginProblem_;  // why the plug-in did not start; empty when it did or was not tried

  QString imagePath_;
  cv::Mat camera_;  // as read, handed to the plug-in
  cv::Mat gray_;    // 8-bit working image: suggestions, pixel values
  cv::Mat background_;
  QString backgroundPath_;
  std::optional<int> backgroundId_;  // set once the background is stored for the plug-in
  QString backgroundProblem_;        // why the background given was not used; empty: none refused

  TeachCircles circles_;
  TeachProposal proposal_;
  std::optional<TeachRunResult> shown_;
  std::optional<TeachVerdict> verdict_;
  // What was saved last.
  struct Saved {
    TeachCircles circles;
    QString name;
    QString imagePath;
    std::optional<int> backgroundId;
  };
  std::optional<Saved> saved_;
  Confirm confirm_;
  bool showWeak_ = false;

  ImageCanvas* canvas_;
  ResultPanel* panel_;
  QUndoStack* undo_;
  QSpinBox* spokes_ = nullptr;
  QComboBox* candidates_ = nullptr;
  QLineEdit* modelName_ = nullptr;
  QLabel* pixel_ = nullptr;
  QLabel* zoom_ = nullptr;
  QLabel* message_ = nullptr;
  QLabel* problem_ = nullptr;
  QAction* save_ = nullptr;
};

}  // namespace hubvalve
