// Reading a teach run's output folder back as a model, and refusing broken ones.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "finder/store/taught_model.h"
#include "tests/accuracy/taught_types.h"
#include "tests/finder/suite_model.h"

namespace hubvalve {
namespace {

// One teach run with classification on, written as hubvalve-run writes it.
class TaughtModelTest : public ::testing::Test {
 protected:
  // Teaches once and shares the result, so tests must leave the taught folder as it is and break
  // copies from copyAs instead. The released pointer is owned by suite_ from here on, and taught_
  // points into the same object.
  static void SetUpTestSuite() {
    suite_ = testing::teachSuiteModel(77, 5, cv::Size(800, 600), "five").release();
    taught_ = &suite_->taught;
    // Kept apart from the assertion below because SetUp checks it again before each test body,
    // which would otherwise read a model that was never taught.
    ok_ = suite_->ok;
    ASSERT_TRUE(ok_) << suite_->why;
  }
  // Deleting the suite also removes its temporary folder, and taught_ dangles from then on.
  static void TearDownTestSuite() { delete suite_; }
  void SetUp() override { ASSERT_TRUE(ok_); }

  // The folder name has to match the one passed to teachSuiteModel above.
  static QString taughtFolder() { return suite_->dir.filePath("five"); }

  // A copy of the taught folder under `name`.
  static QString copyAs(const QString& parent, const QString& name) {
    // Only plain files are copied, not sub-folders. QFile::copy does not overwrite, so the name
    // should be new within its parent; the tests number their copies or use a new temporary
    // folder.
    const QString to = QDir(parent).filePath(name);
    QDir().mkpath(to);
    for (const QString& f : QDir(taughtFolder()).entryList(QDir::Files)) {
      QFile::copy(QDir(taughtFolder()).filePath(f), QDir(to).filePath(f));
    }
    return to;
  }

