// hubvalve-teach's main window: the camera image with the teach circles, the
// plug-in's result beside it, and saving the model and its job entry.
#pragma once

#include <QLabel>
#include <QMainWindow>
#include <QString>
#include <QUndoStack>
#include <opencv2/core.hpp>

#include <cstdint>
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
  // `library` when given); waits for their run first. The model's folder.
  std::optional<QString> saveModel(const QString& library = QString(), QString* error = nullptr);
  bool saveJobEntryTo(const QString& path, QString* error = nullptr);

  // Sets the circles as one step that undo takes back.
  void editCircles(const TeachCircles& circles, const QString& what);

  // Waits (events running) until the result for the present circles is shown.
  bool waitForCurrentResult(int timeoutMs);

  const TeachCircles& circles() const { return circles_; }
  const TeachProposal& proposal() const { return proposal_; }
  const std::optional<TeachRunResult>& shownResult() const { return shown_; }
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

 private:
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
  void showMessage(const QString& text);
  TeachSource source() const;

  TeachOptions options_;
  PluginWorker worker_;
  bool pluginStarted_ = false;

  QString imagePath_;
  cv::Mat camera_;  // as read, handed to the plug-in
  cv::Mat gray_;    // 8-bit working image: suggestions, pixel values
  cv::Mat background_;
  std::optional<int> backgroundId_;

  TeachCircles circles_;
  TeachProposal proposal_;
  std::optional<TeachRunResult> shown_;

  ImageCanvas* canvas_;
  ResultPanel* panel_;
  QUndoStack* undo_;
  QSpinBox* spokes_ = nullptr;
  QComboBox* candidates_ = nullptr;
  QLineEdit* modelName_ = nullptr;
  QLabel* pixel_ = nullptr;
  QLabel* zoom_ = nullptr;
  QLabel* message_ = nullptr;
};

}  // namespace hubvalve
