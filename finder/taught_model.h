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

#include <string>
#include <vector>

namespace hubvalve {

// Largest camera image side a model may declare; anything larger is a broken file.
constexpr int kMaxModelImageSide = 65536;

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
// unreadable, of the wrong type or size, or any number is missing, not finite
// or out of range (barNum < 1, radii <= 0, a template larger than its strip,
// absurd image sizes). `model` is only written on success. Paths may hold any
// Unicode characters (files are read through Qt). Never throws.
bool loadTaughtModel(const std::string& folder, TaughtModel& model, std::string& error);

// Loads every sub-folder of `library`, in name order. Refused folders are left
// out and reported in `errors` as "<folder name>/<file>: <cause>"; an unreadable
// library gives one error naming it and no models.
std::vector<TaughtModel> loadModelLibrary(const std::string& library,
                                          std::vector<std::string>& errors);

}  // namespace hubvalve
