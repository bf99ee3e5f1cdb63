// hubvalve-make-sample DIR: writes a small synthetic two-image job into DIR
// (wheel-a.png, wheel-b.png, backGround/1.BMP, job.json) for a first look at
// the command-line host. The wheel has five spokes and a valve on the rim.
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr double kPi = 3.14159265358979323846;
const cv::Point2d kCentre(320.0, 240.0);

// Counter-clockwise on screen from +x, as the plug-in's polar convention.
cv::Point2d atAngle(double angleDeg, double radiusPx) {
  const double a = angleDeg * kPi / 180.0;
  return {kCentre.x + radiusPx * std::cos(a), kCentre.y - radiusPx * std::sin(a)};
}

// A horizontal ramp, so the background is not a constant the wheel stands out from trivially.
cv::Mat backgroundGray() {
  cv::Mat bg(kHeight, kWidth, CV_8UC1);
  for (int x = 0; x < kWidth; ++x) {
    bg.col(x).setTo(40 + 40 * x / kWidth);
  }
  return bg;
}

cv::Mat wheel(double rotationDeg) {
  cv::Mat gray = backgroundGray();
  cv::circle(gray, kCentre, 200, 150, cv::FILLED, cv::LINE_AA);
  cv::circle(gray, kCentre, 170, 55, cv::FILLED, cv::LINE_AA);
  for (int k = 0; k < 5; ++k) {
    cv::line(gray, kCentre, atAngle(rotationDeg + 72.0 * k, 172.0), 175, 26, cv::LINE_AA);
  }
  cv::circle(gray, kCentre, 55, 185, cv::FILLED, cv::LINE_AA);
  cv::circle(gray, atAngle(rotationDeg + 36.0, 185.0), 8, 235, cv::FILLED, cv::LINE_AA);
  cv::Mat bgr;
  cv::cvtColor(gray, bgr, cv::COLOR_GRAY2BGR);
  return bgr;
}

std::string circle(cv::Point2d p, double r) {
  char text[96];
  std::snprintf(text, sizeof text, "[[%.1f, %.1f, %.1f]]", p.x, p.y, r);
  return text;
}

std::string entry(const char* file, double rotationDeg) {
  return std::string("    {\"image\": \"") + file +
         "\", \"roi\": " + circle(atAngle(rotationDeg + 36.0, 185.0), 20.0) +
         ", \"barRoi\": " + circle(atAngle(rotationDeg, 110.0), 25.0) + "}";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: hubvalve-make-sample DIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  const double rotations[2] = {10.0, 40.0};
  std::error_code ec;
  std::filesystem::create_directories(dir + "/backGround", ec);
  if (ec || !cv::imwrite(dir + "/wheel-a.png", wheel(rotations[0])) ||
      !cv::imwrite(dir + "/wheel-b.png", wheel(rotations[1])) ||
      !cv::imwrite(dir + "/backGround/1.BMP", backgroundGray())) {
    std::fprintf(stderr, "hubvalve-make-sample: cannot write into %s\n", dir.c_str());
    return 2;
  }
  std::ofstream job(dir + "/job.json");
  job << "{\n  \"defaults\": {\"center\": [320, 240], \"barNum\": 5, \"classify\": 1,\n"
      << "               \"ibackground\": 1, \"backgroundId\": 1},\n  \"images\": [\n"
      << entry("wheel-a.png", rotations[0]) << ",\n"
      << entry("wheel-b.png", rotations[1]) << "\n  ]\n}\n";
  return job ? 0 : 2;
}
