#include "extended_path.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Case {
  const char* path;
  PathAnchor anchor;
  const char* folder;  // what the system says the anchor is
  const char* extended;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.path; }

class ExtendedPath : public testing::TestWithParam<Case> {};

TEST_P(ExtendedPath, KeepsEveryNameAsGiven) {
  const Case& c = GetParam();
  EXPECT_EQ(anchorOf(c.path), c.anchor);
  EXPECT_EQ(extendedPath(c.path, c.folder), c.extended);
}

using enum PathAnchor;
const char kHere[] = "C:\\t\\data";

INSTANTIATE_TEST_SUITE_P(
    Paths, ExtendedPath,
    testing::Values(
        // What Windows would tidy away stays: dots and spaces at the end of
        // a name, and names of devices.
        Case{"C:\\data\\x.", None, "", "\\\\?\\C:\\data\\x."},
        Case{"C:\\data\\y ", None, "", "\\\\?\\C:\\data\\y "},
        Case{"C:\\data\\z. ", None, "", "\\\\?\\C:\\data\\z. "},
        Case{"C:\\data\\aux.c", None, "", "\\\\?\\C:\\data\\aux.c"},
        Case{"C:\\data\\nul", None, "", "\\\\?\\C:\\data\\nul"},
        Case{"C:\\data.\\x", None, "", "\\\\?\\C:\\data.\\x"},
        Case{"C:\\data\\...", None, "", "\\\\?\\C:\\data\\..."},
        // "." and ".." are worked out, never above the root; '/' separates
        // and doubled separators count once.
        Case{"C:\\t\\prog\\..\\data\\x.", None, "", "\\\\?\\C:\\t\\data\\x."},
        Case{"C:\\.\\data\\.\\x", None, "", "\\\\?\\C:\\data\\x"},
        Case{"C:\\..\\..\\x", None, "", "\\\\?\\C:\\x"},
        Case{"C:/data//x.", None, "", "\\\\?\\C:\\data\\x."},
        Case{"c:\\data\\x", None, "", "\\\\?\\C:\\data\\x"},
        Case{"C:\\", None, "", "\\\\?\\C:\\"},
        // Shares.
        Case{"\\\\server\\share\\dir\\x.", None, "",
             "\\\\?\\UNC\\server\\share\\dir\\x."},
        Case{"//server/share/dir/../x", None, "",
             "\\\\?\\UNC\\server\\share\\x"},
        Case{"\\\\server\\share\\..\\..\\x", None, "",
             "\\\\?\\UNC\\server\\share\\x"},
        // Relative to the current folder, to its root, or to a drive's own
        // current folder.
        Case{"x.", CurrentFolder, kHere, "\\\\?\\C:\\t\\data\\x."},
        Case{".\\sub\\..\\y ", CurrentFolder, kHere, "\\\\?\\C:\\t\\data\\y "},
        Case{"..\\prog\\x", CurrentFolder, kHere, "\\\\?\\C:\\t\\prog\\x"},
        Case{"\\x.", CurrentFolder, kHere, "\\\\?\\C:\\x."},
        Case{"/x", CurrentFolder, "\\\\server\\share\\dir",
             "\\\\?\\UNC\\server\\share\\x"},
        Case{"x", CurrentFolder, "\\\\server\\share\\dir",
             "\\\\?\\UNC\\server\\share\\dir\\x"},
        Case{"D:x.", DriveFolder, "D:\\work", "\\\\?\\D:\\work\\x."},
        Case{"D:", DriveFolder, "D:\\", "\\\\?\\D:\\"},
        // A current folder that is itself in the \\?\ form: '/' is a
        // character of its names there.
        Case{"x", CurrentFolder, "\\\\?\\C:\\long\\a/b",
             "\\\\?\\C:\\long\\a/b\\x"},
        Case{"\\x", CurrentFolder, "\\\\?\\UNC\\server\\share\\dir",
             "\\\\?\\UNC\\server\\share\\x"},
        // Given in a form that names itself: as it is.
        Case{"\\\\?\\C:\\data\\x.", None, "", "\\\\?\\C:\\data\\x."},
        // \\.\ is taken as \\?\ is: Windows would tidy its names.
        Case{"\\\\.\\C:\\in\\x.", None, "", "\\\\?\\C:\\in\\x."},
        Case{"\\\\.\\C:\\in\\..\\x", None, "",
             "\\\\?\\C:\\in\\..\\x"},
        Case{"\\\\.\\NUL", None, "", "\\\\?\\NUL"},
        Case{"", None, "", ""},
        // Without a current folder to go by, the path stays as it was.
        Case{"x.", CurrentFolder, "", "x."},
        Case{"x.", CurrentFolder, "data", "x."}));

}  // namespace
