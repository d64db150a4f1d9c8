/*
 * Holds path arithmetic shared by both platforms, done on strings only, plus helpers built on the
 * per-OS primitives. create_directories recurses through parent_path, and read_file reads one part
 * and treats leftover content as an error.
 */
#include "os/files.h"

namespace velmir::os {
namespace {

bool is_separator(char c) {
#ifdef _WIN32
  return c == '\\' || c == '/';
#else
  return c == '/';
#endif
}

}  // namespace

std::string join_path(std::string_view dir, std::string_view name) {
  std::string out(dir);
  if (!out.empty() && !is_separator(out.back())) out += kPathSeparator;
  out += name;
  return out;
}

std::expected<void, std::string> create_directories(const std::string& path) {
  if (path.empty() || is_directory(path)) return {};
  const std::string parent = parent_path(path);
  if (!parent.empty() && parent != path) {
    // Parents are made first, from the root down; the parent != path check stops the recursion at
    // a root such as "/".
    if (auto r = create_directories(parent); !r) return r;
  }
  return make_directory(path);
}

std::string parent_path(std::string_view path) {
  // Trailing separators name the same folder.
  while (path.size() > 1 && is_separator(path.back())) path.remove_suffix(1);
  std::size_t i = path.size();
  while (i > 0 && !is_separator(path[i - 1])) --i;
  if (i == 0) return {};
  std::size_t end = i - 1;  // the separator itself
  while (end > 0 && is_separator(path[end - 1])) --end;
  // Example: "/usr//lib/" loses its trailing "/", the last separator sits before "lib", and
  // stepping back over "//" leaves end at 4, giving "/usr".
  if (end == 0) return std::string(path.substr(0, 1));  // "/x" -> "/"
#ifdef _WIN32
  if (end == 2 && path[1] == ':') return std::string(path.substr(0, 3));  // "C:\x" -> "C:\"
#endif
  return std::string(path.substr(0, end));
}

std::expected<std::string, std::string> read_file(const std::string& path) { return read_file(path, kMaxReadBytes); }

std::expected<std::string, std::string> read_file(const std::string& path, std::size_t max_bytes) {
  auto part = read_file_part(path, 0, max_bytes);
  if (!part) return std::unexpected(part.error());
  // read_file_part reads one byte past the cap to set more, so a file of exactly max_bytes
  // succeeds and one a byte larger fails.
  if (part->more) return std::unexpected("larger than " + std::to_string(max_bytes) + " bytes");
  return std::move(part->data);
}

bool is_absolute_path(std::string_view path) {
  if (!path.empty() && is_separator(path[0])) return true;
#ifdef _WIN32
  const bool letter = path.size() >= 3 && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
  return letter && path[1] == ':' && is_separator(path[2]);
#else
  return false;
#endif
}

}  // namespace velmir::os
