// Atomic files and whole-folder replacement: what a reader finds after a
// write that succeeds, one that fails half-way, and a second run into a used folder.
#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <cstdint>
#include <iterator>

#include "tests/support/crafted_images.h"
#include "tools/output/atomic_file.h"
#include "tools/output/image_file.h"
#include "tools/output/png_encoder.h"
#include "tools/output/run_folder.h"

namespace hubvalve {
namespace {

// The QByteArray constructor copies the bytes, so the result outlives the local vector.
QByteArray encodedAs(const char* extension, const cv::Mat& image) {
  std::vector<uchar> encoded;
  EXPECT_TRUE(cv::imencode(extension, image, encoded));
  return QByteArray(reinterpret_cast<const char*>(encoded.data()), int(encoded.size()));
}

// decodeImage of `bytes`, which must print nothing: decoded when `cause` is
// empty, else refused with one line that starts with `cause`.
cv::Mat expectDecodedOrRefused(const QByteArray& bytes, const char* cause) {
  QString got;
  // The capture works on the file descriptor, so text printed by the C image libraries is caught
  // as well as C++ streams. It wraps the decode call alone and has to be ended by
  // GetCapturedStderr before another capture can start.
  testing::internal::CaptureStderr();
  const cv::Mat image = decodeImage(bytes, cv::IMREAD_UNCHANGED, &got);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  if (*cause == '\0') {
    EXPECT_FALSE(image.empty()) << got.toStdString();
  } else {
    EXPECT_TRUE(image.empty());
    EXPECT_TRUE(got.startsWith(QLatin1String(cause))) << got.toStdString();
    EXPECT_FALSE(got.contains(QLatin1Char('\n')));
  }
  return image;
}

// The marker text tells a file that is absent or cannot be opened from one that is empty.
QByteArray contentOf(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// A failed ASSERT here returns from this helper alone, and the calling test goes on. The bytes are
// flushed and the file closed when the QFile goes out of scope.
void put(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(bytes);
}

// Hidden entries are listed too, so a leftover temporary with a leading dot would show up. Sorting
// by name lets callers compare the result with a fixed list.
QStringList entries(const QString& dir) {
  return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// Gives each test its own temporary folder. The injected failures are set by a free function and
// not held in the fixture, so TearDown clears them even after a failed assertion; otherwise they
// could reach the next test.
class SafeOutput : public ::testing::Test {
 protected:
  void TearDown() override { setInjectedWriteFailures({}); }
  QString path(const QString& name) const { return dir_.filePath(name); }
  QTemporaryDir dir_;
};

// Each case writes "new" over a file holding "old" (or over nothing).
struct FileWrite {
  const char* label;
  const char* file;      // relative to the temporary folder
  bool existing;         // a file holding "old" is there before
  const char* injected;  // failure pattern, or empty
  bool ok;
  const char* content;  // what the path holds afterwards
  const char* cause;    // part of the error, when !ok
};

TEST_F(SafeOutput, AFileHoldsTheOldOrTheNewBytesAndNoTemporaryStays) {
  const FileWrite cases[] = {
      {"new file", "a.json", false, "", true, "new", ""},
      {"replaces", "b.json", true, "", true, "new", ""},
      {"non-ASCII folder", "räder ✓/c.json", false, "", true, "new", ""},
      {"injected, none before", "d.json", false, "*.json", false, "<missing>",
       "d.json: injected write failure"},
      {"injected, old kept", "e.json", true, "e.*", false, "old", "e.json: injected write failure"},
      {"pattern misses", "f.png", false, "*.json", true, "new", ""},
      {"no such folder", "nowhere/g.json", false, "", false, "<missing>", "g.json: "},
  };
  // Creates the one subfolder that has to exist. The folder "nowhere" is left out on purpose, so
  // that its case fails in the file system and not by injection.
  ASSERT_TRUE(QDir(dir_.path()).mkpath(QStringLiteral("räder ✓")));
  for (const FileWrite& c : cases) {
    SCOPED_TRACE(c.label);
    const QString target = path(QString::fromUtf8(c.file));
    if (c.existing) {
      put(target, "old");
    }
    // Set again for each case. An empty pattern gives an empty list, which removes the pattern of
    // the case before; without that, "*.json" would also fail later writes.
    setInjectedWriteFailures(QString::fromLatin1(c.injected).split(',', Qt::SkipEmptyParts));
    QString error;
    EXPECT_EQ(writeFileAtomically(target, "new", &error), c.ok);
    EXPECT_EQ(contentOf(target), QByteArray(c.content));
    if (!c.ok) {
      EXPECT_TRUE(error.startsWith(QLatin1String(c.cause))) << error.toStdString();
    }
    const QString folder = QFileInfo(target).absolutePath();
    // Looks for names that continue the target's name after a dot, such as "a.json.x" for
    // "a.json". The target itself does not match, since nothing follows its name. For the absent
    // folder the list is empty.
    for (const QString& name : entries(folder)) {
      EXPECT_FALSE(name.contains(QFileInfo(target).fileName() + '.')) << name.toStdString();
    }
  }
}

TEST_F(SafeOutput, ImagesAreEncodedByExtensionOrRefusedWithTheCause) {
  const cv::Mat gray(7, 9, CV_8UC1, cv::Scalar(42));
  const QString png = path(QStringLiteral("bild-ä.png"));
  QString error;
  ASSERT_TRUE(writeImageAtomically(png, gray, {cv::IMWRITE_PNG_COMPRESSION, 1}, &error));
  // The bytes are read through QFile and decoded from memory, so the check does not depend on how
  // OpenCV opens a path with non-ASCII letters.
  QFile file(png);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray bytes = file.readAll();
  const cv::Mat back = cv::imdecode(std::vector<uchar>(bytes.begin(), bytes.end()), -1);
  EXPECT_EQ(cv::countNonZero(back != gray), 0);

  EXPECT_FALSE(writeImageAtomically(path(QStringLiteral("x.nosuchcodec")), gray, {}, &error));
  EXPECT_TRUE(error.startsWith(QLatin1String("x.nosuchcodec: "))) << error.toStdString();
  // PNG has no five-channel form, so the encoder must refuse although the extension is known. No
  // file may appear under the name.
  EXPECT_FALSE(
      writeImageAtomically(path(QStringLiteral("d.png")), cv::Mat(2, 2, CV_8UC(5)), {}, &error));
  EXPECT_FALSE(QFile::exists(path(QStringLiteral("d.png"))));
}

// A damaged PNG is refused with its cause and libpng prints nothing; whole
// files of every kind decode.
TEST(ImageFile, ADamagedPngIsRefusedWithItsCauseAndNothingOnStderr) {
  // Noise hardly compresses, so the PNG is mostly one long run of image data. That puts the middle
  // byte, used for the cut and for the flipped bit, inside an IDAT chunk.
  cv::Mat noise(60, 80, CV_8UC1);
  cv::randu(noise, 0, 256);
  const QByteArray png = encodedAs(".png", noise);
  const QByteArray bmp = encodedAs(".bmp", noise);
  QByteArray flipped = png;
  // One changed bit leaves the length and chunk layout intact, but the chunk's checksum no longer
  // fits its data. The file therefore counts as damaged, not truncated.
  flipped[flipped.size() / 2] = char(flipped[flipped.size() / 2] ^ 0x10);
  // The cuts follow the formats. A PNG signature is 8 bytes, and the closing IEND chunk is 12:
  // length, type and checksum at 4 bytes each, with no data. A BMP starts with a 14-byte file
  // header and a 40-byte information header, so 40 bytes end inside the second.
  const struct {
    const char* label;
    QByteArray bytes;
    const char* cause;  // empty: decodes to the pixels
  } cases[] = {
      {"whole png", png, ""},
      {"bmp", bmp, ""},
      {"half a png", png.left(png.size() / 2), "truncated PNG: ends inside the IDAT chunk"},
      {"no IEND", png.left(png.size() - 12), "truncated PNG: ends at byte"},
      {"signature only", png.left(8), "truncated PNG: ends at byte 8, before"},
      {"a bit flipped", flipped, "damaged PNG: the IDAT chunk at byte"},
      {"half a bmp", bmp.left(bmp.size() / 2), "truncated BMP: "},
      {"a bmp's header only", bmp.left(40), "truncated BMP: 40 bytes"},
      {"text", QByteArray("not a picture"), "not a PNG, TIFF, JPEG or BMP image"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const cv::Mat image = expectDecodedOrRefused(c.bytes, c.cause);
    // Pixels are compared just for the cases meant to decode. The test for an empty image avoids a
    // size mismatch after the helper has already recorded the failure.
    if (*c.cause == '\0' && !image.empty()) {
      EXPECT_EQ(cv::countNonZero(image != noise), 0);
    }
  }
}

// Bombs and cut copies of every format are refused from the header with one
// line before any pixel buffer is made, and no codec writes to stderr.
TEST(ImageFile, BombsAndCutFilesAreRefusedFromTheirHeaders) {
  using hubvalve_test::grayPng;
  using hubvalve_test::grayTiff;
  cv::Mat noise(300, 400, CV_8UC1);
  cv::randu(noise, 0, 256);
  const QByteArray jpeg = encodedAs(".jpg", noise);
  const QByteArray tiff = encodedAs(".tiff", noise);
  const auto cut = [](const QByteArray& bytes, double share) {
    return bytes.left(int(bytes.size() * share));
  };
  // Changes every 37th byte between a quarter and a half of the file. The headers at the start and
  // the end marker stay whole, so the decoder meets wrong data and not a missing end.
  QByteArray corruptJpeg = jpeg;
  for (int i = jpeg.size() / 4; i < jpeg.size() / 2; i += 37) {
    corruptJpeg[i] = char(corruptJpeg[i] ^ 0x55);
  }
  // Sizes are chosen to sit on one side of a limit. A 50-pixel gray PNG row takes 51 bytes with
  // its filter byte, so 20 of 40 rows give 1020 of 2040 bytes. A 50x40 TIFF needs 2000 bytes,
  // which the 2100 appended ones cover. 30000x30000 is 900 million pixels against a limit of 100
  // million. The JPEG bomb passes its length of 15 explicitly, because the literal contains zero
  // bytes that would otherwise end it early.
  const struct {
    const char* label;
    QByteArray bytes;
    const char* cause;  // empty: decodes
  } cases[] = {
      {"whole jpeg", jpeg, ""},
      {"whole tiff", tiff, ""},
      {"whole made png", grayPng(50, 40, 40), ""},
      {"whole made tiff", grayTiff(50, 40, 200, 2000) + QByteArray(2100, '\x40'), ""},
      {"jpeg cut to 98 %", cut(jpeg, 0.98), "truncated JPEG: "},
      {"jpeg cut to 80 %", cut(jpeg, 0.80), "truncated JPEG: "},
      {"jpeg cut to 55 %", cut(jpeg, 0.55), "truncated JPEG: "},
      {"jpeg headers only", jpeg.left(300), "truncated JPEG: "},
      {"jpeg with corrupt image data", corruptJpeg, "damaged JPEG: "},
      {"tiff cut at half", cut(tiff, 0.5), "truncated TIFF: "},
      {"tiff strip past the end", grayTiff(50, 40, 200, 2000), "truncated TIFF: "},
      {"tiff one strip taller than the image",
       grayTiff(50, 40, 200, 2000, 64) + QByteArray(2100, '\x40'), ""},
      {"tiff one strip of 2^32-1 rows",
       grayTiff(50, 40, 200, 2000, 0xffffffffu) + QByteArray(2100, '\x40'), ""},
      {"tiff strips of 16 million rows on 48",
       grayTiff(64, 48, 200, 3072, 16187404) + QByteArray(3100, '\x40'),
       "strips of 16187404 rows on an image of 48: a strip buffer of more than 1048576 pixels"},
      {"png with a short image stream", grayPng(50, 40, 20),
       "damaged PNG: its image data ends after 1020 of 2040 bytes"},
      {"png with too long an image stream", grayPng(50, 20, 40),
       "damaged PNG: its image data holds more than"},
      {"png with a row filter libpng refuses", grayPng(50, 40, 40, 9),
       "damaged PNG: row 0 has filter 9"},
      {"png bomb", grayPng(30000, 30000, 1), "declares 30000x30000, more than 100000000 pixels"},
      {"tiff bomb", grayTiff(30000, 30000, 122, 100) + QByteArray(100, '\0'),
       "declares 30000x30000, more than 100000000 pixels"},
      {"jpeg bomb", QByteArray("\xff\xd8\xff\xc0\x00\x0b\x08\x75\x30\x75\x30\x01\x01\x11\x00", 15),
       "declares 30000x30000, more than 100000000 pixels"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The decoded picture is dropped: this test is about acceptance, the wording of the cause and
    // a silent stderr, not about pixels.
    expectDecodedOrRefused(c.bytes, c.cause);
  }
}

// JPEGs are decoded past OpenCV (to keep libjpeg's warnings off stderr), to
// the very pixels cv::imdecode gives, gray and colour, for both flags read.
TEST(ImageFile, JpegsDecodeToOpenCvsPixels) {
  // JPEG loses detail, so the decoded pixels cannot be compared with these sources. OpenCV's own
  // decoding of the same bytes is the reference instead.
  cv::Mat gray(120, 160, CV_8UC1);
  cv::randu(gray, 0, 256);
  cv::Mat colour(120, 160, CV_8UC3);
  cv::randu(colour, 0, 256);
  for (const cv::Mat& source : {gray, colour}) {
    const QByteArray jpeg = encodedAs(".jpg", source);
    // Wraps the encoded bytes as a one-row matrix without copying, so jpeg has to outlive raw. The
    // cast is needed because the constructor takes a non-const pointer; imdecode just reads the
    // data.
    const cv::Mat raw(1, jpeg.size(), CV_8UC1, const_cast<char*>(jpeg.constData()));
    for (const int flags : {int(cv::IMREAD_UNCHANGED), int(cv::IMREAD_GRAYSCALE)}) {
      SCOPED_TRACE(std::to_string(source.channels()) + " channels, flags " + std::to_string(flags));
      QString cause;
      const cv::Mat ours = decodeImage(jpeg, flags, &cause);
      const cv::Mat theirs = cv::imdecode(raw, flags);
      // Type and size are asserted first, because norm throws when they differ. The type check
      // also shows that the gray flag turns a colour JPEG into one channel.
      ASSERT_EQ(ours.type(), theirs.type()) << cause.toStdString();
      ASSERT_EQ(ours.size(), theirs.size());
      EXPECT_EQ(cv::norm(ours, theirs, cv::NORM_INF), 0.0);
    }
  }
}

#ifndef _WIN32
// A job or image named on the command line is read only when it is a regular
// file: a device or a named pipe is refused at once, never read or waited on.
TEST(ImageFile, DevicesAndPipesAreRefusedBeforeAnyRead) {
  QTemporaryDir scratch;
  const QString pipe = scratch.filePath("pipe");
  // Nothing writes to this pipe, so an ordinary blocking open for reading would wait forever and
  // hang the test. The other path, /dev/zero, would deliver bytes without end.
  ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
  for (const QString& path : {QStringLiteral("/dev/zero"), pipe}) {
    SCOPED_TRACE(path.toStdString());
    QString cause;
    EXPECT_FALSE(readCommandLineFile(path, kMaxJobFileBytes, &cause));
    EXPECT_TRUE(cause.contains(QLatin1String(", not a file"))) << cause.toStdString();
  }
}
#endif

TEST(PngEncoder, EveryReaderGetsThePixelsBackAtEveryLevel) {
  cv::Mat big(37, 53, CV_8UC4);
  cv::randu(big, 0, 256);
  const struct {
    const char* label;
    cv::Mat image;
  } cases[] = {
      {"gray", big(cv::Rect(3, 2, 41, 30)).clone().reshape(1, 30)(cv::Rect(0, 0, 41, 30))},
      {"bgr, a view with its own step",
       [&] {
         // The view returned below shares this buffer and keeps it alive through its reference
         // count. Its rows use 93 bytes but lie 159 apart.
         cv::Mat bgr;
         cv::cvtColor(big, bgr, cv::COLOR_BGRA2BGR);
         return bgr(cv::Rect(5, 4, 31, 21));
       }()},
      {"bgra", big},
      {"one pixel", cv::Mat(1, 1, CV_8UC3, cv::Scalar(1, 2, 3))},
  };
  for (const auto& c : cases) {
    // Level 0 stores the data uncompressed and 9 compresses hardest; the pixels must come back the
    // same from both ends of the range.
    for (int level : {0, 1, 9}) {
      SCOPED_TRACE(std::string(c.label) + " level " + std::to_string(level));
      std::vector<uchar> png;
      ASSERT_TRUE(encodePng(c.image, level, &png));
      const cv::Mat back = cv::imdecode(png, cv::IMREAD_UNCHANGED);
      ASSERT_EQ(back.type(), c.image.type());
      ASSERT_EQ(back.size(), c.image.size());
      EXPECT_EQ(cv::norm(back, c.image, cv::NORM_INF), 0.0);
    }
  }
  // Starts with one byte, so the first refusal shows that old content is cleared and not left to
  // pass for a picture.
  std::vector<uchar> png{1};
  for (const cv::Mat& refused : {cv::Mat(), cv::Mat(2, 2, CV_16UC1), cv::Mat(2, 2, CV_8UC2)}) {
    EXPECT_FALSE(encodePng(refused, 1, &png));
    EXPECT_TRUE(png.empty());
  }
}

// Before: out/run holds a stale file and the marker, unless `before` is empty.
struct FolderSwap {
  const char* label;
  const char* before;  // "run" (stale files of its own), "foreign" (another file), "file", ""
  StagedFolder::Existing existing;
  bool commit;  // commit, or discard after writing
  bool beginOk;
  QStringList after;  // entries of out/run afterwards ("<file>" when a plain file)
  const char* cause;
};

TEST_F(SafeOutput, ARunFolderIsReplacedWholeOrLeftAsItWas) {
  using E = StagedFolder::Existing;
  const FolderSwap cases[] = {
      {"new folder", "", E::kReplace, true, true, {"fresh.txt", "result.json"}, ""},
      {"stale files go", "run", E::kReplace, true, true, {"fresh.txt", "result.json"}, ""},
      {"discarded run keeps old",
       "run",
       E::kReplace,
       false,
       true,
       {"result.json", "stale.png"},
       ""},
      {"keep-existing refuses",
       "run",
       E::kRefuse,
       true,
       false,
       {"result.json", "stale.png"},
       "exists (kept as it is)"},
      {"foreign folder kept",
       "foreign",
       E::kReplace,
       true,
       false,
       {"holiday.jpg"},
       "holds holiday.jpg, not written by this program"},
      {"plain file kept", "file", E::kReplace, true, false, {"<file>"}, "is not a folder"},
  };
  for (const FolderSwap& c : cases) {
    SCOPED_TRACE(c.label);
    QTemporaryDir root;
    // In the "new folder" case neither "deep" nor "out" exists yet, so the parents have to be
    // created along the way.
    const QString out = root.filePath(QStringLiteral("deep/out"));
    const QString run = out + QStringLiteral("/run");
    const QString before = QLatin1String(c.before);
    if (before == "file") {
      ASSERT_TRUE(QDir().mkpath(out));
      put(run, "x");
    } else if (!before.isEmpty()) {
      ASSERT_TRUE(QDir().mkpath(run));
      // stale.png fits one of the patterns passed to begin below, while holiday.jpg fits none. The
      // foreign folder also gets no result.json, so nothing in it looks like the output of an
      // earlier run.
      put(run + (before == "run" ? "/stale.png" : "/holiday.jpg"), "x");
      if (before == "run") {
        put(run + "/result.json", "{}");
      }
    }
    StagedFolder folder;
    QString error;
    // The list names what a run may have written. An existing folder is replaced when its entries
    // fit, and one with a strange entry is refused with that entry in the message. Asserting here
    // keeps the staging steps below from running after an unexpected refusal.
    ASSERT_EQ(folder.begin(run, c.existing, {"result.json", "*.png", "fresh.txt"}, &error),
              c.beginOk)
        << error.toStdString();
    if (c.beginOk) {
      // New files go into the staging folder, not into run. The old content therefore stays in
      // place until commit, which is what lets the discarded case still find stale.png.
      put(folder.stagingPath() + "/fresh.txt", "new");
      put(folder.stagingPath() + "/result.json", "{}");
      if (c.commit) {
        ASSERT_TRUE(folder.commit(&error)) << error.toStdString();
      } else {
        folder.discard();
      }
    } else {
      EXPECT_TRUE(error.contains(QLatin1String(c.cause))) << error.toStdString();
    }
    EXPECT_EQ(QFileInfo(run).isDir() ? entries(run) : QStringList{"<file>"}, c.after);
    // Nothing but the run folder itself is left beside it.
    EXPECT_EQ(entries(out), QStringList{"run"});
  }
}

}  // namespace
}  // namespace hubvalve