  static testing::SuiteModel* suite_;
  static accuracy::TaughtType* taught_;
  static bool ok_;
};

testing::SuiteModel* TaughtModelTest::suite_ = nullptr;
accuracy::TaughtType* TaughtModelTest::taught_ = nullptr;
bool TaughtModelTest::ok_ = false;

// Loads result.json, lets the callback change the root object in place and writes it back. A
// failed assertion returns from this helper alone, not from the test that called it.
void editJson(const QString& folder, const std::function<void(QJsonObject&)>& edit) {
  QFile file(QDir(folder).filePath("result.json"));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  QJsonObject root = QJsonDocument::fromJson(file.readAll()).object();
  file.close();
  edit(root);
  // The edited text may be shorter than the old one. Without truncation the old tail would stay
  // behind it and spoil the JSON.
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(QJsonDocument(root).toJson());
}

// toObject() hands out a copy, so the changed outputs must be stored back into root or the edit is
// lost. If outputs is absent, one is created.
void setOutput(QJsonObject& root, const char* key, const QJsonValue& value) {
  QJsonObject outputs = root["outputs"].toObject();
  outputs[key] = value;
  root["outputs"] = outputs;
}

// Replaces the file's whole content. The file is closed when the helper returns, so the bytes are
// on disk before the loader opens them.
void writeBytes(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(bytes);
}

// Encodes in memory and writes through Qt like the other helpers. A path ending in .png gets a
// PNG, any other path a TIFF.
void writeImage(const QString& path, const cv::Mat& image) {
  std::vector<uchar> bytes;
  ASSERT_TRUE(cv::imencode(path.endsWith(".png") ? ".png" : ".tiff", image, bytes));
  writeBytes(path, QByteArray(reinterpret_cast<const char*>(bytes.data()), int(bytes.size())));
}

TEST_F(TaughtModelTest, ReadsWhatTheTeachRunWrote) {
  const TaughtModel& m = taught_->model;
  EXPECT_EQ(m.name, "five");
  EXPECT_EQ(m.imageSize, cv::Size(800, 600));
  EXPECT_EQ(m.barNum, 5);
  EXPECT_EQ(m.teachCentre, cv::Point2f(400, 300));
  // The distance the teach run measured is held against the rendered wheel's truth, not against
  // its own input.
  EXPECT_NEAR(m.valveDis, taught_->teachTruth.valveDistance, 1.0);
  EXPECT_EQ(m.valveWidth, m.valveRadius);
  EXPECT_EQ(m.valveTemplate.type(), CV_8UC1);
  // Twice the radius with the fraction cut off: a radius of 7.6 would give 15 rows, not 16.
  EXPECT_EQ(m.valveTemplate.rows, static_cast<int>(2 * m.valveRadius));
  EXPECT_EQ(m.barTemplate.rows, m.valveTemplate.rows);
  EXPECT_EQ(m.baseImage.type(), CV_32FC1);
  EXPECT_EQ(m.weightMat.size(), m.baseImage.size());
  // The valve template was cut at the valve's column, the strip ring about its distance.
  EXPECT_EQ(m.valveTemplateX, static_cast<int>(m.valveOffset - m.valveRadius));
  EXPECT_LT(m.stripInnerRadius, m.valveDis);
  EXPECT_GT(m.stripOuterRadius, m.valveDis);
}

// Without classification images the teach image (the display image, its
// marks drawn in colour) is kept at the teach run's working width, the marks
// taken out; an image.png that does not decode is passed over, and a model
// with its classification images keeps none.
TEST_F(TaughtModelTest, KeepsTheTeachImageOnlyWithoutClassification) {
  QTemporaryDir parent;
  ASSERT_TRUE(parent.isValid());
  const QString bare = copyAs(parent.path(), "bare");
  // Both classification images have to go. With just one of them gone the folder is refused, as
  // the case of the missing weightMat.tiff further down shows.
  ASSERT_TRUE(QFile::remove(QDir(bare).filePath("baseImage.tiff")));
  ASSERT_TRUE(QFile::remove(QDir(bare).filePath("weightMat.tiff")));
  cv::Mat display;
  cv::cvtColor(taught_->teachImage, display, cv::COLOR_GRAY2BGR);
  // Drawn in red (OpenCV orders the channels blue, green, red) on a grey picture, so the mark
  // differs from the wheel by its colour.
  const cv::Point mark(200, 150);
  cv::circle(display, mark, 12, cv::Scalar(0, 0, 255), 2);
  writeImage(QDir(bare).filePath("image.png"), display);
  const QString cut = copyAs(parent.path(), "cut");
  ASSERT_TRUE(QFile::remove(QDir(cut).filePath("baseImage.tiff")));
  ASSERT_TRUE(QFile::remove(QDir(cut).filePath("weightMat.tiff")));
  {
    // Its header whole (the image size is read from it), its pixels cut off.
    std::vector<uchar> bytes;
    ASSERT_TRUE(cv::imencode(".png", display, bytes));
    writeBytes(QDir(cut).filePath("image.png"),
               QByteArray(reinterpret_cast<const char*>(bytes.data()), int(bytes.size() / 2)));
  }

  TaughtModel m;
  std::string error;
  ASSERT_TRUE(loadTaughtModel(bare.toStdString(), m, error)) << error;
  ASSERT_EQ(m.workingTeachImage.type(), CV_8UC1);
  // 600 rows become 312, a scale of 0.52, and the same scale takes 800 columns to 416.
  EXPECT_EQ(m.workingTeachImage.size(), cv::Size(kTeachRunWorkingWidth, 312));
  cv::Mat expected;
  cv::resize(taught_->teachImage, expected, m.workingTeachImage.size(), 0, 0, cv::INTER_LINEAR);
  // Where the red circle was drawn the image reads as the wheel does there.
  const double k = static_cast<double>(kTeachRunWorkingWidth) / display.cols;
  // The ring reaches 13 px from its centre (radius 12 plus half its thickness), so 14 px each way
  // encloses it. At a scale of 0.52 the window starts at (97, 71) and is 15 px wide and high.
  const cv::Rect around(cvRound((mark.x - 14) * k), cvRound((mark.y - 14) * k), cvRound(28 * k),
                        cvRound(28 * k));
  // NORM_INF is the largest difference at a single pixel, so one leftover bright or dark spot is
  // enough to fail; an average would hide it.
  EXPECT_LT(cv::norm(m.workingTeachImage(around), expected(around), cv::NORM_INF), 40.0);
  // m still holds the teach image of the previous load. That it is empty afterwards shows that a
  // successful load replaces the old content instead of adding to it.
  EXPECT_TRUE(loadTaughtModel(cut.toStdString(), m, error)) << error;
  EXPECT_TRUE(m.workingTeachImage.empty());
  EXPECT_TRUE(loadTaughtModel(taughtFolder().toStdString(), m, error)) << error;
  EXPECT_TRUE(m.workingTeachImage.empty());
}

// The valve point a teach's self-test recorded is read where it can be one:
// two finite numbers on the image; anything else leaves the model without it.
TEST_F(TaughtModelTest, ReadsTheTeachValvePointTheSelfTestRecorded) {
  QTemporaryDir parent;
  ASSERT_TRUE(parent.isValid());
  // One copy serves all the cases, which works because each edit replaces selfTest as a whole and
  // leaves nothing of the case before.
  const QString folder = copyAs(parent.path(), "point");
  // On an 800x600 image the last pixel is (799, 599), which must be accepted, while an x of 800.5
  // lies outside. The two numbers must be JSON numbers; digits in text do not count.
  const struct {
    const char* name;
    QJsonValue point;
    std::optional<cv::Point2d> expected;
  } cases[] = {
      {"a point on the image", QJsonArray{512.25, 200.5}, cv::Point2d(512.25, 200.5)},
      {"the image's last pixel", QJsonArray{799, 599}, cv::Point2d(799, 599)},
      {"off the image", QJsonArray{800.5, 200}, std::nullopt},
      {"negative", QJsonArray{-1, 200}, std::nullopt},
      {"three numbers", QJsonArray{1, 2, 3}, std::nullopt},
      {"text", QJsonArray{"1", "2"}, std::nullopt},
      {"no array", QJsonValue(12.0), std::nullopt},
      {"none recorded", QJsonValue(), std::nullopt},
  };
  for (const auto& c : cases) {
    editJson(folder, [&](QJsonObject& root) {
      QJsonObject test{{"ok", true}};
      // A default QJsonValue is null. Such a case leaves the key out altogether instead of writing
      // a null.
      if (!c.point.isUndefined() && !c.point.isNull()) {
        test["teachValvePoint"] = c.point;
      }
      root["selfTest"] = test;
    });
    TaughtModel m;
    std::string error;
    // An unusable point costs the model only that point: the folder must still load.
    ASSERT_TRUE(loadTaughtModel(folder.toStdString(), m, error)) << c.name << ": " << error;
    EXPECT_EQ(m.teachValvePoint.has_value(), c.expected.has_value()) << c.name;
    // Both sides are tested before they are dereferenced, since the check above only records a
    // mismatch and goes on.
    if (m.teachValvePoint && c.expected) {
      EXPECT_EQ(*m.teachValvePoint, *c.expected) << c.name;
    }
  }
}

// Only a recorded OK verdict counts as a passed self-test; only a recorded
// valveShown as a valve shown.
TEST_F(TaughtModelTest, ReadsWhetherTheSelfTestPassed) {
  QTemporaryDir parent;
  ASSERT_TRUE(parent.isValid());
  const QString folder = copyAs(parent.path(), "verdict");
  // The two flags are read independently: a run judged NG can still have shown the valve. Values
  // of another type, such as the text "true", count as false.
  const struct {
    const char* name;
    QJsonValue verdict;
    bool passed;
    bool shown;
  } cases[] = {
      {"OK", QJsonObject{{"ok", true}, {"valveShown", true}}, true, true},
      {"NG", QJsonObject{{"ok", false}, {"reasons", QJsonArray{"off"}}}, false, false},
      {"NG for its precision",
       QJsonObject{{"ok", false}, {"reasons", QJsonArray{"off"}}, {"valveShown", true}}, false,
       true},
      {"no ok recorded", QJsonObject{}, false, false},
      {"ok as text", QJsonObject{{"ok", "true"}, {"valveShown", "true"}}, false, false},
      {"not an object", QJsonValue(true), false, false},
      {"none recorded", QJsonValue(), false, false},
  };
  for (const auto& c : cases) {
    editJson(folder, [&](QJsonObject& root) {
      // The folder is reused, so the previous verdict must be removed first. Otherwise the last
      // case, which records nothing, would be judged on the value left by the case before it.
      root.remove("selfTest");
      if (!c.verdict.isUndefined() && !c.verdict.isNull()) {
        root["selfTest"] = c.verdict;
      }
    });
    TaughtModel m;
    std::string error;
    ASSERT_TRUE(loadTaughtModel(folder.toStdString(), m, error)) << c.name << ": " << error;
    EXPECT_EQ(m.selfTestPassed, c.passed) << c.name;
    EXPECT_EQ(m.selfTestValveShown, c.shown) << c.name;
  }
}

// Paths with characters beyond ASCII are read through Qt, not the C runtime.
TEST_F(TaughtModelTest, ReadsAFolderWithANonAsciiName) {
  QTemporaryDir parent;
  // The name mixes an umlaut with Chinese characters, so no single-byte code page holds it whole.
  const QString folder = copyAs(parent.path(), QString::fromUtf8("Räder-车轮"));
  TaughtModel m;
  std::string error;
  ASSERT_TRUE(loadTaughtModel(folder.toStdString(), m, error)) << error;
  EXPECT_EQ(m.name, std::string("Räder-车轮"));
  // A largest difference of 0 means that the template's pixels came through unchanged, so the
  // images as well as the JSON were read from this path.
  EXPECT_EQ(cv::norm(m.valveTemplate, taught_->model.valveTemplate, cv::NORM_INF), 0.0);
}

TEST_F(TaughtModelTest, RefusesABrokenFolderNamingTheFileAndCause) {
  // Each row damages a fresh copy in one way and gives the beginning of the expected message,
  // because some messages go on with details not spelled out here.
  const struct {
    const char* name;
    std::function<void(const QString&)> breakIt;
    const char* error;  // the start of the one-line error
  } cases[] = {
      {"no result.json", [](const QString& d) { QFile::remove(d + "/result.json"); },
       "result.json: missing"},
      {"result.json not JSON", [](const QString& d) { writeBytes(d + "/result.json", "{oops"); },
       "result.json: not a JSON object"},
      {"failed teach run",
       [](const QString& d) { editJson(d, [](QJsonObject& r) { r["result"] = false; }); },
       "result.json: the teach run did not succeed"},
      {"barNum 0",
       [](const QString& d) { editJson(d, [](QJsonObject& r) { setOutput(r, "barNum", 0); }); },
       "result.json: barNum 0 out of range"},
      {"valveDis not a number",
       [](const QString& d) {
         editJson(d, [](QJsonObject& r) { setOutput(r, "valveDis", "far"); });
       },
       "result.json: outputs lack"},
      {"valveDis disagrees with the circles",
       [](const QString& d) { editJson(d, [](QJsonObject& r) { setOutput(r, "valveDis", 3.0); }); },
       "result.json: valveDis does not match"},
      {"valve offset beyond a turn",
       [](const QString& d) {
         editJson(d, [](QJsonObject& r) { setOutput(r, "valveOffset", 3600); });
       },
       "result.json: valveOffset or withinOffset out of range"},
      {"absurd image size",
       [](const QString& d) {
         editJson(d, [](QJsonObject& r) { r["imageSize"] = QJsonArray{100000, 600}; });
       },
       "result.json: image size 100000x600 out of range"},
      {"valve circle larger than the strip holds",
       [](const QString& d) {
         // The radius is raised in the input circle and in valveWidth alike, since the two are
         // equal in a good model. Nested Qt JSON values are copies, so each level is put back into
         // the one above. The expected text names only the file, as more than one check could
         // object.
         editJson(d, [](QJsonObject& r) {
           QJsonObject in = r["inputs"].toObject();
           QJsonArray roi = in["roi"].toArray();
           QJsonArray c = roi[0].toArray();
           c[2] = 500.0;
           roi[0] = c;
           in["roi"] = roi;
           r["inputs"] = in;
           setOutput(r, "valveWidth", 500.0);
         });
       },
       "result.json: "},
      {"no valve template", [](const QString& d) { QFile::remove(d + "/valveTemplate.png"); },
       "valveTemplate.png: missing"},
      {"spoke template not a PNG",
       [](const QString& d) { writeBytes(d + "/barTemplate.png", "GIF89a"); },
       "barTemplate.png: not a PNG image"},
      {"truncated PNG",
       [](const QString& d) {
         // The signature and header chunk of a PNG take 33 bytes, so 40 bytes keep the declared
         // size readable and stop inside the next chunk. The head is read before writeBytes
         // empties the same file.
         QFile f(d + "/valveTemplate.png");
         f.open(QIODevice::ReadOnly);
         const QByteArray head = f.read(40);
         f.close();
         writeBytes(d + "/valveTemplate.png", head);
       },
       "valveTemplate.png: truncated PNG: ends at byte 40"},
      {"16-bit valve template",
       [](const QString& d) {
         writeImage(d + "/valveTemplate.png", cv::Mat(8, 8, CV_16UC1, cv::Scalar(300)));
       },
       "valveTemplate.png: type CV_16UC1, expected CV_8UC1"},
      {"valve template of the wrong size",
       [](const QString& d) {
         // cv::Mat takes rows before columns, while the messages give width before height: 5 rows
         // of 7 columns are reported as 7x5.
         writeImage(d + "/valveTemplate.png", cv::Mat(5, 7, CV_8UC1, cv::Scalar(9)));
       },
       "valveTemplate.png: size 7x5"},
      {"valve template larger than its strip",
       [](const QString& d) {
         // 4000 x 2000 is 8 million pixels, twice the 4000000 named in the messages of the next
         // test, so the declared size alone is reason to refuse it.
         writeImage(d + "/valveTemplate.png", cv::Mat(2000, 4000, CV_8UC1, cv::Scalar(9)));
       },
       "valveTemplate.png: declares 4000x2000, more than"},
      {"8-bit base image",
       [](const QString& d) {
         writeImage(d + "/baseImage.tiff", cv::Mat(50, 50, CV_8UC1, cv::Scalar(1)));
       },
       "baseImage.tiff: type CV_8UC1, expected CV_32FC1"},
      {"weight image not finite",
       [](const QString& d) {
         // Reading unchanged keeps the float type and the size, so the one infinite pixel is all
         // that is wrong with the file.
         cv::Mat w = cv::imread((d + "/weightMat.tiff").toStdString(), cv::IMREAD_UNCHANGED);
         w.at<float>(0, 0) = std::numeric_limits<float>::infinity();
         writeImage(d + "/weightMat.tiff", w);
       },
       "weightMat.tiff: holds values that are not finite"},
      {"weight image of another size",
       [](const QString& d) {
         writeImage(d + "/weightMat.tiff", cv::Mat(9, 9, CV_32FC1, cv::Scalar(1)));
       },
       "weightMat.tiff: size 9x9 differs"},
      {"base image without its weight image",
       [](const QString& d) { QFile::remove(d + "/weightMat.tiff"); }, "weightMat.tiff: missing"},
  };
  QTemporaryDir parent;
  int i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new copy for each case, so that one case's damage cannot cause the refusal of the next.
    const QString folder = copyAs(parent.path(), QString("case-%1").arg(i++));
    c.breakIt(folder);
    TaughtModel m;
    // A marker for the rule that a failed load leaves the caller's model alone; it is checked at
    // the end of the loop.
    m.name = "untouched";
    std::string error;
    EXPECT_FALSE(loadTaughtModel(folder.toStdString(), m, error));
    // Searching backwards from position 0 can match only at the very start, so this tests for a
    // prefix.
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos);
    EXPECT_EQ(m.name, "untouched");
  }
}

