// Windows paths in the form that makes the file calls take every name as it
// is: absolute, with the \\?\ prefix ("\\?\C:\data\x.", or
// "\\?\UNC\server\share\x." for a share). Without the prefix Windows tidies
// a path before it opens it: it drops dots and spaces at the end of each
// name and takes CON, NUL, AUX, COM1 and the like, with any extension, for
// devices, so that "x." opens "x" and "aux.c" a serial port. With it,
// nothing is tidied, so nothing relative is understood either: no "." or
// "..", no "/", no current folder. Those are worked out here first, as a
// user typing the path would expect, and only the names themselves are
// left exactly as given.
#ifndef TEXTMORPH_EXTENDED_PATH_H_
#define TEXTMORPH_EXTENDED_PATH_H_

#include <string>

// What a path is relative to, which the system must say.
enum class PathAnchor {
  None,           // absolute, or already in a form that names itself
  CurrentFolder,  // "x" and ".\x" (the current folder), "\x" (its root)
  DriveFolder,    // "C:x": the current folder of drive C
};

PathAnchor anchorOf(const std::string& path);

// path in the \\?\ form. anchor is the folder that anchorOf(path) asks for,
// as an absolute path (any form but relative); unused for None. Paths that
// already start with \\?\ come back as they are, as does the empty path and
// any path whose anchor is not absolute. One in the \\.\ form comes back in
// the \\?\ form, its names as they are.
std::string extendedPath(const std::string& path, const std::string& anchor);

#endif  // TEXTMORPH_EXTENDED_PATH_H_
