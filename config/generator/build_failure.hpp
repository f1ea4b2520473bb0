#pragma once
// A refusal of the context generator: the file at fault, then what is wrong with it; and the
// reading of an input file, refused when it cannot be read.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

struct BuildFailure : std::runtime_error {
  BuildFailure(const std::filesystem::path& file, const std::string& what)
      : std::runtime_error(file.string() + ": " + what) {}
};

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw BuildFailure(path, "cannot be read");
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}