// A TIFF written by hand, little-endian: entries (tag, type, count, value) in
// the order given, then `pixels` after the directory, `next` as the next
// directory's offset (a second page when not 0).
struct TiffEntry {
  // The fields follow the order and widths of a directory entry on disk, 12 bytes in all, which
  // the offset computed in floatTiff relies on.
  uint16_t tag;
  uint16_t type;
  uint32_t count;
  // Either the value itself or, when the data does not fit into four bytes, its offset in the
  // file.
  uint32_t value;
};

// Nothing is checked or sorted here, so contradictory directories can be written as given. The
// default pixel data is one row of 264 floats, 1056 bytes.
QByteArray handTiff(const std::vector<TiffEntry>& entries, uint32_t next = 0,
                    int pixelBytes = 264 * 4) {
  // The length is given because the header contains zero bytes, at which a plain C string would
  // end. Its last four bytes say that the directory starts at offset 8, directly behind it.
  QByteArray b("II*\0\x08\0\0\0", 8);
  // Appends the low byte first, as the "II" in the header announces; u32 builds on it and writes
  // the low half first.
  const auto u16 = [&](uint32_t v) { b.append(char(v & 0xff)).append(char(v >> 8 & 0xff)); };
  const auto u32 = [&](uint32_t v) { u16(v & 0xffff), u16(v >> 16); };
  u16(static_cast<uint32_t>(entries.size()));
  for (const TiffEntry& e : entries) {
    // The value is written as 32 bits for 16-bit types too. In little-endian order the low half
    // comes first, which is where a reader expects a short value.
    u16(e.tag), u16(e.type), u32(e.count), u32(e.value);
  }
  // An offset of 8 leads back to this same directory, so a reader that followed the chain of pages
  // without a check would go round for ever.
  u32(next);
  b.append(QByteArray(pixelBytes, '\0'));
  return b;
}

