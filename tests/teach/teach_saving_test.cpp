/*
 * Checks what teaching leaves on disk, with real files in a temporary folder. Job entries are
 * written one by one and read back with readJobFile; station backgrounds are stored under
 * backGround by id and compared by pixels. Much of it concerns what must stay untouched: a file
 * that is no job, and a background whose id other pixels already hold. The last test covers the id
 * proposed from a file name.
 */
#include "tools/teach/model_saving.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <opencv2/imgcodecs.hpp>

#include "tools/run/run_job.h"

namespace hubvalve {
namespace {

// The two parameters are what the job tests tell entries apart by. Coordinates and radii such as
// 20.5 have an exact float form, so the tests can compare them with == after the trip through the
// file.
RunRequest request(const QString& name, float valveX) {
  RunRequest r;
  r.imagePath = QStringLiteral("/data/wheel.png");
  r.name = name;
  r.center = QPointF(500, 400);
  r.roi = {{valveX, 400.0f, 10.0f}};
  r.barRoi = {{690.0f, 360.0f, 20.5f}};
  r.barNum = 5;
  return r;
}

QByteArray readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST(SaveJobEntry, AddsOrReplacesByNameAndReadsBackAsAJob) {
  QTemporaryDir dir;
  const QString job = dir.filePath("job.json");
  QString error;
  ASSERT_TRUE(saveJobEntry(job, request("a", 700), &error)) << error.toStdString();
  ASSERT_TRUE(saveJobEntry(job, request("b", 710), &error)) << error.toStdString();
  ASSERT_TRUE(saveJobEntry(job, request("a", 720), &error)) << error.toStdString();

  QVector<RunRequest> runs;
  ASSERT_TRUE(readJobFile(job, &runs, &error)) << error.toStdString();
  ASSERT_EQ(runs.size(), 2);
  EXPECT_EQ(runs[0].name, "a");
  EXPECT_EQ(runs[0].roi[0].x, 720.0f) << "the later save of a replaces it in place";
  EXPECT_EQ(runs[1].name, "b");
  EXPECT_EQ(runs[1].barRoi[0].r, 20.5f);
  EXPECT_EQ(runs[1].imagePath, "/data/wheel.png");
}

TEST(SaveJobEntry, LeavesAFileThatIsNoJobAlone) {
  QTemporaryDir dir;
  // Three ways to be no job: text that does not parse, valid JSON with an array at its root, and
  // an object whose "images" is not a list.
  for (const QByteArray& content :
       {QByteArray("not json"), QByteArray("[1, 2]"), QByteArray(R"({"images": 3})")}) {
    const QString path = dir.filePath("other.json");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(content);
    f.close();
    QString error;
    EXPECT_FALSE(saveJobEntry(path, request("a", 700), &error)) << content.constData();
    EXPECT_TRUE(error.contains("not a job file")) << error.toStdString();
    EXPECT_EQ(readAll(path), content);
  }
}

TEST(StageStoredBackground, ReusesItsOwnFileAndSkipsAnotherStations) {
  QTemporaryDir dir;
  const cv::Mat ours(40, 60, CV_8UC1, cv::Scalar(90));
  const cv::Mat theirs(40, 60, CV_8UC1, cv::Scalar(30));
  ASSERT_TRUE(QDir(dir.path()).mkpath("backGround"));
  // Id 3 is occupied before the first call, by an image of the same size and type, so only its
  // pixels tell it from ours.
  ASSERT_TRUE(cv::imwrite(dir.filePath("backGround/3.BMP").toStdString(), theirs));

  QString error;
  EXPECT_EQ(stageStoredBackground(dir.path(), ours, 2, &error), 2);
  EXPECT_EQ(stageStoredBackground(dir.path(), ours, 2, &error), 2) << "same pixels: same id";
  // The search starts at the id asked for and goes upwards: 3 holds other pixels, 4 is free. The
  // copy already stored under 2 is not gone back to.
  EXPECT_EQ(stageStoredBackground(dir.path(), ours, 3, &error), 4) << "3 is another station's";
  const cv::Mat readBack =
      cv::imread(dir.filePath("backGround/4.BMP").toStdString(), cv::IMREAD_UNCHANGED);
  ASSERT_EQ(readBack.type(), CV_8UC1);
  EXPECT_EQ(cv::countNonZero(readBack != ours), 0);
  EXPECT_EQ(cv::countNonZero(cv::imread(dir.filePath("backGround/3.BMP").toStdString(),
                                        cv::IMREAD_GRAYSCALE) != theirs),
            0);
  EXPECT_FALSE(stageStoredBackground(dir.path(), cv::Mat(4, 4, CV_8UC3), 1, &error));
}

TEST(BackgroundIdOfName, ProposesTheNumberOfAStoredFileName) {
  // A number counts only when it is the whole base name, positive and followed by .bmp in either
  // case; everything else proposes 1. So does the largest 32-bit int, as does a number too long
  // for an int.
  const struct {
    const char* name;
    int id;
  } cases[] = {{"/st/backGround/7.BMP", 7},
               {"12.bmp", 12},
               {"bg.png", 1},
               {"7.png", 1},
               {"-3.BMP", 1},
               {"0.BMP", 1},
               {"99999999999.BMP", 1},
               {"2147483647.BMP", 1}};
  for (const auto& c : cases) {
    EXPECT_EQ(backgroundIdOfName(c.name), c.id) << c.name;
  }
}

}  // namespace
}  // namespace hubvalve
