#pragma once
// The run directory, held open for the whole run. Every file of the run is created through it:
// inside the directory it opened and checked, exclusively and never through a symbolic link,
// so that another user who could change the directory's entries could not make the run write
// or read anywhere else. One file per system implements it.
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <variant>

namespace qvo::fleet {

class RunDirectory {
 public:
  virtual ~RunDirectory() = default;

  // Creates `dir` when it is missing and opens it, through the folder that holds it, opened and
  // checked first. Refused, with the reason: a directory that is a symbolic link, belongs to
  // another user or can be written by others (a sticky one of ours excepted), or that holds
  // files already; a folder holding it that is neither ours nor root's, or can be written by
  // others (sticky excepted). `default_folder`: that folder is the default qvo_runs/, shared by
  // the runs of a bench, which may not be a symbolic link either.
  static std::variant<std::unique_ptr<RunDirectory>, std::string> open(
      const std::filesystem::path& dir, bool default_folder);

  // Creates `name` in the directory for reading and writing; one that exists (or a link in its
  // place) is not opened. Null with errno set on failure (EEXIST: it was there).
  virtual std::FILE* create(const std::string& name) = 0;

  const std::filesystem::path& path() const { return path_; }
  // The directory as a path that goes through the handle this object holds (Linux:
  // /proc/PID/fd/N), for the children's files: a name under it reaches this directory whatever
  // becomes of the directory's own name. Where the system has no such path, path().
  virtual std::filesystem::path handlePath() const { return path_; }

 protected:
  explicit RunDirectory(std::filesystem::path path) : path_(std::move(path)) {}

 private:
  std::filesystem::path path_;
};

}  // namespace qvo::fleet