// A 32-bit float strip image; `width` and `height` as the first entries.
std::vector<TiffEntry> floatTiff(uint32_t width, uint32_t height) {
  // The pixels start after the header (8), the entry count (2), nine entries of 12 bytes and the
  // next offset (4), at byte 122. Entries appended by a test move them further back, which does
  // not matter to files refused before decoding.
  const uint32_t data = 8 + 2 + 12 * 9 + 4;
  // The order matters to the test below, which overwrites index 5, the strip offset. For a 264 x 1
  // image the last entry gives 1056 bytes, just what handTiff appends by default.
  return {{256, 4, 1, width}, {257, 4, 1, height}, {258, 3, 1, 32},
          {259, 3, 1, 1},     {262, 3, 1, 1},      {273, 4, 1, data},
          {277, 3, 1, 1},     {278, 4, 1, height}, {279, 4, 1, width * 4}};
}

// Files a shared library may hold in place of a model's: each refused, with its
// reason, before anything is decoded or waited for.
TEST_F(TaughtModelTest, RefusesHostileFilesBeforeReadingThem) {
  // The first pair of size tags declares a huge image and the appended pair a small one. Two
  // readers could each believe another pair, so the repetition itself has to be refused.
  std::vector<TiffEntry> twice = floatTiff(16384, 16384);
  twice.push_back({256, 4, 1, 264});
  twice.push_back({257, 4, 1, 264});
  std::vector<TiffEntry> tiled = floatTiff(264, 1);
  // The image is just 264 x 1 and passes a limit on its own size. The tile is the danger: 65536 x
  // 65536 pixels is 2^32, which wraps to 0 in 32-bit arithmetic.
  tiled.push_back({322, 4, 1, 65536});
  tiled.push_back({323, 4, 1, 65536});
  std::vector<TiffEntry> beyond = floatTiff(264, 1);
  // The offsets would fill 4 MiB from byte 4096, but the file ends after 1178 bytes.
  beyond[5] = {273, 4, 1u << 20, 4096};  // a million strip offsets in a file of a kilobyte
  // Messages are given in full here, limits included. The oversized result.json is 17 MiB of
  // blanks against a cap of 16 MiB.
  const struct {
    const char* name;
    std::function<void(const QString&)> breakIt;
    const char* error;
  } cases[] = {
      {"width and height tags given twice",
       [&](const QString& d) { writeBytes(d + "/baseImage.tiff", handTiff(twice)); },
       "baseImage.tiff: tag 256 appears twice"},
      {"a second page",
       [](const QString& d) { writeBytes(d + "/baseImage.tiff", handTiff(floatTiff(264, 1), 8)); },
       "baseImage.tiff: holds several pages"},
      {"tiles beyond the cap",
       [&](const QString& d) { writeBytes(d + "/weightMat.tiff", handTiff(tiled)); },
       "weightMat.tiff: tile declares 65536x65536, more than 1048576 pixels"},
      {"strip offsets past the end",
       [&](const QString& d) { writeBytes(d + "/baseImage.tiff", handTiff(beyond)); },
       "baseImage.tiff: tag 273 points past the end of the file"},
      {"a 32768 x 32768 float image",
       [](const QString& d) {
         // About 1.07 billion pixels are declared, with little more than a kilobyte of file behind
         // them.
         writeBytes(d + "/baseImage.tiff", handTiff(floatTiff(32768, 32768)));
       },
       "baseImage.tiff: declares 32768x32768, more than 4000000 pixels"},
      {"a PNG header of 20000 x 20000",
       [](const QString& d) {
         QFile f(d + "/valveTemplate.png");
         ASSERT_TRUE(f.open(QIODevice::ReadWrite));
         QByteArray bytes = f.readAll();
         // 20000 as a big-endian number, the byte order of PNG. Width and height stand at bytes 16
         // and 20, after the signature and the chunk's length and type. The chunk's checksum is
         // not renewed, yet the message must be about the size.
         const char side[4] = {0, 0, 0x4e, 0x20};
         bytes.replace(16, 4, side, 4).replace(20, 4, side, 4);
         // Reading left the position at the end, so without the seek the bytes would be appended.
         // The length is unchanged, so no truncation is needed.
         f.seek(0);
         f.write(bytes);
       },
       "valveTemplate.png: declares 20000x20000, more than 4000000 pixels"},
      {"imageSize of 32768 x 32768",
       [](const QString& d) {
         editJson(d, [](QJsonObject& r) { r["imageSize"] = QJsonArray{32768, 32768}; });
       },
       "result.json: image size 32768x32768 out of range (more than 100000000 pixels)"},
      {"result.json beyond its cap",
       [](const QString& d) { writeBytes(d + "/result.json", QByteArray(17 << 20, ' ')); },
       "result.json: too large (17825792 bytes, at most 16777216)"},
#ifndef _WIN32
      {"result.json a named pipe",
       [](const QString& d) {
         // mkfifo fails on an existing path, so the real file goes first. Opening a pipe with no
         // writer normally blocks, so a loader that just opened it would hang the test instead of
         // failing it.
         QFile::remove(d + "/result.json");
         ASSERT_EQ(::mkfifo(QFile::encodeName(d + "/result.json").constData(), 0600), 0);
       },
       "result.json: a named pipe, not a file"},
      {"valve template a named pipe",
       [](const QString& d) {
         QFile::remove(d + "/valveTemplate.png");
         ASSERT_EQ(::mkfifo(QFile::encodeName(d + "/valveTemplate.png").constData(), 0600), 0);
       },
       "valveTemplate.png: a named pipe, not a file"},
      {"result.json a link to /dev/zero",
       [](const QString& d) {
         // The device delivers zeros without end, so reading until the end of the file would never
         // finish. The link has to be followed to see this.
         QFile::remove(d + "/result.json");
         ASSERT_TRUE(QFile::link("/dev/zero", d + "/result.json"));
       },
       "result.json: a link to a device, not a file"},
      {"base image a link to /dev/zero",
       [](const QString& d) {
         QFile::remove(d + "/baseImage.tiff");
         ASSERT_TRUE(QFile::link("/dev/zero", d + "/baseImage.tiff"));
       },
       "baseImage.tiff: a link to a device, not a file"},
      {"weight image a link to nothing",
       [](const QString& d) {
         // The target comes first in QFile::link, and it is never created. The message must tell
         // such a link from a file that is simply absent.
         QFile::remove(d + "/weightMat.tiff");
         ASSERT_TRUE(QFile::link(d + "/gone.tiff", d + "/weightMat.tiff"));
       },
       "weightMat.tiff: missing (a link to nothing)"},
#endif
  };
  QTemporaryDir parent;
  int i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString folder = copyAs(parent.path(), QString("hostile-%1").arg(i++));
    c.breakIt(folder);
    TaughtModel m;
    std::string error;
    EXPECT_FALSE(loadTaughtModel(folder.toStdString(), m, error));
    // Compared in full, unlike the prefix match of the previous test, so the reason and its
    // numbers are both held.
    EXPECT_EQ(error, c.error);
  }
}

