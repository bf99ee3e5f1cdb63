// A taught model: what one teach run of the plug-in left in its output folder,
// read back and checked so the finder can use it without further tests.
//
// A model folder (docs/models.md) holds result.json (the run's inputs and
// numeric outputs), valveTemplate.png and barTemplate.png (8-bit strip patches)
// and, when the run classified, baseImage.tiff and weightMat.tiff (32-bit
// float). A library is a folder of model folders.
//
// Coordinates are camera-image pixels (x right, y down); angles and strip
// columns follow the polar samplers: column k of angleNum is k * 360 / angleNum
// degrees counter-clockwise on screen from +x.
#pragma once

#include <opencv2/core.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "finder/store/taught_view.h"

namespace hubvalve {

// Largest camera image side a model may declare; anything larger is a broken file.
constexpr int kMaxModelImageSide = 65536;
// Largest camera image a model may declare (imageSize, or image.png's header), pixels.
constexpr int64_t kMaxCameraImagePixels = 100'000'000;
// Largest image file of a model folder: templates and the working-scale float
// images are a few hundred pixels a side, so a header announcing more than
// this is refused before a pixel is decoded (at most 64 MiB of decoded pixels).
constexpr int64_t kMaxModelFilePixels = 4'000'000;

// Columns the teach run scales the camera image to before it cuts the wheel out.
constexpr int kTeachRunWorkingWidth = 416;

// `gray` resized (bilinear) to kTeachRunWorkingWidth columns, its aspect kept
// (rows rounded, at least one): the teach run's own working image.
cv::Mat atTeachRunWorkingWidth(const cv::Mat& gray);

// How a self-test NG reason begins that found the valve template matching as
// well one or more spoke places away: the valve circle holds no feature of its
// own (a suggestion's circle on a window's edge), so its valve is never acted on.
constexpr char kNgValveRepeats[] = "the valve template also matches ";

struct TaughtModel {
  std::string name;    // the folder's name
  std::string folder;  // the folder as given to loadTaughtModel

  cv::Size imageSize;        // camera image of the teach run
  cv::Point2f teachCentre;   // hub centre passed to the teach run
  cv::Point2f valveCentre;   // valve circle of the teach run
  float valveRadius = 0.f;   //   its radius, pixels
  cv::Point2f spokeCentre;   // spoke circle of the teach run
  float spokeRadius = 0.f;   //   its radius, pixels
  int barNum = 0;            // spokes of the wheel, >= 1
  int valveOffset = 0;       // valve column in the teach strip, [0, angleNum)
  int withinOffset = 0;      // valve column after the preceding spoke, [0, angleNum)
  float valveDis = 0.f;      // teach centre to valve centre, pixels
  float valveWidth = 0.f;    // valve radius, pixels
  int backgroundId = 0;      // station background of the teach run (backGround/<id>.BMP)
  int backgroundThresh = 0;  // its difference level
  cv::Mat valveTemplate;     // CV_8UC1 valve patch of the teach strip
  cv::Mat barTemplate;       // CV_8UC1 spoke patch of the teach strip
  cv::Mat baseImage;         // CV_32FC1; empty when the teach run had classification off
  cv::Mat weightMat;         // CV_32FC1; empty when the teach run had classification off
  // Classification off only: the teach image (image.png, the marks drawn on it
  // taken out) in gray at the teach run's working width, kTeachRunWorkingWidth
  // columns, from which the finder cuts the wheel out itself
  // (finder/recognise/teach_image_base.h); empty otherwise or without a
  // readable image.png of imageSize.
  cv::Mat workingTeachImage;  // CV_8UC1
  // The reasons of the NG verdict the teach's self-test recorded (a model saved
  // anyway); empty when it was OK or none was recorded.
  std::string selfTestNg;
  // result.json records a self-test verdict of OK: the finder found this
  // model's valve on the teach image and its turned copies. False for NG and
  // for a teach without a recorded self-test (an older model, a plug-in run alone).
  bool selfTestPassed = false;
  // result.json's self-test records its valve shown (ModelSelfTest::valveShown):
  // OK, or NG only for the precision on its turned copies.
  bool selfTestValveShown = false;
  // Where the finder saw the valve on the teach image about teachCentre, as
  // the teach's self-test recorded it (result.json); none for a teach without
  // one. Against valveCentre it measures the camera's perspective
  // (finder/locate/valve_perspective.h).
  std::optional<cv::Point2d> teachValvePoint;
  // Further views of the type the model folder holds (finder/store/taught_view.h),
  // and a line for each one passed over.
  std::vector<TaughtView> views;
  std::vector<std::string> viewsSkipped;

  // Derived from the numbers above, the plug-in's own rules for its strip.
  int angleNum = 3600;       // columns of a turn of the teach strip
  int stripInnerRadius = 0;  // ring of the teach strip: last row
  int stripOuterRadius = 0;  //   and row 0, pixels
  int templateTopRow = 0;    // strip row of both templates' first row
  int valveTemplateX = 0;    // strip column of the valve template's first column
  int barTemplateX = 0;      // strip column of the spoke template's first column (may be < 0)
  float spokeColumn = 0.f;   // the drawn spoke's strip column, [0, angleNum)
};

// Reads and checks one model folder. False with `error` set to one line
// "<file>: <cause>" (file relative to the folder) when any file is missing or
// unreadable, no regular file (a pipe, device or socket, or a link to one: never
// opened in a way that waits), larger than its cap, of the wrong type or size,
// or any number is missing, not finite or out of range (barNum < 1, radii <= 0,
// a template larger than its strip, image sizes beyond the caps above); a
// `folder` that is no folder gives "<folder>: not a folder". `model` is only
// written on success. Paths are UTF-8 and may hold any Unicode characters
// (files are read through Qt). Never throws.
bool loadTaughtModel(const std::string& folder, TaughtModel& model, std::string& error);

// One entry of a library folder, as listModelLibrary finds it.
struct LibraryEntry {
  std::string name;  // UTF-8; undecodable bytes shown as \xNN
  std::string path;  // UTF-8 path of the folder; empty when it cannot be read (see skip)
  std::string skip;  // why the entry is no model folder to load; empty: load it
};

// Every entry of `library` but plain files (notes, job files), in name order
// (UTF-8 byte order): folders and links to folders to load, and, with `skip`
// set, what cannot be a model folder (a pipe, device, socket or dangling link,
// a name that is not valid UTF-8). False with `error` when `library` is no
// readable folder.
bool listModelLibrary(const std::string& library, std::vector<LibraryEntry>& entries,
                      std::string& error);

// Loads one entry of listModelLibrary. False with one line in `refusal`:
// "<name>: <cause>" for an entry skipped or no longer a folder, "<name>/<file>:
// <cause>" for a folder refused by loadTaughtModel.
bool loadLibraryEntry(const LibraryEntry& entry, TaughtModel& model, std::string& refusal);

// Loads every entry of listModelLibrary, in name order, on up to 8 threads.
// Refused entries are left out and reported in `errors` as "<name>/<file>:
// <cause>" or "<name>: <cause>"; an unreadable library gives one error naming
// it and no models.
std::vector<TaughtModel> loadModelLibrary(const std::string& library,
                                          std::vector<std::string>& errors);

// Runs fn(0) .. fn(count - 1) on up to `threads` threads (at least one, the
// caller's); returns when all are done. When fn throws, the indices not yet
// begun are skipped and the first exception is thrown again on the calling
// thread after every thread has finished.
void forEachIndexInParallel(int count, int threads, const std::function<void(int)>& fn);

}  // namespace hubvalve
