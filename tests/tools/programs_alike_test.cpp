// Every program answers --version, --help and a flag it does not know the same
// way: one shared wording, exit 0 for the first two and 2 for the third.
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <string>

#include "tests/support/program_run.h"

namespace {

struct Program {
  const char* name;
  const char* path;
};

const Program kPrograms[] = {
    {"hubvalve-run", HUBVALVE_RUN_PATH},
    {"hubvalve-find", HUBVALVE_FIND_PATH},
    {"hubvalve-synth", HUBVALVE_SYNTH_PATH},
    {"hubvalve-teach", HUBVALVE_TEACH_PATH},
};

class ProgramsAlike : public ::testing::TestWithParam<Program> {
 protected:
  // The three runs of a test are given the same dir_, so the single emptiness check at the end
  // covers them together.
  hubvalve_test::Finished run(const QStringList& args) const {
    return hubvalve_test::runProgram(QString::fromUtf8(GetParam().path), args, dir_.path());
  }
  QString name() const { return QString::fromUtf8(GetParam().name); }

  QTemporaryDir dir_;
};

TEST_P(ProgramsAlike, VersionHelpAndAnUnknownOption) {
  const hubvalve_test::Finished version = run({"--version"});
  EXPECT_EQ(version.code, 0);
  // This has to stop the test, because the next check reads element 0 of the list.
  ASSERT_FALSE(version.stdoutLines.isEmpty());
  EXPECT_TRUE(version.stdoutLines[0].startsWith(name() + ' '))
      << version.stdoutLines[0].toStdString();

  const hubvalve_test::Finished help = run({"--help"});
  EXPECT_EQ(help.code, 0);
  const QString text = help.stdoutLines.join('\n');
  for (const char* part : {"Usage: ", "--version", "Examples:\n", "Exit codes:\n", "  2  "}) {
    EXPECT_TRUE(text.contains(QLatin1String(part))) << part << "\n" << text.toStdString();
  }

  // The flag is unknown to the option parser, so the answer has to come before an image or a
  // plug-in matters: none is named here.
  const hubvalve_test::Finished unknown = run({"--bogus"});
  EXPECT_EQ(unknown.code, 2);
  // Comparing the whole list also proves that stderr holds exactly one line.
  EXPECT_EQ(unknown.stderrLines, QStringList{name() + ": Unknown option 'bogus'; see --help"});
  EXPECT_TRUE(QDir(dir_.path()).isEmpty()) << "nothing written";
}

INSTANTIATE_TEST_SUITE_P(Every, ProgramsAlike, ::testing::ValuesIn(kPrograms),
                         [](const ::testing::TestParamInfo<Program>& p) {
                           // "hubvalve-" is 9 characters long, so "hubvalve-run" gives "run". This
                           // also drops the hyphen, which gtest refuses in a test name; a name
                           // shorter than 9 characters would make substr throw.
                           return std::string(p.param.name).substr(9);  // after "hubvalve-"
                         });

}  // namespace