TEST_F(TaughtModelTest, LibraryLoadsEverySubFolderInNameOrderAndReportsRefusals) {
  QTemporaryDir library;
  // Created out of order, so the sorted result below cannot just be the order of creation.
  copyAs(library.path(), "b-wheel");
  copyAs(library.path(), "a-wheel");
  const QString broken = copyAs(library.path(), "c-broken");
  QFile::remove(broken + "/barTemplate.png");
  // A plain file beside the folders is passed over without a message: the single error expected
  // below belongs to the broken folder.
  writeBytes(library.filePath("stray.txt"), "not a model");
  std::vector<std::string> errors;
  const std::vector<TaughtModel> models = loadModelLibrary(library.path().toStdString(), errors);
  ASSERT_EQ(models.size(), 2u);
  EXPECT_EQ(models[0].name, "a-wheel");
  EXPECT_EQ(models[1].name, "b-wheel");
  ASSERT_EQ(errors.size(), 1u);
  // The message is prefixed with the sub-folder's name, so that it can be traced within a library
  // of many wheels.
  EXPECT_EQ(errors[0], "c-broken/barTemplate.png: missing");

  // Emptied so that the count below covers the second call alone.
  errors.clear();
  EXPECT_TRUE(loadModelLibrary(library.filePath("nowhere").toStdString(), errors).empty());
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("not a folder"), std::string::npos);
}

