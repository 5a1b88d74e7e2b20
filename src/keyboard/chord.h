#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>
namespace glimra::keyboard {
struct Chord {
  std::int32_t usage;
  std::vector<std::int32_t> modifiers;
};
std::optional<Chord> resolveChord(const std::vector<std::string>& arguments);
}  // namespace glimra::keyboard
