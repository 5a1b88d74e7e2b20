#pragma once
// The checks of one axtree document against the tree it was written from.

#include <string>

#include "accessibility/tree.h"

namespace glimra::fuzz {

// Aborts unless doc is what the writer must give for the tree: the fallback
// exactly when a number is not finite, otherwise well-formed UTF-8 JSON that
// a parser accepts, keys in order and present as the tree says, no white
// space outside strings, every text as repaired, every number reading back
// bit for bit in the shortest form.
void checkDocument(const accessibility::AXTree& tree, bool finite, const std::string& doc);

}  // namespace glimra::fuzz
