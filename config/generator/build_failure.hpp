#pragma once
// A refusal of the context generator: the file at fault, then what is wrong with it.
#include <filesystem>
#include <stdexcept>
#include <string>

struct BuildFailure : std::runtime_error {
  BuildFailure(const std::filesystem::path& file, const std::string& what)
      : std::runtime_error(file.string() + ": " + what) {}
};