#ifndef _WIN32
// Every entry that could be a model folder is loaded or named in a warning,
// each path once; names the file system holds as raw bytes are shown escaped.
TEST_F(TaughtModelTest, LibraryAccountsForEveryEntry) {
  // Declared first and so destroyed last: the guard below removes the raw-named folder before Qt
  // clears away the rest.
  QTemporaryDir library;
  copyAs(library.path(), "a-wheel");
  const QByteArray root = QFile::encodeName(library.path());
  // The bytes ff and fe occur nowhere in valid UTF-8. The guard keeps a pointer into this array,
  // which therefore has to outlive it, as the order of declaration ensures.
  const QByteArray raw = root + "/b-\xff\xfewheel";
  // Qt cannot name that folder to remove it, so it goes by its bytes, whatever fails below.
  const std::unique_ptr<const char, int (*)(const char*)> removeRaw(raw.constData(), ::rmdir);
  ASSERT_EQ(::mkdir(raw.constData(), 0700), 0);
  ASSERT_EQ(::mkfifo((root + "/c-pipe").constData(), 0600), 0);
  ASSERT_TRUE(QFile::link(library.filePath("gone"), library.filePath("d-link")));
  // A link to a good folder counts as a model of its own and takes the link's name, not the
  // target's.
  ASSERT_TRUE(QFile::link(library.filePath("a-wheel"), library.filePath("e-linked")));
  // Hidden folders are not skipped: this one is empty and is reported for lacking its result.json.
  ASSERT_TRUE(QDir(library.path()).mkdir(".hidden"));
  std::vector<std::string> errors;
  const std::vector<TaughtModel> models = loadModelLibrary(library.path().toStdString(), errors);
  ASSERT_EQ(models.size(), 2u);
  EXPECT_EQ(models[0].name, "a-wheel");
  EXPECT_EQ(models[1].name, "e-linked");
  const std::vector<std::string> expected = {
      ".hidden/result.json: missing",
      "b-\\xff\\xfewheel: name is not valid UTF-8, skipped",
      "c-pipe: a named pipe, not a model folder",
      "d-link: a link to nothing, not a model folder",
  };
  // Comparing the whole list holds the order by name and rejects a repeated or additional warning.
  EXPECT_EQ(errors, expected);
}
#endif

}  // namespace
}  // namespace hubvalve
