#include "extended_path.h"

#include <algorithm>
#include <vector>

namespace {

const char kVerbatim[] = "\\\\?\\";
const char kDevice[] = "\\\\.\\";

bool startsWith(const std::string& text, const char* start) {
  return text.rfind(start, 0) == 0;
}

bool isSeparator(char c) { return c == '\\' || c == '/'; }

bool hasDrive(const std::string& path) {
  const char c = path.size() >= 2 && path[1] == ':' ? path[0] : '\0';
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// \\server\share, with either slash.
bool isShare(const std::string& path) {
  return path.size() >= 2 && isSeparator(path[0]) && isSeparator(path[1]);
}

bool isAbsolute(const std::string& path) {
  return startsWith(path, kVerbatim) ||
         (isShare(path) && !startsWith(path, kDevice)) ||
         (hasDrive(path) && path.size() > 2 && isSeparator(path[2]));
}

// The name that starts at *at; moves *at past it and the separator after it.
// In the \\?\ form only '\' separates names.
std::string takeName(const std::string& path, size_t* at, bool slashes) {
  size_t end = path.find_first_of(slashes ? "\\/" : "\\", *at);
  if (end == std::string::npos)
    end = path.size();
  std::string name = path.substr(*at, end - *at);
  *at = std::min(end + 1, path.size());
  return name;
}

// An absolute path as its root in the \\?\ form (a drive, or a server and
// share) and the names after it.
struct Rooted {
  std::string root;
  std::string rest;
  bool slashes;  // whether '/' separates names in rest
};

Rooted splitAbsolute(const std::string& path) {
  // Built by appending: g++ 12 warns falsely (-Wrestrict) about a literal
  // put before a string it has inlined.
  Rooted split{kVerbatim, "", true};
  size_t at = 0;
  if (startsWith(path, kVerbatim)) {
    at = 4;
    split.slashes = false;
    split.root.append(takeName(path, &at, false));
    if (split.root == "\\\\?\\UNC")
      for (int part = 0; part < 2; ++part)
        split.root.append(1, '\\').append(takeName(path, &at, false));
  } else if (isShare(path)) {
    at = 2;
    split.root.append("UNC\\").append(takeName(path, &at, true));
    split.root.append(1, '\\').append(takeName(path, &at, true));
  } else {
    at = 2;
    split.root.append(1, path[0] >= 'a' ? static_cast<char>(path[0] - 'a' + 'A')
                                        : path[0]);
    split.root.append(1, ':');
  }
  split.rest = path.substr(at);
  return split;
}

// Appends the names of rest to names: "." stays where it is, and ".." goes
// back one, never above the root. Everything else is a name, as it is.
void addNames(const std::string& rest, bool slashes,
              std::vector<std::string>* names) {
  for (size_t at = 0; at < rest.size();) {
    const std::string name = takeName(rest, &at, slashes);
    if (name == "..") {
      if (!names->empty())
        names->pop_back();
    } else if (!name.empty() && name != ".") {
      names->push_back(name);
    }
  }
}

}  // namespace

PathAnchor anchorOf(const std::string& path) {
  if (path.empty() || isShare(path))
    return PathAnchor::None;
  if (hasDrive(path))
    return path.size() > 2 && isSeparator(path[2]) ? PathAnchor::None
                                                   : PathAnchor::DriveFolder;
  return PathAnchor::CurrentFolder;
}

std::string extendedPath(const std::string& path, const std::string& anchor) {
  if (path.empty() || startsWith(path, kVerbatim))
    return path;
  // Windows tidies the names of a \\.\ path, which the user wrote in the
  // form that is meant to reach exactly what it names: it is taken as the
  // \\?\ form, which a device is reached by too.
  if (startsWith(path, kDevice))
    return kVerbatim + path.substr(4);
  Rooted base;
  std::string rest;
  if (anchorOf(path) == PathAnchor::None) {
    base = splitAbsolute(path);
    rest.swap(base.rest);
  } else {
    if (!isAbsolute(anchor))
      return path;
    base = splitAbsolute(anchor);
    if (hasDrive(path)) {
      rest = path.substr(2);
    } else {
      rest = path;
      if (isSeparator(path[0]))  // from the root of the current folder
        base.rest.clear();
    }
  }
  std::vector<std::string> names;
  addNames(base.rest, base.slashes, &names);
  addNames(rest, true, &names);
  std::string extended = base.root;
  for (const std::string& name : names)
    extended.append(1, '\\').append(name);
  if (names.empty())
    extended.append(1, '\\');
  return extended;
}
